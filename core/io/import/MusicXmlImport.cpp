// The MusicXML import entry: getting the score text out of plain, UTF-16 or
// compressed files, deciding what kind of file it is, the fretting pass for
// guitar notes the score did not finger, and the hand-over to the builder.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/base/Arena.h"
#include "core/base/TextScan.h"
#include "core/base/Utf8.h"
#include "core/edit/Fretting.h"
#include "core/io/Archive.h"
#include "core/io/import/ImportMemory.h"
#include "core/io/import/MusicXmlReader.h"
#include "core/io/import/ScoreBuild.h"
#include "core/model/Document.h"

namespace vx {

namespace {

constexpr u64 kTreeBlock = 1048576;
constexpr u64 kContainerBlock = 16384;
// The container manifest names a file or two; a manifest of more than this is
// no manifest, and is not read any further.
constexpr u64 kContainerMaxNodes = 4096;
constexpr u64 kContainerMaxBytes = u64(256) << 10;

bool endsWith(const char* name, u64 n, const char* ext, u64 minimum) {
    u64 e = std::strlen(ext);
    return n >= minimum && std::memcmp(name + n - e, ext, e) == 0;
}

enum class Found { kPath, kNone, kDamaged };

// The score's path inside an archive: named by the container's first rootfile
// that is MusicXML (or says nothing of its type), else the first XML entry
// outside META-INF. kNone when there is none; kDamaged for a manifest whose
// tree goes past what a manifest may take.
Found scorePath(ArchiveReader& zip, Allocator* alloc, char* path, u32 capacity) {
    path[0] = 0;
    i32 manifest = zip.find("META-INF/container.xml");
    if (manifest >= 0) {
        Array<u8> bytes;
        bytes.init(alloc);
        if (zip.extractInto(u32(manifest), &bytes)) {
            Arena arena;
            arena.init(alloc, kContainerBlock);
            XmlLimits limits = {};
            limits.maxNodes = kContainerMaxNodes;
            limits.maxBytes = kContainerMaxBytes;
            const XmlNode* root = xmlParse(reinterpret_cast<const char*>(bytes.items), bytes.count, &arena, &limits);
            if (limits.exceeded) {
                arena.destroy();
                bytes.release();
                return Found::kDamaged;
            }
            const XmlNode* files = root ? root->child("rootfiles") : nullptr;
            for (const XmlNode* f = files ? files->firstChild : nullptr; f && !path[0]; f = f->nextSibling) {
                if (std::strcmp(f->name, "rootfile") != 0) continue;
                const char* type = f->attr("media-type", "");
                if (type[0] && !std::strstr(type, "musicxml")) continue;
                mxl::copyText(path, capacity, f->attr("full-path", nullptr));
            }
            arena.destroy();
        }
        bytes.release();
        if (path[0]) return Found::kPath;
    }
    char name[512];
    for (u32 i = 0; i < zip.count(); ++i) {
        if (!zip.entryName(i, name, sizeof name)) continue;
        u64 n = std::strlen(name);
        if (std::strncmp(name, "META-INF", 8) == 0) continue;
        if (endsWith(name, n, ".xml", 5) || endsWith(name, n, ".musicxml", 10)) {
            std::memcpy(path, name, n + 1);
            return Found::kPath;
        }
    }
    return Found::kNone;
}

// Whether the XML declaration names Windows-1252 (the other 8-bit scores are
// read as Latin-1).
bool declaresWindows1252(const char* text, u64 size) {
    u64 n = std::min<u64>(size, 256);
    if (n < 5 || std::memcmp(text, "<?xml", 5) != 0) return false;
    const char* close = static_cast<const char*>(std::memchr(text, '>', n));
    u64 end = close ? u64(close - text) : n;
    const char* name = "windows-1252";
    for (u64 i = 0; i + 12 <= end; ++i) {
        u64 k = 0;
        while (k < 12 && lowerAscii(text[i + k]) == name[k]) ++k;
        if (k == 12) return true;
    }
    return false;
}

// UTF-16 text after its byte-order mark, as UTF-8; a lone surrogate keeps its
// own value so nothing of the text is lost silently.
void fromUtf16(const u8* bytes, u64 size, bool bigEndian, Array<char>& out) {
    out.clear();
    if (size < 4) return;
    out.reserve(size + size / 2);
    auto unit = [&](u64 at) -> u32 {
        return bigEndian ? (u32(bytes[at]) << 8 | bytes[at + 1]) : (u32(bytes[at + 1]) << 8 | bytes[at]);
    };
    for (u64 at = 2; at + 1 < size; at += 2) {
        u32 u = unit(at);
        if (u >= 0xD800 && u <= 0xDBFF && at + 3 < size) {
            u32 low = unit(at + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                putUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                at += 2;
                continue;
            }
        }
        putUtf8(out, u);
    }
}

struct Pending {
    i64 tick;
    u32 note;
    u8 pitch;
};

// Strings and frets for the notes of fretted tracks the score did not finger.
void fretPass(mxl::Reader& r, Array<u8>& leftOut, Allocator* alloc) {
    GpSong& song = *r.song;
    Array<Pending> pending;
    pending.init(alloc);
    Array<FretInput> in;
    in.init(alloc);
    Array<FretChoice> out;
    out.init(alloc);
    Array<u8> kept;
    kept.init(alloc);
    for (u32 t = 0; t < song.tracks.count; ++t) {
        const GpTrack& gt = song.tracks[t];
        if (gt.drums || gt.keys || gt.stringCount == 0) continue;
        pending.clear();
        for (u32 i = 0; i < song.notes.count; ++i) {
            const GpNote& n = song.notes[i];
            if (n.track != t || n.string != mxl::kPendingString) continue;
            f64 at = (n.bar < song.barStarts.count ? song.barStarts[n.bar] : 0) + n.position;
            pending.push(Pending{i64(std::floor(at + 0.5)), i, n.fret});
        }
        if (!pending.count) continue;
        std::sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) {
            if (a.tick != b.tick) return a.tick < b.tick;
            if (a.pitch != b.pitch) return a.pitch < b.pitch;
            return a.note < b.note;
        });
        in.clear();
        for (const Pending& p : pending) {
            FretInput f;
            std::memset(&f, 0, sizeof f);
            f.tick = p.tick;
            f.pitch = p.pitch;
            in.push(f);
        }
        out.clear();
        out.pushZeroed(pending.count);
        kept.clear();
        kept.pushZeroed(pending.count);
        FretOptions options;
        std::memset(&options, 0, sizeof options);
        options.strings = gt.stringCount;
        std::memcpy(options.openPitch, gt.tuning, sizeof options.openPitch);
        options.capo = gt.capo;
        options.highestFret = gt.maxFret;
        fretPassage(options, in.items, in.count, out.items, kept.items, &r.report->notesMoved, alloc);
        for (u32 k = 0; k < pending.count; ++k) {
            u32 i = pending[k].note;
            GpNote& n = song.notes[i];
            if (!kept[k]) {
                leftOut[i] = 1;
                ++r.report->notesLeftOut;
                continue;
            }
            n.string = out[k].string;
            n.fret = out[k].fret;
            if (n.trillRate) n.trillFret = i16(n.fret + r.trillIntervals[i]);
            ++r.report->notesFretted;
        }
    }
    pending.release();
    in.release();
    out.release();
    kept.release();
}

