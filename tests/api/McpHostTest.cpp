// The MCP host through the C API, with relays played by plain socket clients
// in this process: the hello check, the connection limit, lines held while a
// request waits, the give-up, start failures and reconfiguring.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/agent/mcp/McpHost.h"
#include "core/api/ToolCalls.h"
#include "core/api/kivo.h"
#include "core/app/Preferences.h"
#include "core/base/Files.h"
#include "core/base/LocalChannel.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// Plays the relays' side of the protocol: a test writes lines to a local socket, calls the poll so
// that the host acts on them, and reads back what the host wrote. Time is a set clock that starts
// at this value, so waits of many seconds are tested by moving it. The fixture starts a host on a
// fresh folder for each test and owns the client channels; the log and the open song count are
// globals that it resets.
constexpr i64 kT0 = 1800000000;

std::vector<std::string> gLog;
unsigned gOpenSongs = 0;

void logTo(void*, const char* line) { gLog.push_back(line); }

// Writes no more than capacity entries but returns the full count: with room for 64 and 100 songs
// open it fills 64 and returns 100, so the caller has to cap the number itself.
unsigned songsCall(void*, VXMcpOpenSong* songs, unsigned capacity) {
    for (unsigned i = 0; i < gOpenSongs && i < capacity; ++i) songs[i] = VXMcpOpenSong{nullptr, "Song", nullptr, 0, 0};
    return gOpenSongs;
}

// Collects what has arrived and stops when a read gives zero or less, so an empty string can mean
// a quiet connection or a closed one; closedByPeer tells them apart.
std::string readAll(LocalChannel* c) {
    std::string got;
    char buffer[4096];
    for (i64 n; (n = localRead(c, buffer, sizeof buffer, false)) > 0;) got.append(buffer, size_t(n));
    return got;
}

// A negative read is what counts as closed. Unread bytes would make the read positive and lose one
// of them, so call readAll first.
bool closedByPeer(LocalChannel* c) {
    char byte;
    return localRead(c, &byte, 1, false) < 0;
}

struct HostFixture : ::testing::Test {
    test::TempDir dir;
    std::string folder;
    // Channels opened by connect stay here until TearDown closes them, so a test can ignore the
    // pointer helloed returns and the connection still counts.
    std::vector<LocalChannel*> clients;

    void SetUp() override {
        mcpInstallToolCalls();
        VXPreferences prefs = preferences();
        prefs.mcpHostOn = 1;
        setPreferences(prefs);
        gLog.clear();
        gOpenSongs = 0;
        mcpHostSetClock(kT0);
        folder = dir.file("link");
        ASSERT_TRUE(makeFolders(folder.c_str()));
        vx_mcp_host_configure(folder.c_str(), nullptr, nullptr, logTo, nullptr);
        vx_mcp_host_set_songs(songsCall);
        // After this poll the socket answers and the token file exists, which connect and token
        // rely on.
        vx_mcp_host_poll();
    }
    void TearDown() override {
        for (LocalChannel* c : clients) localClose(c);
        vx_mcp_host_shutdown();
        // The clock and the call layer are set outside the fixture object and would outlast it, so
        // both are put back.
        mcpHostSetClock(0);
        mcpSetCallLayer(nullptr);
    }

    std::string token() { return test::readText(folder + "/mcp-token"); }

    LocalChannel* connect() {
        LocalChannel* c = localConnect((folder + "/mcp.sock").c_str());
        EXPECT_NE(c, nullptr);
        clients.push_back(c);
        return c;
    }
    void send(LocalChannel* c, const std::string& bytes) { ASSERT_TRUE(localWrite(c, bytes.data(), bytes.size())); }
    // Reads the token from the file on each call, so it also works after a restart. The poll makes
    // the host answer, and the exact acceptance line is taken off the channel so that later reads
    // start clean.
    LocalChannel* helloed(const char* client) {
        LocalChannel* c = connect();
        send(c, std::string("{\"kivo-mcp\":1,\"token\":\"") + token() + "\",\"client\":\"" + client + "\"}\n");
        vx_mcp_host_poll();
        EXPECT_EQ(readAll(c), "{\"kivo-mcp\":1,\"ok\":true}\n");
        return c;
    }
};

