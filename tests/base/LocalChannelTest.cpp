/*
 * Exercises a stream channel between processes of one user, carried by a Unix domain socket at a
 * file path. A listener owns the path, localConnect reaches it, localAccept gives the matching
 * server end, and both ends then read and write until closed. Results are told apart by value: a
 * read gives 0 when nothing has arrived and -1 when the peer is gone, while a refused listen
 * leaves its reason in localListenError. Listeners and peers of other users are turned away, which
 * the last tests prove with a child process under another user id.
 */
#include "core/base/LocalChannel.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "tests/support/TestSupport.h"

namespace vx {
namespace {

using test::TempDir;

// A path of exactly `length` bytes inside the folder.
std::string paddedPath(const TempDir& dir, u64 length) {
    // The check leaves at least nine bytes of padding, since the subtraction below is unsigned and
    // would wrap if the folder's path were longer than `length`.
    std::string path = dir.path + "/";
    EXPECT_LT(path.size() + 8, length) << "temporary folder too deep for this test";
    path.append(length - path.size(), 's');
    return path;
}

// The codes as the cases below show them: 1 for a path where someone already listens, 2 for a null
// or overlong path, 3 for a file that isn't a socket, 0 for another failure, whose message ends in
// a number.
struct ListenCase {
    const char* what;
    i32 code;
    std::string message;
};

void expectListenFails(const char* path, const ListenCase& expected) {
    char message[256];
    // The filler makes sure that a message nobody wrote can't pass for the expected one.
    std::memset(message, '#', sizeof message);
    EXPECT_EQ(localListen(path, message, sizeof message), nullptr) << expected.what;
    // The error call takes no listener, so it is read right after the attempt it describes, before
    // another localListen can change it.
    EXPECT_EQ(localListenError(), expected.code) << expected.what;
    EXPECT_EQ(std::string(message), expected.message) << expected.what;
}

// A socket file nobody listens on, as a crashed listener leaves behind.
void makeStaleSocket(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    // Binding creates the socket file, and closing the descriptor does not remove it. Without a
    // call to listen, connecting to it is refused.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
}

TEST(LocalChannel, ListenRefusalsSayWhy) {
    TempDir dir;
    test::LiveCheck live;
    std::string sock = dir.file("mcp.sock");
    // Stays open through the refusals below, because the second-listener case needs a live owner
    // of the path. A null buffer with capacity 0 asks for no message.
    LocalListener* first = localListen(sock.c_str(), nullptr, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::string(first->path), sock);

    std::string wayBlocker = dir.file("plain");
    test::writeText(wayBlocker, "keep me");
    std::string tooLong = paddedPath(dir, 104);

    expectListenFails(sock.c_str(), {"second listener", 1, "another Kivo is already listening"});
    expectListenFails(wayBlocker.c_str(), {"file in the way", 3, wayBlocker + " is in the way"});
    expectListenFails(tooLong.c_str(), {"104 bytes", 2, "the socket's path is too long"});
    expectListenFails(nullptr, {"no path", 2, "the socket's path is too long"});
    expectListenFails((dir.path + "/missing/x.sock").c_str(),
                      {"missing folder", 0, "couldn't listen at " + dir.path + "/missing/x.sock (2)"});
    // A refused listen must not delete or overwrite a file that isn't a socket.
    EXPECT_EQ(test::readText(wayBlocker), "keep me");

    // The message is cut to the buffer; a zero capacity leaves it alone.
    char small[8] = "xxxxxxx";
    EXPECT_EQ(localListen(sock.c_str(), small, 0), nullptr);
    EXPECT_STREQ(small, "xxxxxxx");
    EXPECT_EQ(localListen(sock.c_str(), small, sizeof small), nullptr);
    // Eight bytes hold seven characters and the terminating zero, and the message's first word has
    // exactly seven.
    EXPECT_STREQ(small, "another");

    // Closing removes the socket file, so the path is free again.
    localListenerClose(first);
    struct stat st;
    EXPECT_NE(lstat(sock.c_str(), &st), 0);
    LocalListener* again = localListen(sock.c_str(), nullptr, 0);
    ASSERT_NE(again, nullptr);
    localListenerClose(again);
    live.expectNoLeak();
}

TEST(LocalChannel, StaleSocketIsReplacedAndOwnerOnly) {
    TempDir dir;
    std::string sock = dir.file("mcp.sock");
    makeStaleSocket(sock);
    // Nobody answers at the stale file, and that is what allows localListen to replace it in the
    // next step.
    EXPECT_EQ(localConnect(sock.c_str()), nullptr);
    LocalListener* listener = localListen(sock.c_str(), nullptr, 0);
    ASSERT_NE(listener, nullptr);
    struct stat st;
    ASSERT_EQ(lstat(sock.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    LocalChannel* channel = localConnect(sock.c_str());
    EXPECT_NE(channel, nullptr);
    localClose(channel);
    localListenerClose(listener);
}

TEST(LocalChannel, PathOf103BytesWorksAnd104DoesNot) {
    TempDir dir;
    // With its terminating zero this path takes 104 bytes, the whole of sun_path on macOS.
    std::string longest = paddedPath(dir, 103);
    std::string tooLong = paddedPath(dir, 104);
    LocalListener* listener = localListen(longest.c_str(), nullptr, 0);
    ASSERT_NE(listener, nullptr);
    LocalChannel* channel = localConnect(longest.c_str());
    EXPECT_NE(channel, nullptr);
    localClose(channel);
    localListenerClose(listener);

    // A listener at 104 bytes made behind our back is still not reached.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, tooLong.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(fd, 1), 0);
    // The raw socket really is listening, so the null comes from the length of the path and not
    // from a missing listener.
    EXPECT_EQ(localConnect(tooLong.c_str()), nullptr);
    close(fd);
}

TEST(LocalChannel, BytesTravelBothWays) {
    TempDir dir;
    test::LiveCheck live;
    std::string sock = dir.file("mcp.sock");
    LocalListener* listener = localListen(sock.c_str(), nullptr, 0);
    ASSERT_NE(listener, nullptr);
    EXPECT_EQ(localAccept(listener), nullptr) << "nothing pending";

    LocalChannel* client = localConnect(sock.c_str());
    ASSERT_NE(client, nullptr);
    LocalChannel* server = localAccept(listener);
    ASSERT_NE(server, nullptr);

    char buffer[64];
    EXPECT_EQ(localRead(server, buffer, sizeof buffer, false), 0) << "quiet channel";

    const char hello[] = "{\"kivo-mcp\":1}\n";
    // The size leaves out the terminating zero: 16 bytes in the array, 15 on the wire.
    ASSERT_TRUE(localWrite(client, hello, sizeof hello - 1));
    i64 got = localRead(server, buffer, sizeof buffer, true);
    ASSERT_EQ(got, static_cast<i64>(sizeof hello - 1));
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(got)), hello);

    // Larger than a socket buffer holds at once, so the writer resumes after partial sends.
    std::string big(1 << 20, 'b');
    // A repeating alphabet shows lost or swapped pieces that a single letter would hide: 16384 %
    // 26 is 4, so dropping one full chunk shifts the rest by four letters.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The write waits until all bytes are taken, so it needs a process of its own while this one
    // reads; in one thread both would stall. _exit keeps the child from running the test program's
    // cleanup.
    if (child == 0) _exit(localWrite(server, big.data(), big.size()) ? 0 : 1);
    std::string received;
    char chunk[16384];
    while (received.size() < big.size()) {
        i64 n = localRead(client, chunk, sizeof chunk, true);
        ASSERT_GT(n, 0);
        received.append(chunk, static_cast<size_t>(n));
    }
    int status = 0;
    // The child inherited a copy of the client's descriptor. Only once it has exited does closing
    // the client below really end the connection.
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(received == big);

    // A closed peer: -1 from reads with or without waiting, false from writes, no signal.
    localClose(client);
    EXPECT_EQ(localRead(server, buffer, sizeof buffer, false), -1);
    EXPECT_EQ(localRead(server, buffer, sizeof buffer, true), -1);
    // Writing to a closed stream socket raises SIGPIPE by default, which would end the whole test
    // run instead of returning false.
    EXPECT_FALSE(localWrite(server, "x", 1));
    localClose(server);
    localListenerClose(listener);
    live.expectNoLeak();
}

// A write that must not wait: it sends what the peer's side takes, returns 0
// once the peer takes nothing more, never blocks, and gives every byte in order
// once the peer reads; -1 once the peer is gone.
TEST(LocalChannel, WriteSomeNeverWaits) {
    TempDir dir;
    test::LiveCheck live;
    std::string sock = dir.file("mcp.sock");
    LocalListener* listener = localListen(sock.c_str(), nullptr, 0);
    ASSERT_NE(listener, nullptr);
    LocalChannel* client = localConnect(sock.c_str());
    ASSERT_NE(client, nullptr);
    LocalChannel* server = localAccept(listener);
    ASSERT_NE(server, nullptr);
    // An empty write also gives 0, so 0 alone doesn't prove that the channel is full.
    EXPECT_EQ(localWriteSome(server, "", 0), 0);

    std::string big(8 << 20, 'b');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    u64 sent = 0;
    i64 n = 0;
    while ((n = localWriteSome(server, big.data() + sent, big.size() - sent)) > 0) sent += u64(n);
    EXPECT_EQ(n, 0) << "a full channel takes nothing, without an error";
    ASSERT_GT(sent, 0u);
    ASSERT_LT(sent, big.size()) << "no socket holds 8 MiB unread";
    std::string received;
    char chunk[65536];
    while (received.size() < big.size()) {
        i64 got = localRead(client, chunk, sizeof chunk, false);
        // One thread plays both sides here, so neither call may wait. A round that reads or sends
        // 0 bytes is fine, as the next one tries again.
        ASSERT_GE(got, 0);
        received.append(chunk, static_cast<size_t>(got));
        if (sent < big.size()) {
            i64 more = localWriteSome(server, big.data() + sent, big.size() - sent);
            ASSERT_GE(more, 0);
            sent += u64(more);
        }
    }
    EXPECT_TRUE(received == big);

    localClose(client);
    EXPECT_EQ(localWriteSome(server, "x", 1), -1);
    EXPECT_EQ(localWriteSome(nullptr, "x", 1), -1);
    localClose(server);
    localListenerClose(listener);
    live.expectNoLeak();
}

TEST(LocalChannel, NullObjectsAreHarmless) {
    char buffer[4];
    EXPECT_EQ(localRead(nullptr, buffer, sizeof buffer, false), -1);
    EXPECT_FALSE(localWrite(nullptr, "x", 1));
    EXPECT_EQ(localAccept(nullptr), nullptr);
    EXPECT_EQ(localConnect(nullptr), nullptr);
    localClose(nullptr);
    localListenerClose(nullptr);
}

// Runs `body` in a child process under another user id and waits for it to be
// ready; the child lives until `release` is called.
struct ForeignUser {
    // Both fields use -1 for "none", which makes release harmless before start and when called
    // twice.
    pid_t pid = -1;
    int toChild = -1;