// The surviving notes in bar order, keeping their order within a bar; slurs
// follow their notes and go with them.
void orderNotes(GpSong& song, const Array<u8>& leftOut, Allocator* alloc) {
    u32 bars = song.bars.count;
    Array<u32> starts;
    starts.init(alloc);
    starts.pushZeroed(bars + 1);
    for (u32 i = 0; i < song.notes.count; ++i)
        if (!leftOut[i]) ++starts[std::min(song.notes[i].bar, bars - 1) + 1];
    for (u32 b = 0; b < bars; ++b) starts[b + 1] += starts[b];
    u32 kept = starts[bars];
    Array<GpNote> ordered;
    ordered.init(song.notes.alloc);
    ordered.pushZeroed(kept);
    Array<u32> moved;
    moved.init(alloc);
    moved.pushZeroed(song.notes.count);
    for (u32 i = 0; i < song.notes.count; ++i) {
        moved[i] = 0xFFFFFFFFu;
        if (leftOut[i]) continue;
        u32 at = starts[std::min(song.notes[i].bar, bars - 1)]++;
        ordered[at] = song.notes[i];
        moved[i] = at;
    }
    u32 w = 0;
    for (u32 i = 0; i < song.slurs.count; ++i) {
        GpSlur s = song.slurs[i];
        if (s.first >= moved.count || s.last >= moved.count) continue;
        if (moved[s.first] == 0xFFFFFFFFu || moved[s.last] == 0xFFFFFFFFu) continue;
        s.first = moved[s.first];
        s.last = moved[s.last];
        song.slurs[w++] = s;
    }
    song.slurs.count = w;
    song.notes.release();
    song.notes = ordered;
    starts.release();
    moved.release();
}

// The text to parse: the bytes themselves, an archive's score held once in
// `held`, or a UTF-16 or 8-bit text's conversion to UTF-8.
struct ScoreText {
    Array<u8> held;
    Array<char> converted;
    const char* text;
    u64 size;
};

// The score an archive names, extracted into `held`.
int textFromArchive(const u8* bytes, u64 size, Allocator* alloc, ScoreText* t) {
    ArchiveReader zip = {};
    if (!zip.open(bytes, size, alloc)) return kMusicXmlUnreadable;
    int result = kMusicXmlDone;
    zip.limitInflate(importInflateBudget(size));
    char path[512];
    Found found = scorePath(zip, alloc, path, sizeof path);
    i32 member = found == Found::kPath ? zip.find(path) : -1;
    if (found == Found::kDamaged) {
        result = kMusicXmlDamaged;
    } else if (member < 0 || !zip.extractInto(u32(member), &t->held)) {
        result = kMusicXmlUnreadable;
    }
    t->text = reinterpret_cast<const char*>(t->held.items);
    t->size = t->held.count;
    zip.close();
    return result;
}