TEST_F(HostFixture, TheTokenFileAndTheHello) {
    std::string t = token();
    ASSERT_EQ(t.size(), 64u);
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat((folder + "/mcp-token").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_STREQ(vx_mcp_status(), "Waiting for an AI app");

    struct Case {
        std::string hello;
        const char* error;
    };
    // The hellos fail in different ways: a token one character short, one of the right length but
    // the wrong value, text that isn't JSON, another protocol number with the right token, and a
    // request sent in place of a hello.
    const Case kRefused[] = {
        {"{\"kivo-mcp\":1,\"token\":\"" + t.substr(0, 63) + "\"}",
         "the token doesn't match: Kivo was restarted, or this isn't its helper"},
        {"{\"kivo-mcp\":1,\"token\":\"" + std::string(64, '0') + "\"}",
         "the token doesn't match: Kivo was restarted, or this isn't its helper"},
        {"GET / HTTP/1.1", "not a kivo-mcp connection"},
        {"{\"kivo-mcp\":2,\"token\":\"" + t + "\"}", "not a kivo-mcp connection"},
        {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}", "not a kivo-mcp connection"},
    };
    for (const Case& c : kRefused) {
        LocalChannel* client = connect();
        // Ends with CR LF, while helloed sends a bare LF; the host has to take both.
        send(client, c.hello + "\r\n");
        vx_mcp_host_poll();
        EXPECT_EQ(readAll(client), std::string("{\"kivo-mcp\":1,\"ok\":false,\"error\":\"") + c.error + "\"}\n")
            << c.hello;
        EXPECT_TRUE(closedByPeer(client));
    }
    EXPECT_EQ(std::count(gLog.begin(), gLog.end(), "refused a connection"), 5);

    // Two lines in one read are both handled in one poll.
    LocalChannel* a = helloed("claude-code");
    // The empty line between the pings isn't counted: three line feeds arrive, and the poll
    // returns 2.
    send(a, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n\n{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\n");
    EXPECT_EQ(vx_mcp_host_poll(), 2);
    EXPECT_EQ(readAll(a), "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{}}\n");
    EXPECT_STREQ(vx_mcp_status(), "Connected to Claude Code");
    // After the next two calls three connections are open, two under the same client name, which
    // the status lists once.
    helloed("claude-ai");
    helloed("claude-code");
    EXPECT_STREQ(vx_mcp_status(), "Connected to Claude Code, Claude Desktop");
    // The token never reaches the log.
    for (const std::string& line : gLog) EXPECT_EQ(line.find(t), std::string::npos) << line;
}

TEST_F(HostFixture, AFifthAppIsTurnedAwayAndTheOthersGoOn) {
    std::vector<LocalChannel*> four;
    for (int i = 0; i < 4; ++i) four.push_back(helloed("app"));
    // The fifth sends no hello: it is refused for connecting, before it says anything.
    LocalChannel* fifth = connect();
    vx_mcp_host_poll();
    EXPECT_EQ(readAll(fifth), "{\"kivo-mcp\":1,\"ok\":false,\"error\":\"too many AI apps connected\"}\n");
    EXPECT_TRUE(closedByPeer(fifth));
    for (LocalChannel* c : four) send(c, "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\"}\n");
    EXPECT_EQ(vx_mcp_host_poll(), 4);
    for (LocalChannel* c : four) EXPECT_EQ(readAll(c), "{\"jsonrpc\":\"2.0\",\"id\":7,\"result\":{}}\n");
}

TEST_F(HostFixture, AnEndlessLineIsDropped) {
    LocalChannel* c = helloed("app");
    LocalChannel* other = helloed("app");
    std::string chunk(64 << 10, 'x');
    // 16 MiB and one byte, no line feed, written as the host reads it (a
    // socket holds less than that between two polls).
    for (int i = 0; i < 256; ++i) {
        send(c, chunk);
        vx_mcp_host_poll();
    }
    // 256 chunks of 64 KiB are 16 MiB exactly; this byte takes the line over.
    send(c, "x");
    vx_mcp_host_poll();
    EXPECT_TRUE(closedByPeer(c));
    EXPECT_EQ(gLog.back(), "disconnected");
    send(other, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n");
    EXPECT_EQ(vx_mcp_host_poll(), 1);
}

// A peer that stops reading its answers holds up nobody: the host never
// waits on a write, keeps what the peer has not taken, and drops the peer
// once it has taken nothing for the stated time; a peer that keeps taking,
// however slowly, stays.
TEST_F(HostFixture, APeerThatDoesNotReadIsDroppedAndTheOthersAreServedMeanwhile) {
    LocalChannel* quiet = helloed("quiet");
    LocalChannel* lively = helloed("lively");
    std::string lists;
    for (int i = 0; i < 1000; ++i)
        lists += "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(i) + ",\"method\":\"tools/list\"}\n";
    // During the first rounds quiet reads nothing, so the answers to these requests pile up until
    // the host holds bytes it can't hand over.
    send(quiet, lists);
    const std::string ping = "{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"ping\"}\n";
    const std::string pong = "{\"jsonrpc\":\"2.0\",\"id\":9,\"result\":{}}\n";
    // A single poll has to serve lively in full, whatever is waiting for quiet. The exact match
    // also shows that none of quiet's answers went to the wrong connection.
    auto livelyAnswered = [&] {
        send(lively, ping);
        vx_mcp_host_poll();
        return readAll(lively) == pong;
    };
    auto dropped = [&] { return std::count(gLog.begin(), gLog.end(), "dropped an AI app that doesn't read its answers"); };
    for (int round = 0; round < 3; ++round) EXPECT_TRUE(livelyAnswered()) << round;
    // Taking some answers now and then keeps the peer: time runs from the
    // last bytes it took.
    mcpHostSetClock(kT0 + 8);
    // Emptying the socket lets the next poll write more to quiet, so its time now counts from kT0
    // + 8.
    EXPECT_FALSE(readAll(quiet).empty());
    EXPECT_TRUE(livelyAnswered());
    // Exactly the stall time after the last bytes were taken is still within the limit.
    mcpHostSetClock(kT0 + 8 + kMcpHostStallSeconds);
    EXPECT_TRUE(livelyAnswered());
    EXPECT_EQ(dropped(), 0);
    // This is kMcpHostStallSeconds + 1 after the previous poll, so the limit is passed even if
    // that poll still got some bytes through.
    mcpHostSetClock(kT0 + 9 + 2 * kMcpHostStallSeconds);
    EXPECT_TRUE(livelyAnswered());
    EXPECT_EQ(dropped(), 1);
    EXPECT_EQ(gLog.back(), "disconnected");
    readAll(quiet);  // what it was sent before the drop
    EXPECT_TRUE(closedByPeer(quiet));
    EXPECT_TRUE(livelyAnswered());
}

TEST_F(HostFixture, LinesWaitWhileARequestIsPendingAndItIsGivenUpAfter120Seconds) {
    EXPECT_EQ(vx_mcp_next_request(nullptr), 0);
    LocalChannel* c = helloed("app");
    // Both lines go out in one write, so the ping is already there when the call starts to wait.
    send(c,
         "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"list_library\",\"arguments\":{}}}\n"
         "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\n");
    EXPECT_EQ(vx_mcp_host_poll(), 1) << "the ping waits behind the request";
    EXPECT_EQ(readAll(c), "");
    VXMcpRequest q;
    ASSERT_EQ(vx_mcp_next_request(&q), 1);
    EXPECT_EQ(q.kind, 1);
    EXPECT_EQ(vx_mcp_next_request(&q), 0) << "handed out once";

    // The limit itself still counts as in time: at 120 seconds the request stands, at 121 it is
    // given up.
    mcpHostSetClock(kT0 + 120);
    EXPECT_EQ(vx_mcp_host_poll(), 0);
    EXPECT_EQ(readAll(c), "");
    mcpHostSetClock(kT0 + 121);
    // The count is 1 because the call was already counted by the first poll; giving it up adds
    // nothing.
    EXPECT_EQ(vx_mcp_host_poll(), 1) << "given up, then the ping";
    EXPECT_EQ(readAll(c),
              "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"Kivo didn't answer in "
              "time (a sheet or a question may be open in it): try again\"}],\"isError\":true}}\n"
              "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{}}\n");
    // An answer that comes too late goes nowhere.
    vx_mcp_answer_library(q.id, nullptr, 0);
    EXPECT_EQ(readAll(c), "");

    // Leaves out arguments, which the first call gave as an empty object; both forms are accepted.
    send(c, "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/call\",\"params\":{\"name\":\"list_library\"}}\n");
    vx_mcp_host_poll();
    ASSERT_EQ(vx_mcp_next_request(&q), 1);
    VXMcpLibrarySong song{"Blue Moon", nullptr, "c1", 0, 2};
    // No poll follows before the read: this call itself writes the answer to the connection.
    vx_mcp_answer_library(q.id, &song, 1);
    // The song list is JSON inside a JSON string, hence the escaped quotes. The id c1 comes out as
    // cloud:c1, and a change time of 0 as 1970-01-01T00:00Z.
    EXPECT_EQ(readAll(c),
              "{\"jsonrpc\":\"2.0\",\"id\":3,\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"{\\\"songs\\\":[{"
              "\\\"title\\\":\\\"Blue Moon\\\",\\\"id\\\":\\\"cloud:c1\\\",\\\"where\\\":\\\"cloud\\\",\\\"changed\\\":"
              "\\\"1970-01-01T00:00Z\\\",\\\"key\\\":null,\\\"tempo\\\":null,\\\"open\\\":false,\\\"read_only\\\":true,"
              "\\\"here\\\":false}]}\"}],\"isError\":false}}\n");
}

TEST_F(HostFixture, StartFailuresAreRetriedAfterFiveSeconds) {
    std::string other = dir.file("other");
    ASSERT_TRUE(makeFolders(other.c_str()));
    char message[200];
    // Holds the socket path so that the host's start in this folder fails.
    LocalListener* squatter = localListen((other + "/mcp.sock").c_str(), message, sizeof message);
    ASSERT_NE(squatter, nullptr);
    vx_mcp_host_configure(other.c_str(), nullptr, nullptr, logTo, nullptr);
    vx_mcp_host_poll();
    EXPECT_STREQ(vx_mcp_status(), "Couldn’t start: another copy of Kivo is already connected to AI apps");
    EXPECT_FALSE(fileExists((other + "/mcp-token").c_str()));
    EXPECT_FALSE(fileExists((folder + "/mcp-token").c_str())) << "the old folder's token went with its listener";
    // From here the path is free, so at kT0 + 4 it is the retry delay alone that keeps the host
    // from starting. The failure was at kT0, which makes the retry due at kT0 + 5.
    localListenerClose(squatter);
    mcpHostSetClock(kT0 + 4);
    vx_mcp_host_poll();
    EXPECT_STRNE(vx_mcp_status(), "Waiting for an AI app");
    mcpHostSetClock(kT0 + 5);
    vx_mcp_host_poll();
    EXPECT_STREQ(vx_mcp_status(), "Waiting for an AI app");
}

// The folder's entries, sorted.
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    listFolder(
        folder.c_str(),
        [](const char* name, bool, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(name); },
        &names);
    // Sorting makes the result independent of the listing order; '-' comes before '.', so
    // mcp-token stands before mcp.sock.
    std::sort(names.begin(), names.end());
    return names;
}

// A relay takes the token file as the sign that the socket answers: the token
// is never there without a listener, never there in part, and nothing
// half-made is left in the folder, whether the start worked or not.
TEST_F(HostFixture, TheTokenIsThereOnlyWhileTheSocketAnswers) {
    using Names = std::vector<std::string>;
    // The extra parentheses keep the macro from splitting the braced list at its comma. Comparing
    // the whole list also catches a leftover temporary file.
    EXPECT_EQ(entries(folder), (Names{"mcp-token", "mcp.sock"}));
    helloed("app");

    // A token left by a run that ended without cleaning up is replaced whole.
    vx_mcp_host_shutdown();
    EXPECT_EQ(entries(folder), Names{});
    test::writeText(folder + "/mcp-token", "stale");
    // Opens up the old file's mode, so the 0600 check below would fail if that mode were carried
    // over.
    ASSERT_EQ(chmod((folder + "/mcp-token").c_str(), 0644), 0);
    vx_mcp_host_configure(folder.c_str(), nullptr, nullptr, logTo, nullptr);
    vx_mcp_host_poll();
    EXPECT_EQ(entries(folder), (Names{"mcp-token", "mcp.sock"}));
    EXPECT_EQ(token().size(), 64u);
    struct stat st;
    ASSERT_EQ(stat((folder + "/mcp-token").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A hello with the token just read shows that the published token is the one the host accepts.
    helloed("app");

    // A start that fails leaves no token of its own, published or not, and
    // the token of the copy already listening there stands.
    std::string other = dir.file("other");
    ASSERT_TRUE(makeFolders(other.c_str()));
    char message[200];
    LocalListener* first = localListen((other + "/mcp.sock").c_str(), message, sizeof message);
    ASSERT_NE(first, nullptr);
    const std::string firstToken(64, 'a');
    test::writeText(other + "/mcp-token", firstToken);
    vx_mcp_host_configure(other.c_str(), nullptr, nullptr, logTo, nullptr);
    vx_mcp_host_poll();
    EXPECT_STREQ(vx_mcp_status(), "Couldn’t start: another copy of Kivo is already connected to AI apps");
    EXPECT_EQ(entries(other), (Names{"mcp-token", "mcp.sock"}));
    EXPECT_EQ(test::readText(other + "/mcp-token"), firstToken);
    // Moving to another folder clears the old one even though the start in the new one failed.
    EXPECT_EQ(entries(folder), Names{});
    localListenerClose(first);
}

TEST_F(HostFixture, ReconfiguringTheSameFolderKeepsTheConnections) {
    LocalChannel* c = helloed("app");
    vx_mcp_host_configure(folder.c_str(), nullptr, nullptr, logTo, nullptr);
    // Sent without a second hello: the connection has to stay accepted through the reconfiguring.
    send(c, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n");
    EXPECT_EQ(vx_mcp_host_poll(), 1);
    EXPECT_EQ(readAll(c), "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n");
    // Switched off: everything closes, and the status says so.
    VXPreferences prefs = preferences();
    prefs.mcpHostOn = 0;
    setPreferences(prefs);
    // The changed preference is acted on in this poll, with no call to configure or shut down.
    vx_mcp_host_poll();
    EXPECT_TRUE(closedByPeer(c));
    EXPECT_STREQ(vx_mcp_status(), "Off");
    EXPECT_FALSE(fileExists((folder + "/mcp-token").c_str()));
}

TEST_F(HostFixture, TheSongsCallGivesAtMost64) {
    gOpenSongs = 100;
    LocalChannel* c = helloed("app");
    send(c, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"list_open_songs\"}}\n");
    vx_mcp_host_poll();
    std::string answer = readAll(c);
    size_t titles = 0;
    // Looks for the escaped form of the key, with a backslash before each quote, because the list
    // sits inside a text string. Stepping one past each match keeps find from returning it again.
    for (size_t at = 0; (at = answer.find("\\\"title\\\"", at)) != std::string::npos; ++at) ++titles;
    EXPECT_EQ(titles, 64u) << answer.substr(0, 300);
}

}  // namespace
}  // namespace vx
