/*
 * Keeps a song's references: files stored as entries of the song's extras and listed in a JSON
 * index among those same extras. Adding tells the kind, checks the size, tries the import, stores
 * the bytes and rewrites the index. Each lookup parses the index anew, so the extras hold the only
 * lasting list. Opening runs stored bytes through the matching importer into a Document that the
 * caller gives back to referenceClose. A process-wide folder list decides which paths an app may
 * attach from; referenceAdd doesn't consult it, so whoever reads the file asks
 * referencePathAllowed first.
 */
#include "core/agent/references/References.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "core/base/Arena.h"
#include "core/base/Files.h"
#include "core/base/Text.h"
#include "core/base/TextScan.h"
#include "core/io/Json.h"
#include "core/io/import/GuitarPro.h"
#include "core/io/import/MidiImport.h"
#include "core/io/import/MusicXml.h"
#include "core/model/TempoMap.h"

namespace vx {

// The index sits beside the files it lists. No reference can take its name, because validEntry
// wants an id such as "r1" right after the folder.
const char* const kIndex = "references/index.json";

namespace {

// The kinds: the word the index stores and the name people read.
struct KindRow {
    u8 kind;
    // Saved in songs and compared exactly by readIndex, so changing a word makes indexes already
    // written lose their kind. `display` can change freely.
    const char* word;
    const char* display;
};
constexpr KindRow kKinds[] = {
    {kReferenceMidi, "midi", "MIDI"},
    {kReferenceMusicXml, "musicxml", "MusicXML"},
    {kReferenceGuitarPro, "guitarpro", "Guitar Pro"},
    {kReferenceAudio, "audio", "a recording"},
};
// A word's place is its hearing value: writeIndex indexes by it and readIndex stores the place
// found. "auto" has to stay first, as a zeroed entry means it.
constexpr const char* kHearingWords[] = {"auto", "voice", "played"};

// Null for a kind with no row; both referenceKindName and writeIndex have a fallback for that.
const KindRow* kindRow(u8 kind) {
    for (const KindRow& row : kKinds)
        if (row.kind == kind) return &row;
    return nullptr;
}

// `a` is given by length, so a name can be compared without its extension and without copying it.
// Only A to Z are folded; bytes of accented letters must match exactly.
bool asciiEqualNoCase(const char* a, u64 aLength, const char* b) {
    u64 bLength = std::strlen(b);
    if (aLength != bLength) return false;
    for (u64 i = 0; i < aLength; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// "r1 "song.mid", r2 "take.wav"": items only while they fit with room to spare.
void appendList(const Array<ReferenceEntry>& list, char* error, unsigned errorSize) {
    for (u32 i = 0; i < list.count; ++i) {
        u64 used = std::strlen(error);
        if (used + 140 >= errorSize) break;
        std::snprintf(error + used, errorSize - used, "%s%s \"%s\"", i ? ", " : "", list[i].id, list[i].name);
    }
}

// "r1" to "r999": ids become entry names, so nothing else is taken from a
// file's index.
bool validId(const char* id) {
    // The first digit can't be 0, so a number has one spelling: "r7" passes, "r07" and "r0" don't.
    // "r1000" has four digits and fails the length test.
    if (id[0] != 'r' || id[1] < '1' || id[1] > '9') return false;
    u32 digits = 1;
    while (id[1 + digits] >= '0' && id[1 + digits] <= '9') ++digits;
    return digits <= 3 && id[1 + digits] == '\0';
}

bool alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "references/<id>.<letters and digits>": an entry that stays inside the
// references folder whatever the file said.
bool validEntry(const char* entry, const char* id) {
    const char* prefix = "references/";
    u64 prefixLength = std::strlen(prefix);
    u64 idLength = std::strlen(id);
    if (std::strncmp(entry, prefix, prefixLength) != 0) return false;
    const char* at = entry + prefixLength;
    // The dot right after the id keeps ids apart: for "r1", "references/r12.mid" has a 2 where the
    // dot must be.
    if (std::strncmp(at, id, idLength) != 0 || at[idLength] != '.') return false;
    at += idLength + 1;
    if (!*at) return false;
    // A second dot or a slash fails here, so neither a path leading elsewhere nor a recording's
    // "r1.heard.mid" passes as the reference's own file.
    for (; *at; ++at)
        if (!alnum(*at)) return false;
    return true;
}

}  // namespace

const char* referenceKindName(u8 kind) {
    const KindRow* row = kindRow(kind);
    return row ? row->display : "a file";
}

const StashedEntry* stashed(const ProjectExtras& extras, const char* name) { return extras.entry(name); }

void unstash(ProjectExtras* extras, const char* name) { extras->removeEntry(name); }

// Fills a list the caller has initialised and must release. A missing or unreadable index gives an
// empty list, not an error, and a bad item is skipped while the others are kept.
void readIndex(const ProjectExtras& extras, Array<ReferenceEntry>* out) {
    out->clear();
    const StashedEntry* index = stashed(extras, kIndex);
    if (!index || !index->bytes) return;
    Arena arena;
    // The parsed tree lives in this arena, so everything an entry needs is copied into its own
    // fixed fields before the arena is destroyed.
    arena.init(extras.allocator, 8192);
    JsonValue* root = jsonParse(static_cast<const char*>(index->bytes), index->size, &arena);
    JsonValue* list = root ? root->get("references") : nullptr;
    if (list && list->kind == kJsonArray) {
        Array<char> heard;
        heard.init(extras.allocator);
        for (JsonValue* item = list->child; item; item = item->next) {
            if (item->kind != kJsonObject) continue;
            ReferenceEntry entry;
            std::memset(&entry, 0, sizeof entry);
            copyCut(entry.id, sizeof entry.id, item->str("id", ""));
            copyCut(entry.name, sizeof entry.name, item->str("name", ""));
            copyCut(entry.entry, sizeof entry.entry, item->str("entry", ""));
            const char* kind = item->str("kind", "");
            for (const KindRow& row : kKinds)
                if (std::strcmp(kind, row.word) == 0) entry.kind = row.kind;
            const char* hearing = item->str("hearing", "auto");
            // Starts at 1 because the zeroed entry already says "auto"; a missing or unknown word
            // stays that way.
            for (u8 h = 1; h < 3; ++h)
                if (std::strcmp(hearing, kHearingWords[h]) == 0) entry.hearing = h;
            entry.numerator = u8(item->integer("numerator", 0));
            entry.denominator = u8(item->integer("denominator", 0));
            entry.tempo = item->num("tempo", 0);
            entry.bytes = u64(item->integer("bytes", 0));
            entry.added = item->integer("added", 0);
            JsonValue* summary = item->get("heard");
            if (summary && summary->kind == kJsonObject) {
                heard.clear();
                jsonValueText(heard, summary);
                // The index writes this text back as it is, so a summary cut to
                // the field would no longer parse and take every reference of
                // the index with it: one too long is dropped instead.
                if (heard.count < sizeof entry.heard) copyCut(entry.heard, sizeof entry.heard, textCStr(heard));
            }
            // The index may come from any song file, so its names are checked before use. An entry
            // refused here is absent from the list, and the next writeIndex leaves it out of the
            // index too.
            if (validId(entry.id) && validEntry(entry.entry, entry.id) && entry.kind != kReferenceNone) out->push(entry);
        }
        heard.release();
    }
    arena.destroy();
}

// Replaces the whole index with `list`, so a caller changes one reference by reading all, editing
// the list and writing it back. An empty list removes the index entry, which readIndex takes as no
// references.
bool writeIndex(ProjectExtras* extras, const Array<ReferenceEntry>& list) {
    if (list.count == 0) {
        unstash(extras, kIndex);
        return true;
    }
    Array<char> text;
    text.init(extras->allocator);
    textAdd(text, "{\"format\":\"kivo-references/1\",\"references\":[");
    for (u32 i = 0; i < list.count; ++i) {
        const ReferenceEntry& entry = list[i];
        const KindRow* kind = kindRow(entry.kind);
        textAdd(text, i ? ",\n{\"id\":" : "\n{\"id\":");
        jsonQuote(text, entry.id);
        textAdd(text, ",\"name\":");
        jsonQuote(text, entry.name);
        textAdd(text, ",\"entry\":");
        jsonQuote(text, entry.entry);
        // `tempo` must be finite: %g would write inf or nan, which JSON doesn't have, and the next
        // read would lose the index. referenceAdd stores 0 for such a tempo.
        textAddf(text,
                 ",\"kind\":\"%s\",\"hearing\":\"%s\",\"numerator\":%u,\"denominator\":%u,\"tempo\":%g,"
                 "\"bytes\":%llu,\"added\":%lld",
                 kind ? kind->word : "", kHearingWords[entry.hearing < 3 ? entry.hearing : 0], entry.numerator,
                 entry.denominator, entry.tempo, (unsigned long long)entry.bytes, (long long)entry.added);
        if (entry.heard[0]) {
            textAdd(text, ",\"heard\":");
            // This is already JSON text and goes in unquoted, so it must be one complete object.
            // readIndex accepts only an object here and turns it back into text.
            textAddBytes(text, entry.heard, strnlen(entry.heard, sizeof entry.heard));
        }
        textAdd(text, "}");
    }
    textAdd(text, "\n]}\n");
    bool stored = extras->setEntry(kIndex, text.items, text.count);
    text.release();
    return stored;
}

// With no `what`, a single reference is the answer, but several are an error that lists them, so
// the choice is never made silently. `error` ends up empty when one is found.
bool referenceFind(const ProjectExtras& extras, const char* what, ReferenceEntry* out, char* error,
                   unsigned errorSize) {
    Array<ReferenceEntry> list;
    list.init(extras.allocator);
    readIndex(extras, &list);
    bool found = false;
    if (errorSize) error[0] = 0;
    if (list.count == 0) {
        std::snprintf(error, errorSize,
                      "the song has no reference: the person attaches one (File \u203a Add Reference\u2026), or an "
                      "AI app with add_reference {\"path\": a MIDI, MusicXML, Guitar Pro file or a recording}");
    } else if (!what || !what[0]) {
        if (list.count == 1) {
            *out = list[0];
            found = true;
        } else {
            std::snprintf(error, errorSize, "the song has %u references: say which (", list.count);
            appendList(list, error, errorSize);
            u64 used = std::strlen(error);
            std::snprintf(error + used, errorSize - used, ")");
        }
    } else {
        // Ids and names count alike, and the loop runs on after a match, so the last one wins:
        // with two files named "song.mid" as r1 and r2, "song.mid" gives r2 and only "r1" reaches
        // the first.
        for (u32 i = 0; i < list.count; ++i) {
            if (std::strcmp(list[i].id, what) == 0 || std::strcmp(list[i].name, what) == 0) {
                *out = list[i];
                found = true;
            }
        }
        // Only when nothing matched exactly: the name without its extension,
        // ignoring ASCII case; the last match wins here too.
        if (!found) {
            // list.count stands for no match, since it is one past the last index.
            u32 last = list.count;
            for (u32 i = 0; i < list.count; ++i) {
                const char* name = list[i].name;
                // Only the last dot ends the name: "Take.One.wav" answers to "take.one" but not to
                // "take". A name without a dot is compared whole, so here too case is ignored.
                const char* dot = std::strrchr(name, '.');
                if (asciiEqualNoCase(name, dot ? u64(dot - name) : std::strlen(name), what)) last = i;
            }
            if (last < list.count) {
                *out = list[last];
                found = true;
            }
        }
        if (!found) {
            std::snprintf(error, errorSize, "no reference \"%s\": the song has ", what);
            appendList(list, error, errorSize);
        }
    }
    list.release();
    return found;
}

// Appends one line, and nothing at all when the song has no references, so the outline gets no
// empty heading.
void referenceOutlineLine(const ProjectExtras& extras, Array<char>* out) {
    Array<ReferenceEntry> list;
    list.init(extras.allocator);
    readIndex(extras, &list);
    if (list.count) {
        textAdd(*out, "references");
        for (const ReferenceEntry& entry : list)
            textAddf(*out, " %s \"%s\" (%s)", entry.id, entry.name, referenceKindName(entry.kind));
        textAdd(*out, " \u00b7 read_reference reads one (tempo, key, harmony, melody, rhythm, form)\n");
    }
    list.release();
}

// --- Adding ---

namespace {

constexpr u64 kMiB = 1048576;
constexpr u64 kSymbolicLimit = 8 * kMiB;
constexpr u64 kRecordingLimit = 40 * kMiB;

// The endings that tell a kind, tried table by table in this order. A null
// `stored` keeps the ending without its dot.
struct SuffixTable {
    u8 kind;
    const char* stored;
    // The longest row has 12 endings; the unused slots are null and referenceSniff skips them.
    const char* suffixes[13];
};
constexpr SuffixTable kSuffixes[] = {
    {kReferenceMidi, "mid", {".mid", ".midi", ".kar", ".smf"}},
    {kReferenceMusicXml, nullptr, {".musicxml", ".xml", ".mxl"}},
    {kReferenceGuitarPro, nullptr, {".gp", ".gp3", ".gp4", ".gp5", ".gpx"}},
    {kReferenceAudio,
     nullptr,
     {".wav", ".wave", ".flac", ".aif", ".aiff", ".aifc", ".m4a", ".mp4", ".mp3", ".caf", ".aac", ".ogg"}},
};

// The first bytes that tell a kind when the name doesn't, in this order.
struct Magic {
    const char* bytes;
    u32 at;
    // magicAt checks the size against this alone before it reads, so it must reach past every byte
    // compared: "RIFF" asks for 12 because "WAVE" is read at 8 to 11, and "ftyp" for 8 as it
    // starts at 4.
    u32 atLeast;  // the file's size at least this
    u8 kind;
    const char* stored;
};
constexpr Magic kMagics[] = {
    {"MThd", 0, 4, kReferenceMidi, "mid"},
    {"RIFF", 0, 12, kReferenceAudio, "wav"},  // with "WAVE" at 8, checked below
    {"fLaC", 0, 4, kReferenceAudio, "flac"},
    {"FORM", 0, 4, kReferenceAudio, "aiff"},
    {"caff", 0, 4, kReferenceAudio, "caf"},
    {"ID3", 0, 3, kReferenceAudio, "mp3"},
    {"ftyp", 4, 8, kReferenceAudio, "m4a"},
    {"<?xml", 0, 5, kReferenceMusicXml, "musicxml"},
    {"<score-partwise", 0, 15, kReferenceMusicXml, "musicxml"},
    {"BCFZ", 0, 4, kReferenceGuitarPro, "gpx"},
    {"BCFS", 0, 4, kReferenceGuitarPro, "gpx"},
    {"FICHIER GUITAR PRO", 1, 21, kReferenceGuitarPro, "gp5"},
};

bool endsWithNoCase(const char* name, u64 length, const char* suffix) {
    u64 n = std::strlen(suffix);
    if (n > length) return false;
    const char* tail = name + length - n;
    for (u64 i = 0; i < n; ++i)
        if ((u8(tail[i]) & ~0x20u) != (u8(suffix[i]) & ~0x20u)) return false;
    return true;
}

bool magicAt(const u8* bytes, u64 size, const Magic& m) {
    if (size < m.atLeast) return false;
    u64 n = std::strlen(m.bytes);
    if (std::memcmp(bytes + m.at, m.bytes, n) != 0) return false;
    // A RIFF file is a recording only when it is a WAVE one.
    return std::strcmp(m.bytes, "RIFF") != 0 || std::memcmp(bytes + 8, "WAVE", 4) == 0;
}

// Sets the reason and returns false, so a failing check in referenceAdd can leave in one statement
// once its message is written. `code` may be null.
bool refused(u8* code, u8 value) {
    if (code) *code = value;
    return false;
}

}  // namespace

// The name decides before the content: a file called "song.mid" is MIDI whatever it holds, and it
// is the import that finds out otherwise. The bytes count only when no ending matches, and may be
// null. `extension` comes back empty when no kind is found.
u8 referenceSniff(const char* name, const void* bytes, u64 size, char* extension, unsigned extensionSize) {
    if (!name) name = "";
    u64 length = std::strlen(name);
    for (const SuffixTable& table : kSuffixes) {
        for (const char* suffix : table.suffixes) {
            if (!suffix || !endsWithNoCase(name, length, suffix)) continue;
            // "song.kar" is stored as "mid", while "Tune.GP5" keeps its own ending and is lowered
            // to "gp5". What is written must be letters and digits only, because referenceAdd
            // builds the entry name from it and validEntry drops others on the next read.
            copyCut(extension, extensionSize, table.stored ? table.stored : suffix + 1);
            if (!table.stored) lowerAsciiText(extension);
            return table.kind;
        }
    }
    const u8* first = static_cast<const u8*>(bytes);
    if (first) {
        for (const Magic& m : kMagics) {
            if (!magicAt(first, size, m)) continue;
            copyCut(extension, extensionSize, m.stored);
            return m.kind;
        }
        // An MPEG audio frame's sync: eleven bits set.
        if (size >= 2 && first[0] == 0xFF && first[1] >= 0xE0) {
            copyCut(extension, extensionSize, "mp3");
            return kReferenceAudio;
        }
    }
    if (extensionSize) extension[0] = '\0';
    return kReferenceNone;
}

u64 referenceLimit(u8 kind) {
    // Relies on the kinds from MIDI to Guitar Pro being next to each other in the enum; a kind
    // outside that range gets the recording limit.
    return kind >= kReferenceMidi && kind <= kReferenceGuitarPro ? kSymbolicLimit : kRecordingLimit;
}

bool referenceTooLarge(const char* name, u8 kind, u64 size, char* error, unsigned errorSize) {
    u64 limit = referenceLimit(kind);
    // A file of exactly the limit is accepted: 8388608 bytes for MIDI. The message counts in the
    // same unit, so 10485760 bytes is shown as 10.0 MB.
    if (size <= limit) return false;
    std::snprintf(error, errorSize, "\"%s\" is %.1f MB: a reference is %llu MB at most (it's kept inside the song's file)",
                  name, double(size) / double(kMiB), (unsigned long long)(limit / kMiB));
    return true;
}

// The caller initialises `into` and destroys it on failure as well as on success. `error` is
// written only on failure.
bool importSymbolic(u8 kind, const void* bytes, u64 size, Document* into, char* error, unsigned errorSize,
                    u32* tracksLeftOut) {
    // 0 is success, so a kind with no importer, such as a recording, fails without reading a byte.
    int result = -1;
    u32 leftOut = 0;
    if (kind == kReferenceGuitarPro) {
        GuitarProReport report;
        std::memset(&report, 0, sizeof report);
        result = importGuitarPro(bytes, size, *into, &report);
    } else if (kind == kReferenceMusicXml) {
        MusicXmlReport report;
        std::memset(&report, 0, sizeof report);
        result = importMusicXml(bytes, size, *into, &report);
    } else if (kind == kReferenceMidi) {
        MidiImportReport report;
        std::memset(&report, 0, sizeof report);
        result = importMidi(bytes, size, *into, &report);
        leftOut = report.tracksLeftOut;
    }
    // Only the MIDI importer's report is asked for this; the other kinds, and a failed import,
    // give 0.
    if (tracksLeftOut) *tracksLeftOut = result == 0 ? leftOut : 0;
    if (result == 0) return true;
    std::snprintf(error, errorSize, "it doesn't read as %s (damaged, or another kind of file)",
                  referenceKindName(kind));
    return false;
}

bool referenceAdd(ProjectExtras* extras, const char* name, const void* bytes, u64 size, u8 hearing, u8 numerator,
                  u8 denominator, double tempo, i64 added, ReferenceEntry* out, char* error, unsigned errorSize,
                  u8* code) {
    // Stands for the failures that set no code of their own: no extras, a bad meter and no memory.
    // Later checks overwrite it.
    if (code) *code = kReferenceOtherFailure;
    if (errorSize) error[0] = '\0';
    if (!extras) {
        std::snprintf(error, errorSize, "this song can't keep references (it isn't stored)");
        return false;
    }
    const char* shown = name ? name : "";
    char extension[16];
    u8 kind = referenceSniff(shown, bytes, bytes ? size : 0, extension, sizeof extension);
    if (kind == kReferenceNone) {
        std::snprintf(error, errorSize,
                      "\"%s\" isn't a kind of reference Kivo reads: a MIDI file, MusicXML (.musicxml, .xml, .mxl), "
                      "Guitar Pro (.gp, .gp3-5, .gpx), or a recording (WAV, AIFF, CAF, FLAC, Ogg or "
                      "MP3)",
                      shown);
        return refused(code, kReferenceUnknownKind);
    }
    // Comes before the trial import, so a file over the limit is never parsed.
    if (referenceTooLarge(shown, kind, size, error, errorSize)) return refused(code, kReferenceTooLarge);
    // An empty "x.mid" gets here because its name told the kind; an empty "x" was already refused
    // as an unknown kind.
    if (size == 0 || !bytes) {
        std::snprintf(error, errorSize, "\"%s\" is empty", shown);
        return refused(code, kReferenceEmpty);
    }
    // The song made here is thrown away: the import only proves that the file can be opened later.
    // Recordings skip it, as importSymbolic has no reader for them.
    if (kind != kReferenceAudio) {
        Document imported;
        imported.init(extras->allocator);
        bool imports = importSymbolic(kind, bytes, size, &imported, error, errorSize);
        imported.destroy();
        if (!imports) return refused(code, kReferenceNotImported);
    }
    // A numerator of 0 means no meter was given; the denominator is then ignored and stored as 0.
    if (numerator && (denominator == 0 || !MeterMap::isValid(numerator, denominator))) {
        std::snprintf(error, errorSize, "meter: \"%u/%u\" isn't a meter (\"4/4\", \"3/4\", \"6/8\")", numerator,
                      denominator);
        return false;
    }
    Array<ReferenceEntry> list;
    list.init(extras->allocator);
    readIndex(*extras, &list);
    if (list.count >= kMaxReferences) {
        std::snprintf(error, errorSize, "the song keeps %u references at most: the person removes one first",
                      kMaxReferences);
        list.release();
        return refused(code, kReferenceFull);
    }
    ReferenceEntry entry;
    std::memset(&entry, 0, sizeof entry);
    // Takes the lowest free number, so with r1 and r3 kept the new one is r2. An id can therefore
    // return after its reference was removed.
    for (u32 n = 1; !entry.id[0]; ++n) {
        char id[sizeof entry.id];
        std::snprintf(id, sizeof id, "r%u", n);
        bool taken = false;
        for (const ReferenceEntry& kept : list) taken = taken || std::strcmp(kept.id, id) == 0;
        if (!taken) copyCut(entry.id, sizeof entry.id, id);
    }
    const char* base = name ? name : "reference";
    // Keeps what follows the last separator of either style, so a full path is not shown or saved:
    // "C:\Music\take.wav" becomes "take.wav".
    for (const char* c = base; *c; ++c)
        if (*c == '/' || *c == '\\') base = c + 1;
    copyCut(entry.name, sizeof entry.name, base);
    std::snprintf(entry.entry, sizeof entry.entry, "references/%s.%s", entry.id, extension);
    entry.kind = kind;
    entry.hearing = hearing < 3 ? hearing : u8(kHearAuto);
    entry.numerator = numerator;
    entry.denominator = numerator ? denominator : 0;
    // 0 stands for no tempo given; negative, infinite and NaN values become that too.
    entry.tempo = std::isfinite(tempo) && tempo > 0 ? tempo : 0;
    entry.bytes = size;
    entry.added = added ? added : i64(std::time(nullptr));
    // The bytes go in before the index names them, and come out again if the index can't be
    // written, so a failure leaves no stored file that nothing lists.
    bool kept = extras->setEntry(entry.entry, bytes, size);
    if (kept) {
        list.push(entry);
        kept = writeIndex(extras, list);
        if (!kept) unstash(extras, entry.entry);
    }
    list.release();
    if (!kept) {
        std::snprintf(error, errorSize, "the song couldn't keep it (out of memory)");
        return false;
    }
    if (out) *out = entry;
    if (code) *code = kReferenceKept;
    return true;
}

// --- Opening ---

bool referenceOpenEntry(const ProjectExtras& extras, u8 kind, const StashedEntry& bytes, ReferenceSong* out,
                        char* error, unsigned errorSize) {
    // The allocator is resolved once and kept in `out`, because referenceClose must free the block
    // with the one that gave it.
    Allocator* alloc = orDefault(extras.allocator);
    void* block = allocBytes(alloc, sizeof(Document), alignof(Document));
    if (!block) {
        std::snprintf(error, errorSize, "there's no memory to open it");
        return false;
    }
    Document* song = new (block) Document();
    song->init(alloc);
    if (!importSymbolic(kind, bytes.bytes, bytes.size, song, error, errorSize, &out->tracksLeftOut)) {
        // Three steps undo three: destroy() answers init(), the explicit destructor answers the
        // placement new, and freeBytes returns the block. `out->song` is not set on this path.
        song->destroy();
        song->~Document();
        freeBytes(alloc, block, sizeof(Document));
        return false;
    }
    out->song = song;
    out->allocator = alloc;
    return true;
}

bool referenceOpen(const ProjectExtras& extras, const ReferenceEntry& ref, ReferenceSong* out, char* error,
                   unsigned errorSize) {
    // Whatever `out` held is forgotten, not freed, so a song opened earlier must be closed first.
    // After a failure `song` is null and referenceClose does nothing.
    std::memset(out, 0, sizeof *out);
    if (errorSize) error[0] = '\0';
    if (ref.kind != kReferenceAudio) {
        const StashedEntry* bytes = stashed(extras, ref.entry);
        if (!bytes) {
            std::snprintf(error, errorSize, "reference %s's file is missing from the song", ref.id);
            return false;
        }
        return referenceOpenEntry(extras, ref.kind, *bytes, out, error, errorSize);
    }
    char heardName[64];
    std::snprintf(heardName, sizeof heardName, "references/%s.heard.mid", ref.id);
    // Both the summary and the MIDI file must be there. A new recording starts with an empty
    // summary, so a heard file left under a reused id is not taken for its own.
    const StashedEntry* heard = ref.heard[0] ? stashed(extras, heardName) : nullptr;
    if (!heard) {
        std::snprintf(error, errorSize, "reference %s is a recording not heard yet", ref.id);
        return false;
    }
    // A recording is opened through the notes heard in it, hence the MIDI kind here although
    // ref.kind is audio.
    return referenceOpenEntry(extras, kReferenceMidi, *heard, out, error, errorSize);
}

// Can be called twice or on a failed open, since `song` is set to null after freeing.
void referenceClose(ReferenceSong* opened) {
    if (!opened || !opened->song) return;
    opened->song->destroy();
    opened->song->~Document();
    freeBytes(opened->allocator, opened->song, sizeof(Document));
    opened->song = nullptr;
}

// --- Folders an AI app may attach from ---

namespace {

constexpr u32 kMaxFolders = 16;
constexpr u32 kPathBytes = 1024;
// Process-wide and filled by referenceAllowFolder; entries from gFolderCount on are stale and not
// read.
char gFolders[kMaxFolders][kPathBytes];
u32 gFolderCount = 0;
constexpr const char* kKnown[] = {"Desktop", "Documents", "Downloads", "Music"};

// Spells out the folders in kKnown for people, so the two change together.
constexpr const char* kRule =
    "an AI app may attach a file from the song's own folder, Kivo's library, the person's Desktop, Documents, "
    "Downloads or Music folder, or a folder they named for it (kivo-mcp --references DIR), never inside a hidden "
    "folder; Kivo never fetches a reference from the web. The person can attach any file themselves with File "
    "\u203a Add Reference\u2026";

}  // namespace

void referenceAllowFolder(const char* path) {
    // Returns without a word when the table is full: a seventeenth folder is ignored.
    if (!path || !path[0] || gFolderCount >= kMaxFolders) return;
    char canonical[kPathBytes];
    if (!canonicalPath(path, canonical, sizeof canonical)) {
        if (std::strlen(path) >= kPathBytes) return;  // could never match a canonical path anyway
        // A folder that can't be made canonical is kept as given. The length test just above is
        // what lets it fit the buffer.
        std::strcpy(canonical, path);
    }
    for (u32 i = 0; i < gFolderCount; ++i)
        if (std::strcmp(gFolders[i], canonical) == 0) return;
    std::strcpy(gFolders[gFolderCount], canonical);
    ++gFolderCount;
}

void referenceClearFolders() { gFolderCount = 0; }

// A comparison of text only, so both paths must be in canonical form. Trailing separators of the
// folder are ignored, and the next character of the path must be one: "/u/Music" holds
// "/u/Music/a.mid" but not "/u/Music2/a.mid".
bool inside(const char* path, const char* folder) {
    u64 length = std::strlen(folder);
    if (length == 0) return false;
    while (length > 1 && (folder[length - 1] == '/' || folder[length - 1] == '\\')) --length;
    return std::strncmp(path, folder, length) == 0 && (path[length] == '/' || path[length] == '\\');
}

bool referencePathAllowed(const char* path, const char* songFolder, char* error, unsigned errorSize) {
    if (!path || !path[0]) {
        std::snprintf(error, errorSize, "path: the file's full path on this computer");
        return false;
    }
    // Tested before the disk is looked at, so a web address gets its own explanation and not
    // "there's no file".
    if (std::strstr(path, "://")) {
        std::snprintf(error, errorSize,
                      "\"%s\" is a web address: Kivo never fetches references from the web (the person downloads "
                      "a file they have the right to use, then attaches it). %s",
                      path, kRule);
        return false;
    }
    char file[kPathBytes];
    if (!canonicalPath(path, file, sizeof file) || !fileExists(file)) {
        std::snprintf(error, errorSize, "there's no file at \"%s\" (a full path, as the person's computer has it)",
                      path);
        return false;
    }
    // The person's usual folders, then the song's own: the first that holds the
    // file is where the hidden-folder check starts.
    char folder[kPathBytes];
    bool held = false;
    const char* home = std::getenv("HOME");
    // `folder` is overwritten by each try, so the loop stops once one holds the file, leaving that
    // folder for the hidden check. The order matters: for a song kept in "/u/Music/.x", Music is
    // found first and ".x" then counts as hidden.
    for (const char* known : kKnown) {
        if (held || !home || !home[0]) break;
        char candidate[kPathBytes];
        int n = std::snprintf(candidate, sizeof candidate, "%s/%s", home, known);
        // A candidate cut to the buffer would name another folder, so it is passed over.
        if (n < 0 || u32(n) >= sizeof candidate) continue;
        if (canonicalPath(candidate, folder, sizeof folder) && inside(file, folder)) held = true;
    }
    if (!held && songFolder && songFolder[0] && canonicalPath(songFolder, folder, sizeof folder) &&
        inside(file, folder))
        held = true;
    for (u32 i = 0; !held && i < gFolderCount; ++i) {
        if (inside(file, gFolders[i])) {
            std::strcpy(folder, gFolders[i]);
            held = true;
        }
    }
    if (!held) {
        std::snprintf(error, errorSize, "\"%s\" isn't in a folder an AI app may attach from: %s", path, kRule);
        return false;
    }
    // Past the folder that holds it, no part of the path may be hidden (this
    // also refuses a hidden file's own name).
    u64 start = std::strlen(folder);
    while (start > 1 && (folder[start - 1] == '/' || folder[start - 1] == '\\')) --start;
    // Starts at the separator after the folder: with "/u/Music" that is index 8, and
    // "/u/Music/.old/a.mid" is refused there. Hidden parts of the holding folder's own path are
    // not looked at, so a song folder below a hidden one still works.
    for (const char* p = file + start; *p; ++p) {
        if ((*p == '/' || *p == '\\') && p[1] == '.') {
            std::snprintf(error, errorSize, "\"%s\" is inside a hidden folder: %s", path, kRule);
            return false;
        }
    }
    return true;
}

}  // namespace vx