// A UTF-16 text (by its byte order mark) or an 8-bit one converted to UTF-8;
// UTF-8 stays as it is.
int textAsUtf8(ScoreText* t) {
    u8 b0 = u8(t->text[0]), b1 = u8(t->text[1]);
    if ((b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF)) {
        fromUtf16(reinterpret_cast<const u8*>(t->text), t->size, b0 == 0xFE, t->converted);
    } else if (!isUtf8(t->text, t->size)) {
        // An 8-bit score: its names, words and lyrics become UTF-8 here,
        // once, before any of them is read.
        LegacyText legacy = declaresWindows1252(t->text, t->size) ? LegacyText::windows1252 : LegacyText::latin1;
        u64 length = repairedUtf8Length(t->text, t->size, legacy);
        if (!tryReserve(t->converted, length)) return kMusicXmlDamaged;
        t->converted.count = u32(repairUtf8(t->text, t->size, legacy, t->converted.items));
    } else {
        return kMusicXmlDone;
    }
    t->held.release();
    t->text = t->converted.items;
    t->size = t->converted.count;
    return kMusicXmlDone;
}

// Parses the text and reads a part-wise score into the reader's song; the
// result says which kind of text it was when it was not one.
int readScore(const ScoreText& t, u64 size, Arena* arena, mxl::Reader* reader) {
    XmlLimits limits = importTreeLimits(size, t.size);
    const XmlNode* root = t.size ? xmlParse(t.text, t.size, arena, &limits) : nullptr;
    if (limits.exceeded) return kMusicXmlDamaged;
    if (!root) {
        bool angle = t.size && std::memchr(t.text, '<', std::min<u64>(t.size, 64)) != nullptr;
        return angle ? kMusicXmlDamaged : kMusicXmlNotMusicXml;
    }
    if (std::strcmp(root->name, "score-timewise") == 0) return kMusicXmlUnreadable;
    if (std::strcmp(root->name, "score-partwise") != 0) return kMusicXmlNotMusicXml;
    if (!reader->read(root)) return kMusicXmlDamaged;
    return kMusicXmlDone;
}

// The read song's frets chosen and notes ordered, then built into the
// document; the build's counts go into the report.
int buildScore(GpSong& song, mxl::Reader& reader, Document& document, MusicXmlReport* report, Allocator* alloc) {
    Array<u8> leftOut;
    leftOut.init(alloc);
    leftOut.pushZeroed(song.notes.count);
    fretPass(reader, leftOut, alloc);
    reader.destroy();
    orderNotes(song, leftOut, alloc);
    leftOut.release();
    if (!(song.tempo > 0)) song.tempo = 120;
    if (!song.notes.count) return kMusicXmlNothing;
    GuitarProReport built;
    std::memset(&built, 0, sizeof built);
    int b = buildGuitarProDocument(song, document, &built);
    report->tracks = built.tracks;
    report->bars = built.bars;
    report->barsPlayed = built.playedBars;
    report->notesWritten = built.notesWritten;
    report->notesLeftOut += built.notesRefused;
    report->chords = built.chords;
    report->slurs = built.slurs;
    return b == kScoreBuilt ? kMusicXmlDone : b == kScoreNoNotes ? kMusicXmlNothing : kMusicXmlDamaged;
}

}  // namespace

int importMusicXml(const void* data, u64 size, Document& document, MusicXmlReport* reportOut) {
    Allocator* alloc = document.alloc;
    MusicXmlReport report;
    std::memset(&report, 0, sizeof report);
    const u8* bytes = static_cast<const u8*>(data);
    if (!bytes) size = 0;

    ScoreText t;
    t.held.init(alloc);
    t.converted.init(alloc);
    t.text = nullptr;
    t.size = 0;
    int result = kMusicXmlDone;
    if (size >= 4 && bytes[0] == 'P' && bytes[1] == 'K') {
        result = textFromArchive(bytes, size, alloc, &t);
    } else if (size) {
        t.text = reinterpret_cast<const char*>(bytes);
        t.size = size;
    }
    if (result == kMusicXmlDone && t.size >= 2) result = textAsUtf8(&t);

    Arena arena;
    arena.init(alloc, kTreeBlock);
    GpSong song;
    std::memset(&song, 0, sizeof song);
    initSong(song, alloc);
    mxl::Reader reader;
    std::memset(&reader, 0, sizeof reader);
    reader.init(&song, alloc, &report);
    if (result == kMusicXmlDone) result = readScore(t, size, &arena, &reader);
    if (result == kMusicXmlDone) result = buildScore(song, reader, document, &report, alloc);

    reader.destroy();
    std::memcpy(report.title, song.title, 64);
    std::memcpy(report.composer, song.composer, 64);
    destroySong(song);
    arena.destroy();
    t.held.release();
    t.converted.release();
    if (reportOut) *reportOut = report;
    return result;
}

}  // namespace vx
