// A song file's references index on arbitrary bytes: whatever reads must write
// back as an index that reads to the same records, and finding a reference by
// any name must answer without touching memory it shouldn't. The same bytes are
// then added as a file (its name the first line, its meter two bytes of it) to
// the song with that index: kept, it is listed and stored; refused, the song's
// stash is as it was and the refusal says why. Whatever the song keeps is then
// read by read_reference with "bars" and "part" taken from the bytes: it always
// answers in text, and a refused read leaves the stash as it was.
#include <cstdlib>
#include <cstring>

#include "core/agent/references/ReadReference.h"
#include "core/agent/references/References.h"
#include "core/base/Arena.h"
#include "core/base/Text.h"
#include "core/io/Json.h"
#include "core/model/Document.h"

using namespace vx;

namespace {

void readAndWrite(ProjectExtras* extras, Array<ReferenceEntry>* list) {
    readIndex(*extras, list);
    if (!writeIndex(extras, *list)) std::abort();
}

bool sameStash(const ProjectExtras& a, const ProjectExtras& b) {
    if (a.stash.count != b.stash.count) return false;
    for (u32 i = 0; i < a.stash.count; ++i) {
        const StashedEntry& x = a.stash[i];
        const StashedEntry& y = b.stash[i];
        if (std::strcmp(x.name, y.name) != 0 || x.size != y.size) return false;
        if (x.size && std::memcmp(x.bytes, y.bytes, x.size) != 0) return false;
    }
    return true;
}

void addAsAFile(ProjectExtras* extras, const uint8_t* data, size_t size) {
    char name[200] = {};
    size_t at = 0;
    while (at < size && at + 1 < sizeof name && data[at] != '\n') {
        name[at] = char(data[at]);
        ++at;
    }
    const uint8_t* bytes = at < size ? data + at + 1 : data + size;
    u64 length = at < size ? u64(size - at - 1) : 0;
    u8 numerator = size > 1 ? u8(data[size - 1] % 20) : 0;
    u8 denominator = size > 2 ? u8(data[size - 2] % 20) : 0;
    ProjectExtras before;
    before.init(nullptr);
    for (const StashedEntry& entry : extras->stash)
        if (!before.setEntry(entry.name, entry.bytes, entry.size)) std::abort();
    Array<ReferenceEntry> list;
    list.init(nullptr);
    readIndex(*extras, &list);
    u32 count = list.count;
    ReferenceEntry entry;
    char error[600];
    u8 code = 99;
    bool kept = referenceAdd(extras, name, bytes, length, u8(size % 4), numerator, denominator, double(size) / 7.0,
                             1, &entry, error, sizeof error, &code);
    if (kept) {
        readIndex(*extras, &list);
        const StashedEntry* stored = stashed(*extras, entry.entry);
        if (code != 0 || list.count != count + 1 || !stored || stored->size != length) std::abort();
        if (std::strcmp(list[list.count - 1].id, entry.id) != 0) std::abort();
        // What imported when it was added opens again.
        ReferenceSong opened;
        bool opens = referenceOpen(*extras, entry, &opened, error, sizeof error);
        if (entry.kind != kReferenceAudio && (!opens || !opened.song)) std::abort();
        referenceClose(&opened);
    } else {
        if (code == 0 || code > 6 || !error[0] || !sameStash(before, *extras)) std::abort();
    }
    list.release();
    before.destroy();
}

void copyStash(const ProjectExtras& from, ProjectExtras* to) {
    for (const StashedEntry& entry : from.stash)
        if (!to->setEntry(entry.name, entry.bytes, entry.size)) std::abort();
}

// A piece of the bytes as text, or one of the usual answers.
void argumentOf(const uint8_t* data, size_t size, size_t at, const char* const* usual, u32 count, Array<char>& out) {
    u8 pick = size ? data[at % size] : 0;
    if (pick % 4 != 0 || size < 2) {
        jsonQuote(out, usual[pick % count]);
        return;
    }
    Array<char> raw;
    raw.init(nullptr);
    for (size_t i = 0; i < 12 && i + 1 < size; ++i) textAddf(raw, "%c", char(data[(at + 1 + i) % size] | 1));
    jsonQuote(out, textCStr(raw));
    raw.release();
}

void readReferences(ProjectExtras* extras, const uint8_t* data, size_t size) {
    static const char* const kBars[] = {"", "1", "2-3", "5-", "0", "13-20", "9999", "3-1"};
    static const char* const kParts[] = {"", "t1", "t2", "Lead", "drums", "t9"};
    Array<char> args;
    args.init(nullptr);
    textAdd(args, "{\"bars\":");
    argumentOf(data, size, 0, kBars, 8, args);
    textAdd(args, ",\"part\":");
    argumentOf(data, size, 1, kParts, 6, args);
    textAdd(args, "}");
    Arena arena;
    arena.init(nullptr, 4096);
    JsonValue* parsed = jsonParse(args.items, args.count, &arena);
    if (!parsed) std::abort();
    Document doc;
    doc.init(nullptr);
    AgentSong song{};
    song.init(&doc, nullptr, nullptr, extras);
    Array<ReferenceEntry> list;
    list.init(nullptr);
    readIndex(*extras, &list);
    for (u32 i = 0; i <= list.count; ++i) {
        ProjectExtras before;
        before.init(nullptr);
        copyStash(*extras, &before);
        bool refused = referenceTool(song, parsed);
        if (song.answer.count == 0 || song.answer.items[song.answer.count] != 0) std::abort();
        if (refused && !sameStash(before, *extras)) std::abort();
        before.destroy();
        if (i < list.count) {
            // The next reference by its id.
            Array<char> named;
            named.init(nullptr);
            textAddf(named, "{\"reference\":\"%s\",\"bars\":", list[i].id);
            argumentOf(data, size, 2 + i, kBars, 8, named);
            textAdd(named, "}");
            parsed = jsonParse(named.items, named.count, &arena);
            named.release();
            if (!parsed) std::abort();
        }
    }
    list.release();
    song.destroy();
    doc.destroy();
    arena.destroy();
    args.release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ProjectExtras extras;
    extras.init(nullptr);
    if (!extras.setEntry(kIndex, data, size)) std::abort();
    Array<ReferenceEntry> first, second, third;
    first.init(nullptr);
    second.init(nullptr);
    third.init(nullptr);
    // Whatever was read survives a write; after one write (tempos rounded to
    // what the index prints) a record reads back byte for byte.
    readAndWrite(&extras, &first);
    readAndWrite(&extras, &second);
    readAndWrite(&extras, &third);
    if (first.count != second.count || second.count != third.count) std::abort();
    if (third.count && std::memcmp(second.items, third.items, u64(third.count) * sizeof(ReferenceEntry)) != 0)
        std::abort();
    ReferenceEntry found;
    char error[300];
    const char* probe = first.count ? first[first.count - 1].name : "x";
    referenceFind(extras, probe, &found, error, sizeof error);
    referenceFind(extras, nullptr, &found, error, sizeof error);
    Array<char> line;
    line.init(nullptr);
    referenceOutlineLine(extras, &line);
    line.release();
    addAsAFile(&extras, data, size);
    readReferences(&extras, data, size);
    first.release();
    second.release();
    third.release();
    extras.destroy();
    return 0;
}
