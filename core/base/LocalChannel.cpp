/*
 * Opens Unix-domain stream sockets at a file path and moves bytes over them, keeping only peers
 * that run as this process's effective user. localListen clears a dead socket file, binds and goes
 * non-blocking, after which localAccept can be called repeatedly for connections; localConnect is
 * the other end. Both pass a checked descriptor to makeChannel, and the channel owns it until
 * localClose. A failed listen also leaves its code in one process-wide variable.
 */
#include "core/base/LocalChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/base/Allocator.h"
#include "core/base/Text.h"

namespace vx {

namespace {

// sockaddr_un's path field holds 104 bytes on the platforms the app link runs on
// (108 here); keep the smaller limit so a path that works here works everywhere.
constexpr u64 kMaxSocketPathBytes = 103;
constexpr int kListenBacklog = 4;

// Atomic because listens on different threads share it; relaxed order is enough, as no other data
// is published through it.
std::atomic<i32> gLocalListenError{0};

// Copies a sentence into the caller's buffer, cut to fit but never ending on
// half a UTF-8 character.
void copyMessage(char* message, u32 capacity, const char* text) {
    // The capacity must be at least 1, or the subtraction wraps; failListen checks that.
    u64 length = utf8Cut(text, std::strlen(text), capacity - 1);
    std::memcpy(message, text, length);
    message[length] = 0;
}

__attribute__((format(printf, 4, 5)))
LocalListener* failListen(i32 code, char* message, u32 capacity, const char* format, ...) {
    gLocalListenError.store(code, std::memory_order_relaxed);
    if (message && capacity > 0) {
        // Sentences that name a path are written after the length check, so they hold at most 103
        // bytes of it and fit here whole.
        char text[700];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        copyMessage(message, capacity, text);
    }
    return nullptr;
}

bool fillAddress(const char* path, sockaddr_un* address) {
    u64 length = std::strlen(path);
    if (length > kMaxSocketPathBytes) return false;
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path, path, length + 1);
    return true;
}

// The credentials come from the kernel, not from anything the peer sends. When they can't be read,
// the peer counts as another user.
bool samePeerUser(int fd) {
    ucred peer;
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) return false;
    return peer.uid == geteuid();
}

// A connected descriptor, or -1. Says nothing about who listens.
int connectTo(const char* path) {
    if (!path) return -1;
    sockaddr_un address;
    if (!fillAddress(path, &address)) return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int result;
    do {
        result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Takes over the descriptor: without memory for the channel it is closed here, so callers have
// nothing to clean up.
LocalChannel* makeChannel(int fd) {
    LocalChannel* channel = allocItems<LocalChannel>(defaultAllocator(), 1);
    if (!channel) {
        close(fd);
        return nullptr;
    }
    channel->fd = fd;
    return channel;
}

}  // namespace

LocalListener* localListen(const char* path, char* message, u32 capacity) {
    if (!path || std::strlen(path) > kMaxSocketPathBytes) {
        return failListen(kLocalListenPathTooLong, message, capacity, "the socket's path is too long");
    }

    struct stat st;
    // lstat looks at the path itself, so a symbolic link is in the way even when it points to a
    // socket.
    if (lstat(path, &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            return failListen(kLocalListenInTheWay, message, capacity, "%s is in the way", path);
        }
        // Whoever answers owns the path, whatever user it runs as: only a socket
        // nobody answers on is stale and may be replaced.
        int probe = connectTo(path);
        if (probe >= 0) {
            close(probe);
            return failListen(kLocalListenTaken, message, capacity, "another Kivo is already listening");
        }
        unlink(path);
    }

    sockaddr_un address;
    fillAddress(path, &address);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return failListen(kLocalListenFailed, message, capacity, "no socket (%d)", errno);

    // The mask keeps the socket owner-only from the moment it appears; the chmod
    // makes sure of it on systems that ignore the mask for sockets.
    mode_t previous = umask(0177);
    int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    int bindError = errno;
    // The mask is process-wide, so it goes back at once whether or not bind worked; bind's errno
    // is already saved.
    umask(previous);
    bool ok = bound == 0;
    int error = bindError;
    if (ok && chmod(path, 0600) != 0) {
        ok = false;
        error = errno;
    }
    if (ok && listen(fd, kListenBacklog) != 0) {
        ok = false;
        error = errno;
    }
    if (ok) {
        // Non-blocking, so that localAccept returns null instead of waiting when nothing is
        // pending.
        int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
            ok = false;
            error = errno;
        }
    }
    LocalListener* listener = nullptr;
    if (ok) {
        listener = allocItems<LocalListener>(defaultAllocator(), 1);
        if (!listener) {
            ok = false;
            error = ENOMEM;
            // The socket file exists by now and no listener will own it, so it is removed here.
            unlink(path);
        }
    }
    if (!ok) {
        close(fd);
        return failListen(kLocalListenFailed, message, capacity, "couldn't listen at %s (%d)", path, error);
    }
    listener->fd = fd;
    std::snprintf(listener->path, sizeof listener->path, "%s", path);
    return listener;
}

