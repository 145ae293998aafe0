// The local channel: Unix-domain stream sockets between processes of one user on
// this machine (the app link between the MCP server and the application).
//
// Listeners and channels come from the default allocator and are freed by their
// close calls. Any thread may use different objects at once; one object is used
// by one thread at a time. Nothing here aborts, and a vanished peer shows up as a
// failed read or write, never as a signal.
#pragma once

#include "core/base/Types.h"

namespace vx {

struct LocalListener {
    i32 fd;
    char path[512];  // zero-terminated; the socket file removed on close
};

struct LocalChannel {
    i32 fd;
};

// Why the most recent localListen failed (a successful listen leaves it alone).
enum LocalListenErrorCode : i32 {
    kLocalListenFailed = 0,        // making, binding, setting the mode of or listening on the socket
    kLocalListenTaken = 1,         // another listener answers at the path
    kLocalListenPathTooLong = 2,   // no path, or 104 bytes or more
    kLocalListenInTheWay = 3,      // something that is not a socket is at the path
};

// An owner-only socket listening at `path` (a stale socket file there is
// replaced). Null on failure, with localListenError() set and, when `message` is
// not null and `capacity` not 0, one sentence written into it.
LocalListener* localListen(const char* path, char* message, u32 capacity);
i32 localListenError();

// One pending connection whose peer runs as this process's effective user;
// connections of other users are closed unseen. Null when none is pending.
LocalChannel* localAccept(LocalListener* listener);

// A channel to the listener at `path`, or null when there is none, the path is
// over 103 bytes, or the listener runs as another user (callers send secrets
// over this channel, so a stranger's socket must never get them).
LocalChannel* localConnect(const char* path);

// Bytes received (at least 1); 0 when `wait` is false and nothing is ready; -1
// when the peer has closed, on error, or for a null channel.
i64 localRead(LocalChannel* channel, void* buffer, u64 capacity, bool wait);
// True when every byte was sent.
bool localWrite(LocalChannel* channel, const void* bytes, u64 length);
// Sends what the channel takes now without waiting: the bytes sent (0 when
// it takes none now), -1 when the peer has gone, on error, or for a null
// channel.
i64 localWriteSome(LocalChannel* channel, const void* bytes, u64 length);

// Both ignore null. The listener's close also removes its socket file.
void localClose(LocalChannel* channel);
void localListenerClose(LocalListener* listener);

}  // namespace vx
