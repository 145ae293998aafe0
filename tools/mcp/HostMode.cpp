#include "tools/mcp/HostMode.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/api/VxDocument.h"
#include "core/api/kivo.h"
#include "core/app/Preferences.h"
#include "core/app/Uuid.h"
#include "core/base/Array.h"
#include "core/base/Files.h"
#include "core/base/Text.h"
#include "core/io/Archive.h"
#include "tools/mcp/CommandLine.h"
#include "tools/mcp/Lines.h"
#include "tools/mcp/SongDisk.h"

namespace kivomcp {

using namespace vx;

namespace {

constexpr u32 kPathBytes = 2048;
constexpr u32 kTitleBytes = 256;
constexpr u32 kFileNameBytes = 101;  // 100 bytes and the NUL
constexpr useconds_t kPauseMicroseconds = 5000;
// A name taken this many times over is not worth another try.
constexpr int kMostNumbered = 10000;

struct Hosted {
    VXDocument* document;
    char path[kPathBytes];
    char title[kTitleBytes];
    u64 hashAtOpen;  // the song as the file holds it
    DiskIdentity disk;
    // A song tool ran on it: its conversation, and maybe its change history,
    // is no longer what the file holds, even where its notes are.
    bool talkedAbout;
};

struct HostRun {
    Array<Hosted> songs;  // the last one is in front
    char library[kPathBytes];
    char libraryReal[kPathBytes];  // the library with its links resolved; "" when it has none
    char givenReal[kPathBytes];    // the song given on the command line, resolved
};
HostRun gRun;

const char* afterLastSeparator(const char* path) {
    const char* start = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') start = p + 1;
    return start;
}

// The last path component, cut at its last ".".
void titleOf(const char* path, char* out, u32 capacity) {
    const char* name = afterLastSeparator(path);
    const char* dot = std::strrchr(name, '.');
    u64 length = dot ? u64(dot - name) : std::strlen(name);
    if (length >= capacity) length = utf8Cut(name, length, capacity - 1);
    std::memcpy(out, name, length);
    out[length] = '\0';
}

u64 songHash(VXDocument* document) { return document->document.hash(); }

Hosted* hostedAt(const char* path) {
    for (Hosted& h : gRun.songs)
        if (std::strcmp(h.path, path) == 0) return &h;
    return nullptr;
}

bool sameSongId(VXDocument* a, VXDocument* b) {
    char x[40], y[40];
    vx_document_song_id(a, x);
    vx_document_song_id(b, y);
    return std::strcmp(x, y) == 0;
}

void host(VXDocument* document, const char* path, const char* title) {
    // A copy of a hosted song's file carries its id: calls naming the id
    // must still tell the two apart, so the later one gets an id of its own.
    for (const Hosted& other : gRun.songs)
        if (sameSongId(other.document, document)) {
            document->document.songId = newUuid();
            break;
        }
    Hosted h;
    std::memset(static_cast<void*>(&h), 0, sizeof h);
    h.document = document;
    copyCut(h.path, sizeof h.path, path);
    copyCut(h.title, sizeof h.title, title);
    h.hashAtOpen = songHash(document);
    h.disk = diskIdentity(path);
    gRun.songs.push(h);
}

// Whether `path` lies inside `folder` (both resolved, without a trailing
// separator unless the folder is the root).
bool inside(const char* folder, const char* path) {
    u64 length = std::strlen(folder);
    if (!length || std::strncmp(folder, path, length) != 0) return false;
    return folder[length - 1] == '/' || path[length] == '/';
}

// The host opens the songs of its library folder and the one given on its
// command line, nothing else: a path an AI app names (perhaps steered by a
// reference's text) must not reach every song on the disk. Links are
// resolved first, so none leads out.
bool mayOpen(const char* path) {
    char real[kPathBytes];
    if (!canonicalPath(path, real, sizeof real)) return true;  // missing: the open says why
    if (gRun.givenReal[0] && std::strcmp(real, gRun.givenReal) == 0) return true;
    return gRun.libraryReal[0] && inside(gRun.libraryReal, real);
}

VXDocument* openHosted(const char* path) {
    if (Hosted* h = hostedAt(path)) return h->document;
    archiveRemoveStaleTemporary(path);
    u64 size = 0;
    void* bytes = readFile(path, defaultAllocator(), &size);
    if (!bytes) return nullptr;
    int result = 0;
    VXDocument* document = vx_project_open(bytes, size, &result, nullptr);
    freeBytes(defaultAllocator(), bytes, size);
    if (!document) return nullptr;
    char title[kTitleBytes];
    titleOf(path, title, sizeof title);
    host(document, path, title);
    return document;
}

void bringForward(VXDocument* document) {
    for (u32 i = 0; i < gRun.songs.count; ++i) {
        if (gRun.songs[i].document != document) continue;
        Hosted h = gRun.songs[i];
        gRun.songs.removeAt(i);
        gRun.songs.push(h);
        return;
    }
}

VXDocument* hostFind(void*, const char* name, char* title, unsigned capacity) {
    if (!gRun.songs.count) return nullptr;
    const Hosted& front = gRun.songs[gRun.songs.count - 1];
    if (name && name[0] && std::strcmp(name, front.title) != 0) return nullptr;
    if (title && capacity) copyCut(title, capacity, front.title);
    return front.document;
}

unsigned hostSongs(void*, VXMcpOpenSong* out, unsigned capacity) {
    unsigned n = 0;
    for (u32 i = 0; i < gRun.songs.count && n < capacity; ++i, ++n) {
        const Hosted& h = gRun.songs[i];
        out[n] = VXMcpOpenSong{h.document, h.title, h.path, i + 1 == gRun.songs.count ? 1 : 0, 0};
    }
    return n;
}

void hostLog(void*, const char* line) { logLine(nullptr, line); }

struct Library {
    Array<VXMcpLibrarySong> songs;
    Array<char*> texts;  // the paths and titles the songs point at
};

char* keep(Library& l, const char* text) {
    u64 length = std::strlen(text) + 1;
    char* copy = static_cast<char*>(allocBytes(defaultAllocator(), length, 1));
    std::memcpy(copy, text, length);
    l.texts.push(copy);
    return copy;
}

void listOne(const char* name, bool isFolder, void* user) {
    Library& l = *static_cast<Library*>(user);
    u64 length = std::strlen(name);
    if (isFolder || length < 6 || name[0] == '.' || std::strcmp(name + length - 5, ".kivo") != 0) return;
    char path[kPathBytes * 2];
    std::snprintf(path, sizeof path, "%s/%s", gRun.library, name);
    char title[kTitleBytes];
    titleOf(name, title, sizeof title);
    i64 changed = 0;
    u64 size = 0;
    if (!fileInfo(path, &size, &changed)) changed = 0;
    l.songs.push(VXMcpLibrarySong{keep(l, title), keep(l, path), nullptr, changed, 0});
}

void answerLibrary(u64 id) {
    Library l;
    l.songs.init(nullptr);
    l.texts.init(nullptr);
    listFolder(gRun.library, listOne, &l);
    vx_mcp_answer_library(id, l.songs.items, l.songs.count);
    for (char* text : l.texts) freeBytes(defaultAllocator(), text, std::strlen(text) + 1);
    l.texts.release();
    l.songs.release();
}

// Claims the first free file for the name ("Demo.kivo", then "Demo 2.kivo"
// ...) by creating it, so no other file is ever written over.
bool claimFile(const char* fileName, char* path, u32 capacity) {
    for (int n = 1; n <= kMostNumbered; ++n) {
        // A path cut to fit would claim a file of another name: none is made.
        int length = n == 1 ? std::snprintf(path, capacity, "%s/%s.kivo", gRun.library, fileName)
                            : std::snprintf(path, capacity, "%s/%s %d.kivo", gRun.library, fileName, n);
        if (length < 0 || u32(length) >= capacity) return false;
        int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

void newSong(const VXMcpRequest& q) {
    const char* name = q.title && q.title[0] ? q.title : "Untitled";
    VXDocument* document = vx_document_create_template(q.templateIndex);
    char fileName[kFileNameBytes];
    songFileName(name, fileName, sizeof fileName);
    char path[kPathBytes];
    bool claimed = document && claimFile(fileName, path, sizeof path);
    if (!claimed || !vx_project_save_file(document, nullptr, nullptr, 0, path)) {
        if (claimed) unlink(path);
        vx_document_destroy(document);
        vx_mcp_answer_song(q.id, nullptr, "the library can't be written");
        return;
    }
    host(document, path, name);
    vx_mcp_answer_song(q.id, document, nullptr);
}

void serve(const VXMcpRequest& q) {
    switch (q.kind) {
        case 1: answerLibrary(q.id); break;
        case 2: {
            if (q.path && q.path[0] && !mayOpen(q.path)) {
                char why[kPathBytes + 160];
                std::snprintf(why, sizeof why,
                              "it isn't in the library (%s): this host opens the songs there and the one it was "
                              "started with",
                              gRun.library);
                vx_mcp_answer_song(q.id, nullptr, why);
                break;
            }
            VXDocument* document = q.path && q.path[0] ? openHosted(q.path) : nullptr;
            if (document) bringForward(document);
            vx_mcp_answer_song(q.id, document, document ? nullptr : "it couldn't be read");
            break;
        }
        case 3: newSong(q); break;
        case 4:
            bringForward(q.document);
            vx_mcp_answer_song(q.id, q.document, nullptr);
            break;
        default: break;
    }
}

// The library: --library when given, else the hosted song's folder.
void settleLibrary(const char* songPath, const char* library) {
    if (library && library[0]) {
        copyCut(gRun.library, sizeof gRun.library, library);
        return;
    }
    const char* name = afterLastSeparator(songPath);
    if (name == songPath) {
        copyCut(gRun.library, sizeof gRun.library, ".");
        return;
    }
    u64 length = u64(name - songPath - 1);
    if (length == 0) length = 1;  // a song at the root
    if (length >= sizeof gRun.library) length = sizeof gRun.library - 1;
    std::memcpy(gRun.library, songPath, length);
    gRun.library[length] = '\0';
}

void settleConfinement(const char* songPath) {
    if (!canonicalPath(gRun.library, gRun.libraryReal, sizeof gRun.libraryReal)) gRun.libraryReal[0] = '\0';
    if (!canonicalPath(songPath, gRun.givenReal, sizeof gRun.givenReal)) gRun.givenReal[0] = '\0';
}

void hostChanged(void*, VXDocument* document, int) {
    for (Hosted& h : gRun.songs)
        if (h.document == document) h.talkedAbout = true;
}

// The app-link folder and its missing parents, each made owner-only, so the
// host and a relay started from the printed configuration meet there on a
// fresh account. A folder that was already there is used only when no one
// else can put a file in it (as ssh treats a key folder): another user could
// otherwise swap the token or the socket under the host. False with the
// reason said.
bool makeLinkFolder(const char* folder) {
    char path[kPathBytes];
    copyCut(path, sizeof path, folder);
    for (char* p = path + 1; *p; ++p) {
        if (*p != '/') continue;
        *p = '\0';
        mkdir(path, 0700);
        *p = '/';
    }
    mkdir(path, 0700);
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) {
        sayLine("the app-link folder %s can't be made: name another with --folder", path);
        return false;
    }
    if (st.st_uid != geteuid()) {
        sayLine("the app-link folder %s belongs to another user: name a folder of your own with --folder", path);
        return false;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        sayLine("the app-link folder %s can be written by other users: make it yours alone (chmod 700 %s) or name "
                "another with --folder",
                path, path);
        return false;
    }
    return true;
}

// True when standard input has ended (or failed); a byte that came is dropped.
bool inputEnded() {
    pollfd in{0, POLLIN, 0};
    if (poll(&in, 1, 0) <= 0) return false;
    if (!(in.revents & (POLLIN | POLLHUP | POLLERR))) return false;
    char byte;
    return read(0, &byte, 1) <= 0;
}

// Writes back the songs the run changed, in their notes or in what was said
// and done about them (a change reverted leaves the notes as they were, yet
// the conversation and the change history are new); a file changed meanwhile
// on disk is left alone and said. False when a song was not written.
bool writeBack() {
    bool all = true;
    for (Hosted& h : gRun.songs) {
        if (h.talkedAbout || songHash(h.document) != h.hashAtOpen) {
            if (!sameDisk(diskIdentity(h.path), h.disk)) {
                sayLine("%s changed on disk while hosted: not written back", h.path);
                all = false;
            } else if (!vx_project_save_file(h.document, nullptr, nullptr, 0, h.path)) {
                sayLine("couldn't write %s", h.path);
                all = false;
            }
        }
        vx_document_destroy(h.document);
    }
    gRun.songs.release();
    return all;
}

}  // namespace

void songFileName(const char* name, char* out, u32 capacity) {
    if (!capacity) return;
    u32 limit = capacity - 1 < kFileNameBytes - 1 ? capacity - 1 : kFileNameBytes - 1;
    const char* p = name ? name : "";
    while (*p == '.') ++p;
    u64 length = std::strlen(p);
    u64 keepBytes = utf8Cut(p, length, limit);
    for (u64 i = 0; i < keepBytes; ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        out[i] = c == '/' || c == '\\' || c < 0x20 || c == 0x7F ? '-' : char(c);
    }
    out[keepBytes] = '\0';
    if (!keepBytes) copyCut(out, capacity, "Untitled");
}

int hostMode(const char* songPath, const char* library, const char* folder, double seconds) {
    std::memset(static_cast<void*>(&gRun), 0, sizeof gRun);
    gRun.songs.init(nullptr);
    if (!openHosted(songPath)) {
        sayLine("couldn't open %s", songPath);
        gRun.songs.release();
        return 2;
    }
    settleLibrary(songPath, library);
    settleConfinement(songPath);
    vx_assistant_set_enabled(1);
    VXPreferences prefs = preferences();
    prefs.mcpHostOn = 1;
    setPreferences(prefs);
    if (!makeLinkFolder(folder)) {
        writeBack();
        return 2;
    }
    vx_mcp_host_configure(folder, hostFind, hostChanged, hostLog, nullptr);
    vx_mcp_host_set_songs(hostSongs);
    vx_mcp_host_poll();
    sayLine("hosting %s: %s", gRun.songs[0].title, vx_mcp_status());

    time_t start = std::time(nullptr);
    for (;;) {
        if (inputEnded()) break;
        if (difftime(std::time(nullptr), start) >= seconds) break;
        vx_mcp_host_poll();
        VXMcpRequest q;
        while (vx_mcp_next_request(&q)) serve(q);
        usleep(kPauseMicroseconds);
    }
    vx_mcp_host_shutdown();
    return writeBack() ? 0 : 1;
}

}  // namespace kivomcp