    template <typename Body>
    bool start(Body body) {
        // `ready` carries one byte from child to parent with the result of `body`. Nothing is ever
        // written to `hold`; closing its write end tells the child to leave.
        int ready[2], hold[2];
        if (pipe(ready) != 0 || pipe(hold) != 0) return false;
        pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            close(ready[0]);
            // The child must drop its own copy of the write end, or its read further down would
            // never see the end of the pipe.
            close(hold[1]);
            // The group goes first, because after setuid the process no longer has the right to
            // change it.
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
            char ok = body() ? 'y' : 'n';
            if (write(ready[1], &ok, 1) != 1) _exit(3);
            char ignored;
            // Blocking here keeps whatever `body` opened, such as a listener or a connection,
            // alive until the parent lets go.
            while (read(hold[0], &ignored, 1) > 0) {
            }
            _exit(0);
        }
        // With this copy closed, a child that exits early ends the pipe, so the read below returns
        // 0 and start reports false instead of hanging.
        close(ready[1]);
        close(hold[0]);
        toChild = hold[1];
        char ok = 0;
        bool started = read(ready[0], &ok, 1) == 1 && ok == 'y';
        close(ready[0]);
        return started;
    }

    void release() {
        // Must come before waitpid, since the child only exits once this end is closed.
        if (toChild >= 0) close(toChild);
        int status = 0;
        if (pid > 0) waitpid(pid, &status, 0);
        toChild = -1;
        pid = -1;
    }
    ~ForeignUser() { release(); }
};

TEST(LocalChannel, ConnectRefusesAListenerOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a listener as another user";
    TempDir dir;
    // The other user has to create the socket file in this folder, so it must be writable for
    // everyone.
    ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
    std::string sock = dir.file("mcp.sock");
    ForeignUser stranger;
    ASSERT_TRUE(stranger.start([&] {
        LocalListener* listener = localListen(sock.c_str(), nullptr, 0);
        // Mode 0666 opens the socket to all users, so file permissions can't be the reason for the
        // refusal below. The listener is left open on purpose and ends with the child.
        return listener && chmod(sock.c_str(), 0666) == 0;
    }));
    EXPECT_EQ(localConnect(sock.c_str()), nullptr);
    // It does answer, so it is not mistaken for a stale socket and removed.
    char message[100];
    EXPECT_EQ(localListen(sock.c_str(), message, sizeof message), nullptr);
    EXPECT_EQ(localListenError(), 1);
    stranger.release();
}

TEST(LocalChannel, AcceptDropsPeersOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    TempDir dir;
    // Mode 0711 lets the other user pass through the folder to a path it knows, without listing
    // it.
    ASSERT_EQ(chmod(dir.path.c_str(), 0711), 0);
    std::string sock = dir.file("mcp.sock");
    LocalListener* listener = localListen(sock.c_str(), nullptr, 0);
    ASSERT_NE(listener, nullptr);
    // The listener's own mode of 0600 would stop the stranger at connect, and localAccept would
    // never have a peer to drop.
    ASSERT_EQ(chmod(sock.c_str(), 0666), 0);
    ForeignUser stranger;
    ASSERT_TRUE(stranger.start([&] {
        // A raw socket is used because localConnect would itself refuse a listener of another
        // user. The connect succeeds before anyone accepts, as the system queues it.
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, sock.c_str());
        return connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }));
    EXPECT_EQ(localAccept(listener), nullptr);

    // Dropping the stranger must leave the listener working for the next peer of the right user.
    LocalChannel* friendly = localConnect(sock.c_str());
    ASSERT_NE(friendly, nullptr);
    LocalChannel* accepted = localAccept(listener);
    EXPECT_NE(accepted, nullptr);
    localClose(accepted);
    localClose(friendly);
    stranger.release();
    localListenerClose(listener);
}

}  // namespace
}  // namespace vx