i32 localListenError() { return gLocalListenError.load(std::memory_order_relaxed); }

LocalChannel* localAccept(LocalListener* listener) {
    if (!listener) return nullptr;
    for (;;) {
        // Accepted descriptors come out blocking: accept4 does not pass on the
        // listener's non-blocking flag.
        int fd = accept4(listener->fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // An interrupted call or a connection dropped while queued says nothing about the next
            // one, so accept again. Other errors, an empty queue included, give null.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return nullptr;
        }
        if (!samePeerUser(fd)) {
            close(fd);
            // A stranger's connection must not hide a permitted one queued behind it.
            continue;
        }
        return makeChannel(fd);
    }
}

LocalChannel* localConnect(const char* path) {
    int fd = connectTo(path);
    if (fd < 0) return nullptr;
    // Checked before the caller gets a channel, so nothing has been sent to another user's
    // listener.
    if (!samePeerUser(fd)) {
        close(fd);
        return nullptr;
    }
    return makeChannel(fd);
}

i64 localRead(LocalChannel* channel, void* buffer, u64 capacity, bool wait) {
    if (!channel || !buffer) return -1;
    // recv with no room could return 0, which below means the peer has closed.
    if (capacity == 0) return 0;
    if (!wait) {
        pollfd watch = {channel->fd, POLLIN, 0};
        int ready = poll(&watch, 1, 0);
        if (ready < 0) return errno == EINTR ? 0 : -1;
        if (ready == 0) return 0;
    }
    for (;;) {
        // MSG_DONTWAIT keeps the call from waiting even if poll's answer no longer holds. A
        // hang-up also counts as ready, so a close is found here as 0 bytes.
        ssize_t n = recv(channel->fd, buffer, capacity, wait ? 0 : MSG_DONTWAIT);
        if (n > 0) return n;
        if (n == 0) return -1;
        if (errno == EINTR) continue;
        if (!wait && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        return -1;
    }
}

bool localWrite(LocalChannel* channel, const void* bytes, u64 length) {
    if (!channel || (!bytes && length > 0)) return false;
    const char* at = static_cast<const char*>(bytes);
    u64 left = length;
    while (left > 0) {
        // send may take only part: if 4 of 10 bytes go, the next round sends 6 from 4 bytes
        // further on. MSG_NOSIGNAL makes a vanished peer an error instead of a SIGPIPE. On false,
        // earlier parts may already have gone out.
        ssize_t n = send(channel->fd, at, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        left -= static_cast<u64>(n);
    }
    return true;
}

i64 localWriteSome(LocalChannel* channel, const void* bytes, u64 length) {
    if (!channel || (!bytes && length > 0)) return -1;
    if (length == 0) return 0;
    for (;;) {
        ssize_t n = send(channel->fd, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        // A full send buffer is no failure: 0 tells the caller to try again later.
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

void localClose(LocalChannel* channel) {
    if (!channel) return;
    close(channel->fd);
    freeItems(defaultAllocator(), channel, 1);
}

void localListenerClose(LocalListener* listener) {
    if (!listener) return;
    close(listener->fd);
    // Uses the path stored by localListen, so the next listener there finds no stale file.
    unlink(listener->path);
    freeItems(defaultAllocator(), listener, 1);
}

}  // namespace vx
