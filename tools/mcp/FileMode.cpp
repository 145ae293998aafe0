// File mode: the song read whole, one session answering standard input, and
// the checkpoints kept as places in the song's history.
#include "tools/mcp/FileMode.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/agent/proposals/AgentSong.h"
#include "core/agent/proposals/SongHash.h"
#include "core/agent/mcp/McpSession.h"
#include "core/api/VxDocument.h"
#include "core/api/kivo.h"
#include "core/base/Files.h"
#include "core/base/Text.h"
#include "core/io/Archive.h"
#include "core/model/Document.h"
#include "tools/mcp/Lines.h"

namespace kivomcp {

using namespace vx;

namespace {

// The built-in template that is an empty song.
constexpr int kEmptyTemplate = 5;
constexpr u64 kBlockAlign = 16;
// Added to the song's revision while it is taken back to a checkpoint.
constexpr u32 kRewoundRevisionLift = 1u << 31;

Allocator* songAllocator(AgentSong& song) { return orDefault(song.document->alloc); }

// Names the song's state by its newest undo step (and the clears the history
// has had), so that an undo back to the saved song counts as saved.
u64 newestStep(VXDocument* doc) {
    const History& h = doc->editor.history;
    u32 top = h.undoStack.count ? h.undoStack[h.undoStack.count - 1].serial : 0;
    return u64(h.clearedSerial) << 32 | top;
}

// Where a path's last component begins: after its last "/" or "\".
const char* lastComponent(const char* path) {
    const char* start = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') start = p + 1;
    return start;
}

void copyCut(char* out, u32 capacity, const char* text) {
    if (capacity == 0) return;
    u64 keep = utf8Cut(text, std::strlen(text), capacity - 1);
    std::memcpy(out, text, keep);
    out[keep] = '\0';
}

// The song's folder is one add_reference may take files from: the path up to
// its last separator, "/" for a song at the root, "." for a bare name.
void allowSongFolder(const char* songPath) {
    const char* last = lastComponent(songPath);
    Array<char> folder;
    folder.init(nullptr);
    if (last == songPath) {
        textAdd(folder, ".");
    } else if (last - songPath == 1) {
        textAddBytes(folder, songPath, 1);
    } else {
        textAddBytes(folder, songPath, u64(last - songPath - 1));
    }
    vx_agent_reference_folder_add(textCStr(folder));
    folder.release();
}

// A new empty song written to `path` at once, so the file is there before the
// first request is read.
VXDocument* makeSong(const char* path) {
    sayLine("%s is missing: making a new song there", path);
    VXDocument* doc = vx_document_create_template(kEmptyTemplate);
    if (!doc || !vx_project_save_file(doc, nullptr, nullptr, 0, path)) {
        vx_document_destroy(doc);
        sayLine("couldn't make %s", path);
        return nullptr;
    }
    return doc;
}

VXDocument* openSong(const char* path) {
    // A save killed midway leaves its temporary file beside the song.
    archiveRemoveStaleTemporary(path);
    u64 size = 0;
    void* bytes = readFile(path, defaultAllocator(), &size);
    u64 onDisk = 0;
    // An empty file reads as nothing; it is there, it just isn't a song.
    bool empty = !bytes && fileExists(path) && fileInfo(path, &onDisk, nullptr) && onDisk == 0;
    if (!bytes && !empty) {
        sayLine("couldn't read %s (--new makes a song)", path);
        return nullptr;
    }
    int result = 0;
    static const char kNothing = 0;
    VXDocument* doc = vx_project_open(bytes ? bytes : &kNothing, size, &result, nullptr);
    if (bytes) defaultAllocator()->free(defaultAllocator()->ctx, bytes, size);
    if (!doc) sayLine("%s isn't a song Kivo can open (%u)", path, unsigned(result));
    return doc;
}

// The whole song saved into a block on the document's allocator.
bool saveWhole(FileSong& file, AgentSong& song, KeptSong* kept) {
    void* saved = nullptr;
    u64 length = 0;
    if (!vx_project_save(file.document, nullptr, nullptr, 0, &saved, &length)) return false;
    Allocator* alloc = songAllocator(song);
    kept->length = length;
    kept->blockBytes = length ? length : 1;
    kept->bytes = alloc->alloc(alloc->ctx, kept->blockBytes, kBlockAlign);
    if (kept->bytes && length) std::memcpy(kept->bytes, saved, length);
    vx_project_free(saved);
    return kept->bytes != nullptr;
}

struct Served {
    McpSession session;
    Array<char> answer;
};

void answerLine(void* user, const char* line, u64 length) {
    Served& s = *static_cast<Served*>(user);
    s.session.handle(line, length, &s.answer);
    writeOut(s.answer);
    giveBackLarge(&s.answer);
}

void serve(FileSong& song) {
    McpCalls calls{};
    calls.find = fileFind;
    calls.save = fileSave;
    calls.log = logLine;
    calls.user = &song;
    Served s;
    s.session.init(defaultAllocator(), calls, kMcpFile);
    s.answer.init(nullptr);
    serveLines(stdin, answerLine, &s);
    s.answer.release();
    s.session.destroy();
}

}  // namespace

bool keepCheckpoint(void* user, AgentSong& song, const char*, i64* reference) {
    FileSong& file = *static_cast<FileSong*>(user);
    const History& history = file.document->editor.history;
    KeptSong kept{};
    if (history.depth > 0 && (history.open.diffs.count || history.open.marks.count)) {
        // An open step has no place of its own yet: keep the whole song.
        if (!saveWhole(file, song, &kept)) return false;
    } else {
        kept.place = history.place();
    }
    file.kept.push(kept);
    *reference = i64(file.kept.count);
    return true;
}

void* readCheckpoint(void* user, AgentSong& song, i64 reference, u64* length) {
    FileSong& file = *static_cast<FileSong*>(user);
    if (reference < 1 || u64(reference) > file.kept.count) return nullptr;
    const KeptSong& kept = file.kept[u32(reference - 1)];
    Allocator* alloc = songAllocator(song);
    if (kept.bytes) {
        // The caller frees the copy with the length it is given, so an empty
        // song (which a save never makes) cannot be handed out.
        if (kept.length == 0) return nullptr;
        void* copy = alloc->alloc(alloc->ctx, kept.length, kBlockAlign);
        if (!copy) return nullptr;
        std::memcpy(copy, kept.bytes, kept.length);
        *length = kept.length;
        return copy;
    }
    VXDocument* doc = file.document;
    const History& history = doc->editor.history;
    if (!history.reaches(kept.place)) return nullptr;
    Document& d = doc->document;
    // The song comes back exactly, so what is kept by its revision stays good;
    // the song as it was is read far from that revision, so that nothing kept
    // meanwhile is ever taken for a later state of the live song.
    u32 revision = d.revision;
    d.revision += kRewoundRevisionLift;
    history.rewind(&d, kept.place);
    // The checkpoint's own record knows the song it saw; a song taken back
    // to something else (a change made outside the history) is not handed out.
    bool same = true;
    for (const Checkpoint& c : song.checkpoints)
        if (c.version == reference) same = c.hash == agentSongHash(d);
    void* saved = nullptr;
    u64 savedLength = 0;
    bool ok = same && vx_project_save(doc, nullptr, nullptr, 0, &saved, &savedLength) && savedLength > 0;
    history.replay(&d, kept.place);
    d.revision = revision;
    void* copy = ok ? alloc->alloc(alloc->ctx, savedLength, kBlockAlign) : nullptr;
    if (copy) {
        std::memcpy(copy, saved, savedLength);
        *length = savedLength;
    }
    if (saved) vx_project_free(saved);
    return copy;
}

VXDocument* fileFind(void* user, const char*, char* title, u32 titleCapacity) {
    FileSong& file = *static_cast<FileSong*>(user);
    if (title) copyCut(title, titleCapacity, lastComponent(file.songPath));
    return file.document;
}

// Another program's work at the save path is never replaced: a file that
// changed since it was read, or one its owner made read-only.
bool mayReplace(const FileSong& file, char* error, u32 errorCapacity) {
    const char* why = nullptr;
    if (file.disk.taken && !sameDisk(diskIdentity(file.savePath), file.disk)) {
        why = "changed on disk since it was read (another program saved it there)";
    } else if (markedReadOnly(file.savePath)) {
        why = "is marked read-only";
    }
    if (!why) return true;
    if (error && errorCapacity)
        snprintf(error, errorCapacity,
                 "%s %s: nothing was written. Save under another name instead (kivo-mcp SONG.kivo OUT.kivo writes "
                 "OUT.kivo), or reopen the song to work on what the file holds now",
                 file.savePath, why);
    return false;
}

bool fileSave(void* user, VXDocument* document, char* error, u32 errorCapacity) {
    FileSong& file = *static_cast<FileSong*>(user);
    if (!mayReplace(file, error, errorCapacity)) return false;
    if (vx_project_save_file(document, nullptr, nullptr, 0, file.savePath)) {
        file.savedStep = newestStep(document);
        if (file.disk.taken) file.disk = diskIdentity(file.savePath);
        return true;
    }
    int why = errno;
    if (!error || !errorCapacity) return false;
    char reason[128];
    fileErrorText(why, reason, sizeof reason);
    if (why == EEXIST) {
        snprintf(error, errorCapacity, "%s couldn't be written (%s.saving is in the way)", file.savePath, file.savePath);
    } else if (reason[0]) {
        snprintf(error, errorCapacity, "%s couldn't be written (%s)", file.savePath, reason);
    } else {
        snprintf(error, errorCapacity, "%s couldn't be written", file.savePath);
    }
    return false;
}

void releaseKept(FileSong* song) {
    Allocator* alloc = song->kept.alloc;
    for (KeptSong& kept : song->kept)
        if (kept.bytes) alloc->free(alloc->ctx, kept.bytes, kept.blockBytes);
    song->kept.release();
}

int fileMode(const char* songPath, const char* outputPath, bool isNew) {
    allowSongFolder(songPath);
    VXDocument* doc = nullptr;
    FileSong song{};
    song.savePath = outputPath && outputPath[0] ? outputPath : songPath;
    // Taken before the song is read: a write in between makes a later save
    // refuse, never replace it.
    song.disk = diskIdentity(song.savePath);
    if (isNew && !fileExists(songPath)) {
        doc = makeSong(songPath);
        song.disk = diskIdentity(song.savePath);
    } else {
        if (isNew) sayLine("%s is already there: opening it", songPath);
        doc = openSong(songPath);
    }
    if (!doc) return 2;

    song.document = doc;
    song.songPath = songPath;
    AgentSong* agent = documentAgent(doc);
    // The kept songs live on the document's allocator, as the copies handed out do.
    song.kept.init(agent ? agent->document->alloc : nullptr);
    if (agent) {
        agent->save = keepCheckpoint;
        agent->read = readCheckpoint;
        agent->context = &song;
    }
    song.savedStep = newestStep(doc);
    serve(song);
    // The file is never written at exit, so changes not saved are lost: one
    // line says so while the AI app's log can still show it.
    if (newestStep(doc) != song.savedStep) sayLine("input ended with changes not saved: %s is left as it was", song.savePath);
    releaseKept(&song);
    vx_document_destroy(doc);
    return 0;
}

}  // namespace kivomcp
