// The application's answers to the request a session left: the library list
// (or the song found in it), the song opened, made or brought forward, and
// the give-up when no answer comes. Each one writes the waiting tools/call's
// answer line and clears the request, so the next call starts fresh.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/agent/mcp/McpSession.h"
#include "core/agent/mcp/McpTools.h"
#include "core/agent/text/MusicWords.h"
#include "core/base/Arena.h"
#include "core/base/Files.h"
#include "core/base/Text.h"
#include "core/io/Archive.h"
#include "core/io/Json.h"
#include "core/io/song/SongFile.h"

namespace vx {

namespace {

// Caps the entries of one list_library answer; further title matches are only counted into "more".
constexpr u32 kListedSongs = 50;
// Bounds both lists of titles in the refusals: the songs that match a name and the songs that look
// like it.
constexpr u32 kNamedAtMost = 8;
constexpr u64 kPeekArenaBlock = 64 * 1024;

// The library's word for a song: its cloud id when it has one, else its path.
void libraryId(const McpLibrarySong& song, Array<char>& out) {
    // A song with both a cloud id and a path goes by the cloud id, so cloud id ab12 gives
    // "cloud:ab12". namedBy compares against this same text, so a change of format here changes
    // what the tools accept.
    if (song.cloudId[0]) {
        textAdd(out, "cloud:");
        textAdd(out, song.cloudId);
    } else {
        textAdd(out, song.path);
    }
}

// Exact and case-sensitive: the id as list_library prints it, or the cloud id without its prefix.
// The path of a song that also has a cloud id doesn't match.
bool namedBy(const McpLibrarySong& song, const char* name) {
    Array<char> id;
    id.init(nullptr);
    libraryId(song, id);
    bool same = std::strcmp(textCStr(id), name) == 0 || (song.cloudId[0] && std::strcmp(song.cloudId, name) == 0);
    id.release();
    return same;
}

// Writes the JSON quotes itself. Seconds are dropped, not rounded: 119 gives "1970-01-01T00:01Z".
// tm_year counts from 1900 and tm_mon from 0, hence the two additions.
void addUtcMinute(Array<char>& out, i64 seconds) {
    time_t t = static_cast<time_t>(seconds);
    struct tm utc;
    // gmtime_r returns null for a time whose year doesn't fit; zeroed fields keep the print below
    // from reading uninitialised memory.
    if (!gmtime_r(&t, &utc)) std::memset(&utc, 0, sizeof utc);
    textAddf(out, "\"%04d-%02d-%02dT%02d:%02dZ\"", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
             utc.tm_min);
}

// The open songs of the session's songs call, with their paths; none
// without a songs call.
struct OpenList {
    Allocator* alloc = nullptr;
    McpOpenSong* songs = nullptr;
    u32 count = 0;
    explicit OpenList(McpSession& s) {
        if (!s.calls.songs) return;
        alloc = s.allocator;
        u64 bytes = sizeof(McpOpenSong) * kMcpOpenSongCapacity;
        songs = static_cast<McpOpenSong*>(alloc->alloc(alloc->ctx, bytes, alignof(McpOpenSong)));
        // A field the callback leaves alone then reads as an empty string or a null document.
        std::memset(static_cast<void*>(songs), 0, bytes);
        u32 n = s.calls.songs(s.calls.user, songs, kMcpOpenSongCapacity);
        // The callback may report more songs than fit; the loops over the list must stay within
        // the array.
        count = n < kMcpOpenSongCapacity ? n : kMcpOpenSongCapacity;
        for (u32 i = 0; i < count; ++i) {
            songs[i].title[sizeof songs[i].title - 1] = '\0';
            songs[i].path[sizeof songs[i].path - 1] = '\0';
        }
    }
    ~OpenList() {
        // Frees by the capacity, the size that was allocated, not by count. The list owns its
        // array, so hand it on by reference: a copy would free it twice.
        if (songs) alloc->free(alloc->ctx, songs, sizeof(McpOpenSong) * kMcpOpenSongCapacity);
    }
    bool hasPath(const char* path) const {
        // Without this a library song with no file would equal an open song with no path and be
        // listed as open.
        if (!path[0]) return false;
        for (u32 i = 0; i < count; ++i)
            if (std::strcmp(songs[i].path, path) == 0) return true;
        return false;
    }
};

// The library newest first (songs changed at the same time in any order).
void newestFirst(Allocator* alloc, const McpLibrarySong* songs, u32 count, Array<u32>& order) {
    // Sorts indexes, since the songs themselves are const: changed times 5, 9, 5 give the order 1,
    // 0, 2. The array is set up here and released by the caller.
    order.init(alloc);
    order.reserve(count);
    for (u32 i = 0; i < count; ++i) order.push(i);
    std::stable_sort(order.items, order.items + order.count,
                     [songs](u32 a, u32 b) { return songs[a].changed > songs[b].changed; });
}

// The song's key and tempo as its file says (none without a file).
struct Peeked {
    // An empty key and a tempo of 0 mean unknown; addLibraryEntry writes both as null.
    char key[16] = {};
    double tempo = 0;
    explicit Peeked(const McpLibrarySong& song) {
        if (song.path[0]) mcpPeekSong(song.path, key, sizeof key, &tempo);
    }
};

// Takes the peeked key and tempo from the caller, so a file read to match the query isn't read
// again for its entry.
void addLibraryEntry(const McpLibrarySong& song, const Peeked& peeked, const OpenList& open, Array<char>& text) {
    const char* key = peeked.key;
    double tempo = peeked.tempo;
    textAdd(text, "{\"title\":");
    jsonQuote(text, song.title);
    textAdd(text, ",\"id\":");
    Array<char> id;
    id.init(text.alloc);
    libraryId(song, id);
    jsonQuote(text, textCStr(id));
    id.release();
    textAddf(text, ",\"where\":\"%s\",\"changed\":", song.cloudId[0] ? "cloud" : "device");
    addUtcMinute(text, song.changed);
    textAdd(text, ",\"key\":");
    if (key[0]) {
        jsonQuote(text, key);
    } else {
        textAdd(text, "null");
    }
    if (tempo > 0) {
        // %g writes 120 as 120 and 92.5 as 92.5, with at most six significant digits.
        textAddf(text, ",\"tempo\":%g", tempo);
    } else {
        textAdd(text, ",\"tempo\":null");
    }
    textAddf(text, ",\"open\":%s,\"read_only\":%s", open.hasPath(song.path) ? "true" : "false",
             song.access == 2 ? "true" : "false");
    // Written only when the song has no file path; an entry without "here" has one.
    if (!song.path[0]) textAdd(text, ",\"here\":false");
    textAdd(text, "}");
}

void listLibrary(McpSession& s, const McpLibrarySong* songs, u32 count, Array<char>& text) {
    const char* query = s.request.query;
    Array<u32> order;
    newestFirst(s.allocator, songs, count, order);
    OpenList open(s);
    textAdd(text, "{\"songs\":[");
    u32 listed = 0, more = 0;
    for (u32 i : order) {
        const McpLibrarySong& song = songs[i];
        bool match = !query[0] || containsWords(song.title, query);
        // Once the list is full no more files are read. So "more" counts title matches alone, and
        // a song that only its key would have matched is left out of it.
        if (match && listed >= kListedSongs) {
            ++more;
            continue;
        }
        // A title that doesn't say it may still be in the key asked for.
        if (!match && (listed >= kListedSongs || !song.path[0])) continue;
        // Opens and parses the song's file, the costly step of this loop, so the title and the
        // limit are tested first.
        Peeked peeked(song);
        // The reverse of the title test: the key is looked for in the query, so a query may say
        // more than the key, as in "ballads in A minor".
        if (!match && (!peeked.key[0] || !containsWords(query, peeked.key))) continue;
        if (listed) textAdd(text, ",");
        addLibraryEntry(song, peeked, open, text);
        ++listed;
    }
    textAdd(text, "]");
    if (more) textAddf(text, ",\"more\":%u", more);
    if (!listed) {
        textAdd(text, query[0] ? ",\"note\":\"no song matches: try other words, or no query\""
                               : ",\"note\":\"the library is empty: new_song makes one\"");
    }
    textAdd(text, "}");
    order.release();
}

// The song the name means: its library id or cloud id exactly, else the one
// changed last among those of that title; -1 when neither.
i64 exactSong(const McpLibrarySong* songs, u32 count, const char* name) {
    // Ids get a full pass of their own, so a song whose title happens to equal another song's id
    // can't win over it.
    for (u32 i = 0; i < count; ++i)
        if (namedBy(songs[i], name)) return i;
    // The comparison is strict, so among equal change times the first in the library's order
    // stays.
    i64 best = -1;
    for (u32 i = 0; i < count; ++i)
        if (sameWords(songs[i].title, name) && (best < 0 || songs[i].changed > songs[best].changed)) best = i;
    return best;
}

// The answer to a song tool that named a song neither open nor in the
// library: what is open, and what in the library looks like the name.
void notFoundAnywhere(McpSession& s, const McpLibrarySong* songs, u32 count, const char* name, Array<char>& text) {
    // Drops what answerLibrary had already written; this longer text replaces it.
    text.clear();
    textAddf(text, "no song called \"%s\" is open in Kivo, and the library has none by that name.", name);
    OpenList open(s);
    const McpCallLayer* layer = mcpCallLayer();
    if (open.count) {
        textAdd(text, " Open now:");
        for (u32 i = 0; i < open.count; ++i) {
            // Starts empty, so the text below has a valid string to print even when no layer fills
            // in an id.
            char id[kUuidTextCapacity] = {};
            if (open.songs[i].document && layer && layer->songId) layer->songId(open.songs[i].document, id);
            textAddf(text, "%s \"%s\" (id %s)", i ? "," : "", open.songs[i].title, id);
        }
        // Each list ends its sentence, as the other clauses do.
        textAdd(text, ".");
    } else {
        textAdd(text, " No song is open.");
    }
    // The name's words of three characters or more, each matched alone.
    u32 likeCount = 0;
    for (u32 i = 0; i < count && likeCount < kNamedAtMost; ++i) {
        const char* p = name;
        bool like = false;
        // For "My-Big_Waltz" this skips "My" as too short, then tries "Big" and "Waltz" until one
        // is in the title. strchr also finds the closing NUL, so the *p tests are what stop both
        // scans at the end of the name.
        while (*p && !like) {
            while (*p && std::strchr(" -_.,", *p)) ++p;
            const char* start = p;
            while (*p && !std::strchr(" -_.,", *p)) ++p;
            // Counts bytes, so a two-letter word with one accented letter can reach three in
            // UTF-8.
            u64 length = u64(p - start);
            if (length < 3) continue;
            char word[1024];
            // Leaves room for the NUL: a longer word is matched by its first 1023 bytes.
            if (length >= sizeof word) length = sizeof word - 1;
            std::memcpy(word, start, length);
            word[length] = '\0';
            like = containsWords(songs[i].title, word);
        }
        if (!like) continue;
        textAdd(text, likeCount ? "," : " In the library, like it:");
        textAddf(text, " \"%s\"", songs[i].title);
        ++likeCount;
    }
    if (likeCount) textAdd(text, ".");
    if (!likeCount)
        textAddf(text, " The library has %u song%s: list_library lists them.", count, count == 1 ? "" : "s");
    textAdd(text, " open_song opens one by its id; a song tool that names an open song acts on it.");
    s.request.fromSongTool = false;
}

// Leaves the request to open the song found, keeping the waiting call.
void askToOpenFound(McpSession& s, const McpLibrarySong& song) {
    // Turns the library request into an open request in place. The rpcId, tool and song fields
    // aren't touched here, because the later answer still belongs to the same tools/call.
    McpAppRequest& q = s.request;
    q.id = 0;
    q.kind = 0;
    q.templateIndex = 0;
    q.compose = false;
    q.wantsSong = false;
    q.document = nullptr;
    // answerSong names this title if the opening fails.
    copyCut(q.title, sizeof q.title, song.title);
    copyCut(q.path, sizeof q.path, song.path);
    copyCut(q.libraryId, sizeof q.libraryId, song.cloudId);
    // Asked last, once the fields are filled. A song without a file is asked for the same way,
    // with an empty path and its cloud id in libraryId.
    mcpAsk(s, kMcpAskOpenPath);
}

}  // namespace

// A failure is reported as a result with isError true, not as a JSON-RPC error. The text is quoted
// here, so callers pass it plain.
void finish(McpSession& s, const char* text, bool isError, Array<char>* out) {
    out->clear();
    textAdd(*out, "{\"jsonrpc\":\"2.0\",\"id\":");
    if (s.request.rpcId.count) {
        // Appended without quoting, so rpcId must already hold JSON text: a string id carries its
        // own quotes.
        out->append(s.request.rpcId.items, s.request.rpcId.count);
    } else {
        textAdd(*out, "null");
    }
    textAdd(*out, ",\"result\":{\"content\":[{\"type\":\"text\",\"text\":");
    jsonQuote(*out, text);
    textAddf(*out, "}],\"isError\":%s}}\n", isError ? "true" : "false");
    textCStr(*out);
    // Comes last because the answer above is built from the request's rpcId.
    mcpClearRequest(s);
}

// Either writes the answer line or leaves out empty. Empty means that nothing waited for a
// library, or that the call now waits for a song to open.
void McpSession::answerLibrary(const McpLibrarySong* songs, u32 count, Array<char>* out) {
    out->clear();
    if (!request.pending || request.kind != kMcpAskLibrary) return;
    if (!songs) count = 0;
    Array<char> text;
    text.init(allocator);
    if (std::strcmp(request.tool, "list_library") == 0) {
        listLibrary(*this, songs, count, text);
        finish(*this, textCStr(text), false, out);
        text.release();
        return;
    }
    const char* name = request.song;
    i64 taken = exactSong(songs, count, name);
    // A song tool gets no partial title match: it acts on an exact id or title, or is told what
    // looks similar.
    if (taken < 0 && request.fromSongTool) {
        textAddf(text, "no song called \"%s\" in the library", name);
    } else if (taken < 0) {
        // A partial match counts only when it is the sole one. "blue" opens "Blue Sky" if no other
        // title has it; with "Blue Moon" there too, taken goes back to -1 and both are named.
        u32 matches = 0;
        for (u32 i = 0; i < count; ++i)
            if (containsWords(songs[i].title, name)) {
                if (!matches) taken = i;
                ++matches;
            }
        if (matches == 0) {
            textAddf(text, "no song called \"%s\" in the library (list_library lists them, new_song makes one)",
                     name);
        } else if (matches > 1) {
            taken = -1;
            textAddf(text, "several songs match \"%s\":", name);
            u32 named = 0;
            for (u32 i = 0; i < count && named < kNamedAtMost; ++i)
                if (containsWords(songs[i].title, name)) textAddf(text, "%s \"%s\"", named++ ? "," : "", songs[i].title);
            textAdd(text, ". Name one, or give its id from list_library");
        }
    }
    if (taken >= 0) {
        // No finish here: the request stays pending until answerSong or giveUp ends it.
        askToOpenFound(*this, songs[taken]);
    } else {
        // name points into the request, so it has to be used before finish clears that.
        if (request.fromSongTool) notFoundAnywhere(*this, songs, count, name, text);
        finish(*this, textCStr(text), true, out);
    }
    text.release();
}

void McpSession::answerSong(VXDocument* document, const char* why, Array<char>* out) {
    out->clear();
    // Relies on the order of the kMcpAsk values: a new kind that is answered with a song must lie
    // between these two. An answer of the wrong kind, or with nothing pending, leaves out empty.
    if (!request.pending || request.kind < kMcpAskOpenPath || request.kind > kMcpAskBringForward) return;
    Array<char> text;
    text.init(allocator);
    // Starts true, so the layer has to clear it to report success.
    bool isError = true;
    const McpCallLayer* layer = mcpCallLayer();
    if (document && layer && layer->songAnswered) {
        layer->songAnswered(*this, document, text, &isError);
    } else {
        const char* title = request.title[0] ? request.title : "Untitled";
        const char* reason = why && why[0] ? why : "Kivo couldn't";
        request.fromSongTool = false;
        // The tool is tested before the kind, so focus_song keeps its own wording whichever kind
        // its request has.
        if (std::strcmp(request.tool, "focus_song") == 0) {
            textAddf(text, "couldn't bring \"%s\" forward: %s", title, reason);
        } else if (request.kind == kMcpAskNewSong) {
            textAddf(text, "couldn't make a new song: %s", reason);
        } else {
            textAddf(text, "couldn't open \"%s\": %s", title, reason);
        }
    }
    finish(*this, textCStr(text), isError, out);
    text.release();
}

// Works for a request of any kind. No time is checked here; the caller decides when the wait is
// over.
void McpSession::giveUp(Array<char>* out) {
    out->clear();
    if (!request.pending) return;
    finish(*this, "Kivo didn't answer in time (a sheet or a question may be open in it): try again", true, out);
}

// True means song.json was parsed, even if it names no key or tempo. Both outputs are reset first,
// so after any failure they read as unknown. tempo may be null, and key too when keyCapacity is 0.
bool mcpPeekSong(const char* path, char* key, u32 keyCapacity, double* tempo) {
    if (keyCapacity) key[0] = '\0';
    if (tempo) *tempo = 0;
    if (!path || !path[0]) return false;
    Allocator* alloc = defaultAllocator();
    u64 size = 0;
    void* bytes = readFile(path, alloc, &size);
    if (!bytes) return false;
    bool parsed = false;
    ArchiveReader archive = {};
    if (archive.open(bytes, size, alloc)) {
        // Set before extract, so that inflating song.json is held to a budget worked out from the
        // file's size.
        archive.limitInflate(songInflateBudget(size));
        u64 jsonSize = 0;
        void* json = archive.extract("song.json", &jsonSize);
        if (json) {
            Arena arena;
            arena.init(alloc, kPeekArenaBlock);
            // The notes are the song's bulk and say nothing of its key.
            constexpr JsonDefer kNotesLeftUnbuilt = {"clips", "notes"};
            JsonValue* root = jsonParse(static_cast<const char*>(json), jsonSize, &arena, &kNotesLeftUnbuilt);
            parsed = root != nullptr;
            if (root && root->kind == kJsonObject) {
                JsonValue* tempos = root->get("tempo");
                // Takes the first entry only, so later tempo changes don't show. A missing bpm
                // gives 0, which means unknown.
                if (tempos && tempos->kind == kJsonArray && tempos->child && tempo)
                    *tempo = tempos->child->num("bpm", 0);
                JsonValue* keys = root->get("keys");
                if (keys && keys->kind == kJsonArray && keys->child) {
                    // The default 99 lies outside -7 to 7, so a missing value leaves the key
                    // empty; 0 would pass for a real key signature without sharps or flats.
                    i64 fifths = keys->child->integer("fifths", 99);
                    if (fifths >= -7 && fifths <= 7 && keyCapacity)
                        agentKeyName(int(fifths), keys->child->flag("minor", false), key, keyCapacity);
                }
            }
            // Torn down in reverse order: parsed values can point into the JSON text, and the
            // archive was opened over bytes, so each goes before what it refers to.
            arena.destroy();
            archiveFree(alloc, json);
        }
        archive.close();
    }
    freeBytes(alloc, bytes, size);
    return parsed;
}

}  // namespace vx
