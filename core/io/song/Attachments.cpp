// The library members of "song.json" and their attachment entries, in both
// directions.
//
// Index:
//   --- Names
//   --- Writing the members
//   --- Adding the entries of a save
//   --- Reading: impulses, plugins, captures, fonts, sheets, kits
#include "core/io/song/Attachments.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/io/song/SongFile.h"
#include "core/model/Library.h"
#include "core/model/Patch.h"
#include "core/read/ImageInfo.h"

namespace vx {
namespace {

// The longest name built in this size is "plugins/4294967295.controller", 29 characters and the
// NUL. A longer folder or suffix needs a new count, because snprintf would cut the name without
// notice.
constexpr u32 kShortName = 32;  // impulses, fonts, captures, PDF sheets, plugins
constexpr u32 kLongName = 64;   // sheet pages and readings
constexpr u32 kMaxImpulseFrames = 2000000;
constexpr u32 kMaxPageExtension = 8;
constexpr u32 kMaxReadingPage = 65535;
// A preset index outside 0 to this limit (exclusive) is read as 0.
constexpr u32 kPresetIndexEnd = 16777216;
constexpr u8 kCaptureStandInDefault = 2;
constexpr u8 kMaxImpulseStandIn = 4;
constexpr u8 kCaptureStandIns = 8;
// Numbers of the positional arrays.
constexpr u32 kBarNumbers = 9;
constexpr u32 kNoteNumbers = 9;
// Three whole numbers, four box edges and 32 values: 3 + 4 + 32 = 39. These positions are part of
// the saved format, so writeStaff and readStaff have to change together.
constexpr u32 kStaffMinNumbers = 39;  // up to the 32 floats
constexpr u32 kStaffFixedNumbers = 41;  // with the spacing and the extra float
constexpr u32 kStaffMaxNumbers = kStaffFixedNumbers + 8;
constexpr u32 kMaxStaffLines = 8;


// Takes the extension from the page's own name after its last dot, lowercased and with everything
// but letters and digits dropped, so that no path separator can get into the entry name:
// "Scan.JPG" gives "jpg". The result may point into `out`, which therefore has to outlive its use.
const char* pageImageExtension(const SheetPage& page, char (&out)[kMaxPageExtension + 1]) {
    const char* dot = std::strrchr(page.name, '.');
    u32 n = 0;
    if (dot) {
        for (const char* c = dot + 1; *c && n < kMaxPageExtension; ++c) {
            char ch = *c;
            if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
            if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) out[n++] = ch;
        }
    }
    out[n] = 0;
    if (n) return out;
    // No usable extension in the name: the image bytes decide instead.
    u8 format = imageFormat(page.image, page.imageBytes);
    return format == kImagePng ? "png" : format == kImageJpeg ? "jpg" : "bin";
}

}  // namespace

// --- Names ---------------------------------------------------------------------------

void sheetPageEntry(u32 sheetId, u32 pageNumber, const SheetPage& page, u32 part, char out[64]) {
    // The page number counts from 1. Both the member writer and the step that adds entries build
    // names here, which is what makes the names in the JSON match the entries in the archive.
    if (part == kPageReadable) {
        const char* extension = imageFormat(page.preview, page.previewBytes) == kImagePng ? "png" : "jpg";
        std::snprintf(out, kLongName, "sheets/%u/%u-readable.%s", sheetId, pageNumber, extension);
    } else if (part == kPageCleaned) {
        std::snprintf(out, kLongName, "sheets/%u/%u-page.png", sheetId, pageNumber);
    } else {
        char extension[kMaxPageExtension + 1];
        std::snprintf(out, kLongName, "sheets/%u/%u.%s", sheetId, pageNumber, pageImageExtension(page, extension));
    }
}

// True when at least one patch node uses the plugin. writeLibraries and addAttachments both filter
// with it, so a plugin that no node uses any more loses its member and its state entries together.
// Each call walks all patch nodes.
bool pluginNamed(const Document& doc, u32 pluginId) {
    if (pluginId == 0) return false;
    for (const PatchNode& node : doc.patchNodes)
        if (pluginEntryOfNode(node) == pluginId) return true;
    return false;
}

u32 takeEntry(const char* name, char* out, u32 capacity) {
    if (capacity == 0) return 0;
    out[0] = 0;
    if (!name || !name[0]) return 0;
    for (const char* c = name; *c; ++c) {
        u8 ch = u8(*c);
        // Control characters, slashes, backslashes and colons refuse the whole name rather than
        // being replaced, so two different takes cannot end up with one entry name.
        if (ch < 0x20 || ch == 0x7F || ch == '/' || ch == '\\' || ch == ':') return 0;
    }
    int n = std::snprintf(out, capacity, "takes/%s.wav", name);
    // snprintf returns the length it wanted, so a result that reaches the capacity means the name
    // was cut. The cut name is cleared, not used. "take1" gives "takes/take1.wav" and returns 15.
    if (n < 0 || u64(n) >= capacity) {
        out[0] = 0;
        return 0;
    }
    return u32(n);
}

// --- Writing the members ---------------------------------------------------------------

namespace {

void writeFloat(JsonWriter& w, f32 value) { w.number(f64(value)); }

// Writes a staff as one flat array whose meaning lies in the order: kind, line count, value, box,
// values, spacing, extra and then one position for each line. A staff of five lines comes to 41 +
// 5 = 46 numbers, the count readStaff looks for.
void writeStaff(JsonWriter& w, const SheetStaff& s) {
    w.beginArray(true);
    w.integer(s.kind);
    // Limited before it is written, so the count in the array always equals the number of line
    // positions that follow.
    u32 lines = s.lines < kMaxStaffLines ? s.lines : kMaxStaffLines;
    w.integer(lines);
    w.integer(s.value);
    for (f32 v : s.box) writeFloat(w, v);
    for (f32 v : s.values) writeFloat(w, v);
    writeFloat(w, s.spacing);
    writeFloat(w, s.extra);
    for (u32 i = 0; i < lines; ++i) writeFloat(w, s.lineY[i]);
    w.endArray();
}

// A cleaned image made under another version counts as absent. The JSON and the archive entries
// both ask here, so neither can mention a cleaned page that the other lacks.
bool hasCleaned(const SheetPage& page) {
    return page.cleanedVersion == kSheetCleanedVersion && page.cleaned && page.cleanedBytes;
}

void writePages(JsonWriter& w, const Sheet& sheet) {
    w.key("images");
    w.beginArray(false);
    char name[kLongName];
    for (u32 i = 0; i < sheet.images.count; ++i) {
        const SheetPage& page = *sheet.images[i];
        w.beginObject(false);
        w.key("name");
        w.string(page.name);
        sheetPageEntry(sheet.id, i + 1, page, kPageImage, name);
        w.key("file");
        w.string(name);
        // The same condition as in addPages. If only one of them changed, the song would name an
        // entry that is not there, or carry one that nothing names.
        if (page.preview && page.previewBytes) {
            sheetPageEntry(sheet.id, i + 1, page, kPageReadable, name);
            w.key("readable");
            w.string(name);
        }
        if (hasCleaned(page)) {
            sheetPageEntry(sheet.id, i + 1, page, kPageCleaned, name);
            w.key("cleaned");
            w.beginObject(false);
            w.key("file");
            w.string(name);
            w.key("version");
            w.integer(kSheetCleanedVersion);
            w.key("width");
            w.integer(page.cleanedWidth);
            w.key("height");
            w.integer(page.cleanedHeight);
            w.key("spacing");
            writeFloat(w, page.cleanedSpacing);
            w.key("staves");
            w.beginArray(false);
            for (const SheetStaff& staff : page.staves) writeStaff(w, staff);
            w.endArray();
            w.endObject();
        } else if (page.unreadable) {
            // Written only for a page without a current cleaned image, and only when true; the
            // reader takes a missing flag as false.
            w.key("unreadable");
            w.boolean(true);
        }
        w.endObject();
    }
    w.endArray();
}

// "sheets/<sheet>/<page + 1>-<what>.json" into `out` of kLongName bytes.
void readingEntry(u32 sheetId, const SheetReading& reading, const char* what, char* out) {
    // Pages of readings count from 0 but entries from 1, so page 0 becomes
    // "sheets/7/1-reading.json" for sheet 7. The addition is done in 64 bits so that it cannot
    // wrap.
    std::snprintf(out, kLongName, "sheets/%u/%llu-%s.json", sheetId, u64(reading.page) + 1ull, what);
}

void writeSheet(JsonWriter& w, const Sheet& sheet) {
    w.beginObject(false);
    w.key("id");
    w.integer(sheet.id);
    w.key("name");
    w.string(sheet.name);
    w.key("kind");
    w.integer(sheet.kind);
    w.key("pages");
    w.integer(sheet.pages);
    if (sheet.kind == kSheetImages) writePages(w, sheet);
    w.key("bars");
    w.beginArray(false);
    // A bar is a row of nine numbers: three whole ones, five floats and the flag. readSheet picks
    // them out by position.
    for (const SheetBar& b : sheet.bars) {
        w.beginArray(true);
        w.integer(b.number);
        w.integer(b.index);
        w.integer(b.byte);
        for (f32 v : b.values) writeFloat(w, v);
        w.integer(b.flag);
        w.endArray();
    }
    w.endArray();
    w.key("notes");
    w.beginArray(false);
    for (const SheetNote& n : sheet.notes) {
        w.beginArray(true);
        w.integer(n.id);
        w.integer(n.tick);
        w.integer(n.byte);
        w.integer(n.index);
        for (f32 v : n.values) writeFloat(w, v);
        w.endArray();
    }
    w.endArray();
    if (sheet.readings.count) {
        w.key("readings");
        w.beginArray(true);
        char name[kLongName];
        for (const SheetReading* r : sheet.readings) {
            w.beginObject(true);
            w.key("page");
            w.integer(r->page);
            // Detections and page text are named only when they hold bytes, whereas the reading
            // itself is always named. addReadings follows the same rule.
            if (r->detections.count) {
                readingEntry(sheet.id, *r, "detections", name);
                w.key("detections");
                w.string(name);
            }
            if (r->pageText.count) {
                readingEntry(sheet.id, *r, "text", name);
                w.key("text");
                w.string(name);
            }
            readingEntry(sheet.id, *r, "reading", name);
            w.key("reading");
            w.string(name);
            w.endObject();
        }
        w.endArray();
    }
    w.endObject();
}

// Decides both the "inside" flag in the JSON and whether addAttachments stores the samples. An
// impulse that may not travel, or has no samples here, is saved as a description only.
bool impulseInside(const ImpulseSource& s) { return s.travels && s.samples && s.frames; }

void writeImpulse(JsonWriter& w, const ImpulseSource& s) {
    w.beginObject(false);
    w.key("id");
    w.integer(s.id);
    w.key("name");
    w.string(s.name);
    w.key("rate");
    w.number(s.rate);
    w.key("frames");
    w.integer(s.frames);
    w.key("origin");
    w.string(impulseOriginKey(s.origin));
    w.key("licence");
    w.string(captureLicenceKey(s.licence));
    w.key("hash");
    w.string(s.hash);
    if (s.author[0]) {
        w.key("author");
        w.string(s.author);
    }
    w.key("standIn");
    w.integer(s.standIn);
    w.key("inside");
    w.boolean(impulseInside(s));
    w.endObject();
}

void writePlugin(JsonWriter& w, const PluginEntry& e) {
    w.beginObject(false);
    w.key("id");
    w.integer(e.id);
    w.key("format");
    w.string(pluginFormatKey(e.identity.format));
    w.key("plugin");
    w.string(e.identity.plugin);
    w.key("name");
    w.string(e.identity.name);
    if (e.identity.vendor[0]) {
        w.key("vendor");
        w.string(e.identity.vendor);
    }
    if (e.identity.version[0]) {
        w.key("version");
        w.string(e.identity.version);
    }
    w.key("stateVersion");
    w.integer(e.stateVersion);
    w.key("stateBytes");
    // The size doubles as a check: readBlob accepts the state entry only when its length equals
    // this number, and 0 says that there is no entry to look for.
    w.integer(e.state ? e.stateBytes : 0);
    if (e.controller && e.controllerBytes) {
        w.key("controllerBytes");
        w.integer(e.controllerBytes);
    }
    if (e.preset[0]) {
        w.key("preset");
        w.string(e.preset);
        w.key("presetKind");
        w.integer(e.presetKind);
        // Only preset kind 1 carries an index; for the other kind the reader falls back to 0.
        if (e.presetKind == 1) {
            w.key("presetIndex");
            w.integer(e.presetIndex);
        }
        if (e.presetEdited()) {
            w.key("presetEdited");
            w.boolean(true);
        }
    }
    // The array is written even when it holds no pins, because its mere presence tells the reader
    // that the plugin has a face.
    if (e.face) {
        w.key("face");
        w.beginArray(true);
        u32 pins = e.pinCount < kPluginMaxPins ? e.pinCount : kPluginMaxPins;
        for (u32 i = 0; i < pins; ++i) w.integer(e.pins[i]);
        w.endArray();
    }
    w.endObject();
}

void writeCapture(JsonWriter& w, const CaptureRef& c) {
    w.beginObject(false);
    w.key("id");
    w.integer(c.id);
    w.key("name");
    w.string(c.name);
    w.key("licence");
    w.string(captureLicenceKey(c.licence));
    w.key("origin");
    w.string(captureOriginKey(c.origin));
    w.key("hash");
    w.string(c.hash);
    w.key("size");
    w.integer(i64(c.size));
    if (c.author[0]) {
        w.key("author");
        w.string(c.author);
    }
    if (c.source[0]) {
        w.key("source");
        w.string(c.source);
    }
    w.key("standIn");
    w.integer(c.standIn);
    if (c.described) {
        w.key("described");
        w.boolean(true);
    }
    w.key("inside");
    w.boolean(c.bytes && c.size);
    w.endObject();
}

void writeFont(JsonWriter& w, const SongFont& f) {
    w.beginObject(false);
    w.key("id");
    w.integer(f.id);
    w.key("family");
    w.string(f.family);
    // Only the absence of a font file is recorded. The reader assumes true when the member is
    // missing and then looks for the entry.
    if (!f.file || !f.fileLength) {
        w.key("file");
        w.boolean(false);
    }
    w.endObject();
}

void writeKit(JsonWriter& w, const KitRef& k) {
    w.beginObject(true);
    w.key("id");
    w.integer(k.id);
    w.key("name");
    w.string(k.name);
    w.key("key");
    w.string(k.key);
    if (k.instrument) {
        w.key("instrument");
        w.boolean(true);
    }
    w.endObject();
}

}  // namespace

// Empty libraries leave no member at all, which readMember treats as nothing to read. The byte
// blocks are not written here; addAttachments has to be run on the same unchanged document for the
// names to find their entries.
void writeLibraries(JsonWriter& w, const Document& doc) {
    if (doc.sheets.sheets.count) {
        w.key("sheets");
        w.beginArray(false);
        for (const Sheet* s : doc.sheets.sheets) writeSheet(w, *s);
        w.endArray();
    }
    if (doc.impulses.sources.count) {
        w.key("impulses");
        w.beginArray(false);
        for (const ImpulseSource* s : doc.impulses.sources) writeImpulse(w, *s);
        w.endArray();
    }
    bool anyPlugin = false;
    // Checked beforehand so that a song whose plugins are all unused gets no empty "plugins"
    // array.
    for (const PluginEntry* e : doc.plugins.entries) anyPlugin = anyPlugin || pluginNamed(doc, e->id);
    if (anyPlugin) {
        w.key("plugins");
        w.beginArray(false);
        for (const PluginEntry* e : doc.plugins.entries)
            if (pluginNamed(doc, e->id)) writePlugin(w, *e);
        w.endArray();
    }
    if (doc.captures.captures.count) {
        w.key("captures");
        w.beginArray(false);
        for (const CaptureRef* c : doc.captures.captures) writeCapture(w, *c);
        w.endArray();
    }
    if (doc.fonts.fonts.count) {
        w.key("fonts");
        w.beginArray(false);
        for (const SongFont* f : doc.fonts.fonts) writeFont(w, *f);
        w.endArray();
    }
    if (doc.kits.kits.count) {
        w.key("kits");
        w.beginArray(false);
        for (const KitRef& k : doc.kits.kits) writeKit(w, k);
        w.endArray();
    }
}

// --- Adding the entries of a save ---------------------------------------------------------

namespace {

// Names and converted bytes live in the save's scratch arena until the writer
// has returned.
struct Attacher {
    SaveEntries& entries;

    // Each entry needs a buffer of its own: the list keeps the pointer, so writing a second name
    // into the same buffer would rename the earlier entry.
    char* name(u32 capacity) { return static_cast<char*>(entries.scratch.alloc(capacity, 1)); }

    void add(const char* entryName, const void* data, u64 size) {
        // Only pointers are stored. Data that comes straight from the document must stay in place
        // and unchanged until the archive has been written.
        ArchiveInput input;
        input.name = entryName;
        input.data = data;
        input.size = size;
        entries.list.push(input);
    }
};

// The samples as little-endian 32-bit floats, whatever the machine's order.
const void* littleEndianSamples(Attacher& a, const f32* samples, u32 frames) {
    u8* out = static_cast<u8*>(a.entries.scratch.alloc(u64(frames) * 4, 16));
    // Going through the bits and shifting them out gives the same bytes on every machine: 1.0 is
    // 0x3F800000 and is stored as 00 00 80 3F.
    for (u32 i = 0; i < frames; ++i) {
        u32 bits;
        std::memcpy(&bits, &samples[i], 4);
        out[i * 4 + 0] = u8(bits);
        out[i * 4 + 1] = u8(bits >> 8);
        out[i * 4 + 2] = u8(bits >> 16);
        out[i * 4 + 3] = u8(bits >> 24);
    }
    return out;
}

void addPages(Attacher& a, const Sheet& sheet) {
    for (u32 i = 0; i < sheet.images.count; ++i) {
        const SheetPage& page = *sheet.images[i];
        char* name = a.name(kLongName);
        sheetPageEntry(sheet.id, i + 1, page, kPageImage, name);
        // Added without a test because writePages names the image of every page. A page whose
        // image entry is missing makes the reader give up the whole sheet.
        a.add(name, page.image, page.imageBytes);
        if (page.preview && page.previewBytes) {
            name = a.name(kLongName);
            sheetPageEntry(sheet.id, i + 1, page, kPageReadable, name);
            a.add(name, page.preview, page.previewBytes);
        }
        if (hasCleaned(page)) {
            name = a.name(kLongName);
            sheetPageEntry(sheet.id, i + 1, page, kPageCleaned, name);
            a.add(name, page.cleaned, page.cleanedBytes);
        }
    }
}

void addReadings(Attacher& a, const Sheet& sheet) {
    Array<char> json;
    json.init(a.entries.list.alloc);
    for (const SheetReading* r : sheet.readings) {
        char* name;
        if (r->detections.count) {
            name = a.name(kLongName);
            readingEntry(sheet.id, *r, "detections", name);
            a.add(name, r->detections.items, r->detections.count);
        }
        if (r->pageText.count) {
            name = a.name(kLongName);
            readingEntry(sheet.id, *r, "text", name);
            a.add(name, r->pageText.items, r->pageText.count);
        }
        writeSheetReading(*r, json);
        // The json array is reused for the next reading and released at the end, while the entry
        // has to last until the save is written; hence a copy in the scratch arena. An empty
        // result still asks for one byte.
        char* copy = static_cast<char*>(a.entries.scratch.alloc(json.count ? json.count : 1, 1));
        if (json.count) std::memcpy(copy, json.items, json.count);
        name = a.name(kLongName);
        readingEntry(sheet.id, *r, "reading", name);
        a.add(name, copy, json.count);
    }
    json.release();
}

}  // namespace

// Collects the archive entries that belong to the members written by writeLibraries. Each block
// repeats the conditions of its member writer, so a change to one side needs the same change on
// the other. Names come from ids, which ties an entry to its member without a lookup table.
void addAttachments(const Document& doc, SaveEntries& entries) {
    Attacher a{entries};
    for (const ImpulseSource* s : doc.impulses.sources) {
        if (!impulseInside(*s)) continue;
        char* name = a.name(kShortName);
        std::snprintf(name, kShortName, "impulses/%u.f32", s->id);
        a.add(name, littleEndianSamples(a, s->samples, s->frames), u64(s->frames) * 4);
    }
    for (const SongFont* f : doc.fonts.fonts) {
        char* name = a.name(kShortName);
        std::snprintf(name, kShortName, "fonts/%u.%s", f->id, "glyphs");
        // The glyph data is added for each font, with or without a font file, since readFont
        // refuses a font that lacks it.
        a.add(name, f->digest, f->digestLength);
        if (f->file && f->fileLength) {
            name = a.name(kShortName);
            std::snprintf(name, kShortName, "fonts/%u.%s", f->id, "font");
            a.add(name, f->file, f->fileLength);
        }
    }
    for (const CaptureRef* c : doc.captures.captures) {
        if (!c->bytes || !c->size) continue;
        char* name = a.name(kShortName);
        std::snprintf(name, kShortName, "captures/%u.nam", c->id);
        a.add(name, c->bytes, c->size);
    }
    for (const Sheet* s : doc.sheets.sheets) {
        // Image sheets have their pages added separately below, and a document without data gets
        // no entry.
        if (s->kind == kSheetImages || !s->data) continue;
        char* name = a.name(kShortName);
        std::snprintf(name, kShortName, "sheets/%u.pdf", s->id);
        a.add(name, s->data, s->dataBytes);
    }
    for (const Sheet* s : doc.sheets.sheets)
        if (s->kind == kSheetImages) addPages(a, *s);
    for (const Sheet* s : doc.sheets.sheets) addReadings(a, *s);
    for (const PluginEntry* e : doc.plugins.entries) {
        if (!pluginNamed(doc, e->id)) continue;
        if (e->state && e->stateBytes) {
            char* name = a.name(kShortName);
            std::snprintf(name, kShortName, "plugins/%u.%s", e->id, "state");
            a.add(name, e->state, e->stateBytes);
        }
        if (e->controller && e->controllerBytes) {
            char* name = a.name(kShortName);
            std::snprintf(name, kShortName, "plugins/%u.%s", e->id, "controller");
            a.add(name, e->controller, e->controllerBytes);
        }
    }
}

// --- Reading -------------------------------------------------------------------------------

namespace {

// What the reading steps share: the loader with its lookup of entries, and
// which entries the sheets have taken up by the names the file gives. A sheet
// keeps copies of its pages and reading bytes, so a file that named one large
// entry for every page of every sheet could multiply it without bound; each
// entry is therefore taken up by at most one such name.
struct Source {
    Loader& l;
    u8* taken;  // one bit an entry; null when the bitmap could not be made
    u32 entryCount;
};

// Both callbacks and at least one entry are needed. Without them every lookup reports "missing",
// and items that can live as references are still read.
bool hasEntries(const Source& src) { return src.l.lookup.find && src.l.lookup.bytes && src.entryCount > 0; }

// The index of the entry called `name`; -1 when none (also for null).
i32 entryNamed(const Source& src, const char* name) {
    if (!hasEntries(src) || !name) return -1;
    i32 index = src.l.lookup.find(src.l.lookup.user, name);
    // An index past the entry count is treated as not found, because takeNamed uses it to address
    // the bitmap.
    return index >= 0 && u32(index) < src.entryCount ? index : -1;
}

// One extracted entry, freed when it goes out of scope.
struct Extracted {
    Allocator* alloc = nullptr;
    void* bytes = nullptr;
    u64 size = 0;

    Extracted() = default;
    // The entry of a name made from an id and fixed words; none for null.
    Extracted(const Source& src, const char* name) { take(src, entryNamed(src, name)); }
    ~Extracted() { release(); }
    // Copying is ruled out since two owners would free the same bytes twice.
    Extracted(const Extracted&) = delete;
    Extracted& operator=(const Extracted&) = delete;

    // The bytes of entry `index` (none for -1) in place of what was held.
    void take(const Source& src, i32 index) {
        release();
        alloc = src.l.alloc;
        if (index >= 0) bytes = src.l.lookup.bytes(src.l.lookup.user, u32(index), &size);
        // The callback may have touched the size although it returned nothing; callers rely on
        // null bytes going with size 0.
        if (!bytes) size = 0;
    }
    void release() {
        if (bytes) archiveFree(alloc, bytes);
        bytes = nullptr;
        size = 0;
    }
    bool present() const { return bytes != nullptr; }
    const u8* data() const { return static_cast<const u8*>(bytes); }
};


// The entry a sheet names itself (a page image, a cleaned page, a reading and
// its bytes): only a name under "sheets/" that no other such name took up
// before, found as ArchiveReader::extract finds names (the first entry equal
// ignoring ASCII case). Missing otherwise.
void takeNamed(Source& src, const char* name, Extracted* out) {
    // Released first, so every refusal below leaves `out` empty. Callers that reuse one object for
    // several names depend on this not to see the previous entry again.
    out->release();
    if (!src.taken || !name || !startsWith(name, "sheets/")) return;
    i32 i = entryNamed(src, name);
    if (i < 0) return;
    // Entry 10, for example, is bit 2 of byte 1, the mask 4.
    u8 bit = u8(1u << (i % 8));
    if (src.taken[i / 8] & bit) return;
    // Marked before the bytes are fetched, so a name whose extraction fails is used up as well.
    src.taken[i / 8] |= bit;
    out->take(src, i);
}

i64 clampTo(i64 value, i64 low, i64 high) { return value < low ? low : value > high ? high : value; }

// An array item's whole part within [low, high].
i64 wholeIn(const JsonValue* v, i64 low, i64 high) { return clampTo(wholePart(v, 0), low, high); }

// A number as a 32-bit float, held within the float's range.
f32 toFloat(f64 x) {
    if (!std::isfinite(x)) return 0;
    // Converting a double outside the float's range is undefined in C++, so the value is limited
    // before the cast; infinities and NaN have already become 0.
    if (x > FLT_MAX) x = FLT_MAX;
    if (x < -FLT_MAX) x = -FLT_MAX;
    return f32(x);
}

f32 floatOf(const JsonValue* v) { return isJsonNumber(v) ? toFloat(v->number) : 0.0f; }

// The leading number items of an array, at most `max`.
u32 leadingNumbers(JsonValue* array, JsonValue** out, u32 max) {
    if (!isJsonArray(array)) return 0;
    u32 n = 0;
    // Stops at the first item that is not a number instead of skipping it, because the position
    // gives each number its meaning. Callers compare the returned count with the length they need
    // and drop short rows.
    for (JsonValue* item = array->child; item && n < max && isJsonNumber(item); item = item->next) out[n++] = item;
    return n;
}

// --- impulses

void readImpulse(Source& src, JsonValue* item) {
    Loader& l = src.l;
    i64 id = item->integer("id", 0);
    i64 frames = item->integer("frames", 0);
    f64 rate = item->num("rate", 0);
    const char* originText = item->str("origin", "");
    u8 origin = originText[0] ? impulseOriginOf(originText) : u8(kImpulseOriginEarlier);
    u8 licence = captureLicenceOf(item->str("licence", "unknown"));
    const char* hash = item->str("hash", "");
    const char* name = item->str("name", "");
    // A hash of the wrong length is not handed over with the samples; null goes in its place.
    const char* givenHash = std::strlen(hash) == kContentHashLength ? hash : nullptr;
    bool inside = item->flag("inside", false);

    u32 result = 0;
    bool counted = false;
    // An entry without an origin is tried for samples whatever its "inside" flag says. One with an
    // origin needs the flag and a licence that lets it travel.
    if (!originText[0] || (inside && impulseTravels(origin, licence))) {
        if (isFileId(id) && frames >= 1 && frames <= kMaxImpulseFrames) {
            char entry[kShortName];
            std::snprintf(entry, sizeof entry, "impulses/%u.f32", u32(id));
            Extracted samples(src, entry);
            // The entry must hold exactly four bytes a frame; 48000 frames need 192000 bytes. A
            // shorter one would be read past its end below.
            if (samples.present() && samples.size == u64(frames) * 4) {
                // Little-endian floats, turned into the machine's floats in place
                // (archive bytes are aligned for them).
                u8* p = static_cast<u8*>(samples.bytes);
                f32* f = static_cast<f32*>(samples.bytes);
                for (i64 i = 0; i < frames; ++i) {
                    // The four bytes are gathered before the float is written over them, which is
                    // what makes the conversion in place work on either byte order.
                    u32 bits = u32(p[i * 4]) | (u32(p[i * 4 + 1]) << 8) | (u32(p[i * 4 + 2]) << 16) |
                               (u32(p[i * 4 + 3]) << 24);
                    std::memcpy(&f[i], &bits, 4);
                }
                result = l.doc->impulses.add(name, f, u64(frames), 1, rate, u32(id), nullptr, origin, licence,
                                             givenHash);
            }
        }
        if (result != 0 && result != u32(id)) return;
        if (result == 0) {
            // Samples that were expected but could not be used count as one loss. `counted` keeps
            // the fallback below from counting the same impulse twice if it fails too.
            l.skip();
            counted = true;
        }
    }
    if (result == 0) {
        // A reference may have 0 frames, unlike stored samples, since it only describes the
        // impulse.
        if (isFileId(id) && frames >= 0 && frames <= kMaxImpulseFrames && rate >= 0)
            result = l.doc->impulses.addReference(name, hash, u32(frames), rate, origin, licence, u32(id));
        if (result == 0 || result != u32(id)) {
            if (!counted) l.skip();
            return;
        }
    }
    ImpulseSource* s = l.doc->impulses.find(u32(id));
    if (!s) return;
    copyTextCut(s->author, sizeof s->author, item->str("author", ""));
    i64 standIn = item->integer("standIn", -1);
    // A missing or out-of-range number leaves the value the library gave the new entry.
    if (standIn >= 0 && standIn <= kMaxImpulseStandIn) s->standIn = u8(standIn);
    l.sawId(u32(id));
}

// --- plugins

// A declared blob "plugins/<id>.<what>": true when none is declared or the
// entry is there with exactly the declared size.
bool readBlob(Source& src, u32 id, const char* what, i64 declared, Extracted* out) {
    // Nothing declared is a success with `out` left empty, so the caller can pass its null bytes
    // and size 0 straight on.
    if (declared <= 0) return true;
    if (u64(declared) > kPluginMaxStateBytes) return false;
    char entry[kShortName];
    std::snprintf(entry, sizeof entry, "plugins/%u.%s", id, what);
    out->take(src, entryNamed(src, entry));
    return out->present() && out->size == u64(declared);
}

void readPlugin(Source& src, JsonValue* item) {
    Loader& l = src.l;
    i64 id = item->integer("id", 0);
    i64 stateBytes = item->integer("stateBytes", 0);
    i64 controllerBytes = item->integer("controllerBytes", 0);
    i64 stateVersion = item->integer("stateVersion", 1);
    PluginIdentity identity =
        makePluginIdentity(pluginFormatOf(item->str("format", "")), item->str("plugin", ""),
                           item->str("name", ""), item->str("vendor", ""), item->str("version", ""));
    // An id already present is refused here, so the first of two entries with one id wins and the
    // second is counted as skipped.
    if (!isFileId(id) || !isPluginIdentityValid(identity) || l.doc->plugins.find(u32(id))) {
        l.skip();
        return;
    }
    Extracted state;
    Extracted controller;
    bool blobsOk = readBlob(src, u32(id), "state", stateBytes, &state);
    // The call stands before "&& blobsOk", so the controller is read even when the state failed.
    // One bad blob is enough to drop both.
    blobsOk = readBlob(src, u32(id), "controller", controllerBytes, &controller) && blobsOk;

    u32 result;
    if (blobsOk) {
        // A state version that does not fit becomes 1, which is also the version given to an entry
        // whose state was lost.
        u32 revision = isFileId(stateVersion) ? u32(stateVersion) : 1;
        result = l.doc->plugins.add(identity, state.bytes, u32(state.size), controller.bytes, u32(controller.size),
                                    u32(id), revision);
        if (result != u32(id)) {
            l.skip();
            return;
        }
    } else {
        // The entry is kept without its state, so the nodes that use it keep
        // their plugin; the lost state is counted.
        result = l.doc->plugins.add(identity, nullptr, 0, nullptr, 0, u32(id), 1);
        l.skip();
        if (result != u32(id)) return;
    }
    l.sawId(u32(id));
    const char* preset = item->str("preset", "");
    if (preset[0]) {
        // Any kind other than 2 reads as 1, including a missing one.
        u8 kind = item->integer("presetKind", 1) == 2 ? 2 : 1;
        i64 index = item->integer("presetIndex", 0);
        u32 kept = index >= 0 && index < i64(kPresetIndexEnd) ? u32(index) : 0;
        l.doc->plugins.setPreset(u32(id), preset, kind, kept, item->flag("presetEdited", false));
    }
    JsonValue* face = item->get("face");
    // A missing "face" leaves the pins unset, while an empty array still reaches setPins with a
    // count of 0.
    if (isJsonArray(face)) {
        u32 pins[kPluginMaxPins];
        u32 count = 0;
        for (JsonValue* pin = face->child; pin && count < kPluginMaxPins; pin = pin->next) {
            i64 value = wholePart(pin, -1);
            // Pins that are not numbers, are negative or exceed 32 bits are left out and the later
            // ones move up, so pins hold no gaps.
            if (isJsonNumber(pin) && value >= 0 && value <= i64(0xFFFFFFFFu)) pins[count++] = u32(value);
        }
        l.doc->plugins.setPins(u32(id), pins, count, true);
    }
}

// --- captures

void readCapture(Source& src, JsonValue* item) {
    Loader& l = src.l;
    i64 id = item->integer("id", 0);
    const char* hash = item->str("hash", "");
    u8 origin = captureOriginOf(item->str("origin", "user"));
    u8 licence = captureLicenceFor(origin, captureLicenceOf(item->str("licence", "unknown")));
    const char* name = item->str("name", "");
    // The hash is required here, unlike for impulses: it identifies the capture when the bytes are
    // not in the song.
    if (!isFileId(id) || std::strlen(hash) != kContentHashLength) {
        l.skip();
        return;
    }
    u32 result = 0;
    if (item->flag("inside", false) && captureLicenceTravels(licence)) {
        char entry[kShortName];
        std::snprintf(entry, sizeof entry, "captures/%u.nam", u32(id));
        Extracted bytes(src, entry);
        if (bytes.present()) {
            char actual[kContentHashLength + 1];
            captureHash(bytes.bytes, bytes.size, actual);
            // The hash is computed again from the stored bytes. If it differs, the bytes are
            // ignored and the capture is kept as a reference under the hash the song names.
            if (std::strcmp(actual, hash) == 0)
                result = l.doc->captures.add(name, bytes.bytes, bytes.size, licence, u32(id), nullptr, origin);
        }
    }
    if (result == 0) {
        i64 size = item->integer("size", 0);
        // Reached when the bytes are absent, may not travel, do not match or were refused. A
        // negative size becomes 0.
        result = l.doc->captures.addReference(name, hash, size > 0 ? u64(size) : 0, licence, u32(id), origin);
    }
    CaptureRef* c = result == u32(id) ? l.doc->captures.find(result) : nullptr;
    if (!c) {
        l.skip();
        return;
    }
    copyTextCut(c->author, sizeof c->author, item->str("author", ""));
    copyTextCut(c->source, sizeof c->source, item->str("source", ""));
    i64 standIn = item->integer("standIn", kCaptureStandInDefault);
    // Here a bad number is replaced by the default, whereas readImpulse leaves its value
    // untouched.
    c->standIn = standIn >= 0 && standIn < kCaptureStandIns ? u8(standIn) : kCaptureStandInDefault;
    c->described = item->flag("described", false) ? 1 : 0;
    l.sawId(u32(id));
}

// --- fonts

void readFont(Source& src, JsonValue* item) {
    Loader& l = src.l;
    i64 id = item->integer("id", 0);
    if (!isFileId(id)) {
        l.skip();
        return;
    }
    char entry[kShortName];
    std::snprintf(entry, sizeof entry, "fonts/%u.%s", u32(id), "glyphs");
    Extracted digest(src, entry);
    std::snprintf(entry, sizeof entry, "fonts/%u.%s", u32(id), "font");
    // "file": false passes null, which finds no entry. If the member is missing, the entry is
    // looked for and its absence is accepted without being counted.
    Extracted file(src, item->flag("file", true) ? entry : nullptr);
    // The glyphs are indispensable, and their size is passed on as 32 bits, so 4 GiB or more is
    // refused instead of being cut.
    if (!digest.present() || digest.size >= (u64(1) << 32)) {
        l.skip();
        return;
    }
    // A font file larger than the library holds is left out and the font kept
    // with its glyphs; the lost file is counted.
    bool fileFits = file.size <= kMaxFontFileBytes;
    u32 result = l.doc->fonts.add(item->str("family", ""), fileFits ? file.bytes : nullptr,
                                  fileFits ? u32(file.size) : 0, digest.bytes, u32(digest.size), u32(id));
    // Two separate decisions: a font whose file was too large is counted as a loss here and still
    // registered on the next line.
    if (result != u32(id) || !fileFits) l.skip();
    if (result == u32(id)) l.sawId(u32(id));
}

// --- sheets

void readStaff(Array<SheetStaff>& staves, JsonValue* array) {
    JsonValue* n[kStaffMaxNumbers];
    u32 count = leadingNumbers(array, n, kStaffMaxNumbers);
    if (count < kStaffMinNumbers) return;
    SheetStaff s;
    std::memset(&s, 0, sizeof s);
    s.kind = u8(wholeIn(n[0], 0, 255));
    s.lines = u8(wholeIn(n[1], 0, kMaxStaffLines));
    s.value = u16(wholeIn(n[2], 0, 65535));
    for (u32 i = 0; i < 4; ++i) s.box[i] = floatOf(n[3 + i]);
    for (u32 i = 0; i < 32; ++i) s.values[i] = floatOf(n[7 + i]);
    // A staff of five lines needs all 46 numbers for its own positions. With 39 to 45 the spacing
    // and extra numbers are ignored too, and the lines are derived from the box.
    if (count >= kStaffFixedNumbers + s.lines) {
        s.spacing = floatOf(n[39]);
        s.extra = floatOf(n[40]);
        for (u32 i = 0; i < s.lines; ++i) s.lineY[i] = floatOf(n[kStaffFixedNumbers + i]);
    } else {
        // Older staves carry no line positions: the lines spread evenly over
        // the staff's box.
        f32 top = s.box[1];
        f32 bottom = s.box[3];
        // With a top of 100, a bottom of 140 and five lines the spacing is 10 and the lines lie at
        // 100, 110, 120, 130 and 140. Fewer than two lines have no spacing, which also avoids a
        // division by zero.
        s.spacing = s.lines >= 2 ? (bottom - top) / f32(s.lines - 1) : 0.0f;
        for (u32 i = 0; i < s.lines; ++i) s.lineY[i] = top + f32(i) * s.spacing;
    }
    staves.push(s);
}

void readCleaned(Source& src, Sheet* sheet, u32 page, JsonValue* cleaned) {
    // A cleaned page of another version is ignored without being counted; the page itself stays.
    if (!isJsonObject(cleaned) || cleaned->integer("version", 0) != kSheetCleanedVersion) return;
    Extracted png;
    takeNamed(src, cleaned->str("file", nullptr), &png);
    // The bytes must really be a PNG within the size limit, whatever extension the name has.
    if (!png.present() || png.size > kSheetMaxBytes || imageFormat(png.bytes, png.size) != kImagePng) return;
    u32 width = u32(clampTo(cleaned->integer("width", 0), 0, 0xFFFFFFFFll));
    u32 height = u32(clampTo(cleaned->integer("height", 0), 0, 0xFFFFFFFFll));
    f32 spacing = toFloat(cleaned->num("spacing", 0));
    // The staves are read only after the image was accepted, so a page never has staves without
    // the cleaned image they were measured on.
    if (!src.l.doc->sheets.setCleaned(sheet->id, page, png.bytes, png.size, width, height, spacing)) return;
    JsonValue* staves = cleaned->get("staves");
    if (!isJsonArray(staves)) return;
    Array<SheetStaff>& list = sheet->images[page]->staves;
    for (JsonValue* staff = staves->child; staff; staff = staff->next) readStaff(list, staff);
}

// The page images of a kind-1 sheet; false when the sheet is skipped.
bool readPageImages(Source& src, JsonValue* item, u32 id) {
    Loader& l = src.l;
    JsonValue* images = item->get("images");
    // Checked before anything is allocated, so the limit on pages also bounds the two blocks
    // below.
    if (!isJsonArray(images) || images->count == 0 || images->count > kSheetMaxPages) return false;
    u32 count = images->count;
    auto* pages = static_cast<SheetPageInput*>(allocBytes(l.alloc, u64(count) * sizeof(SheetPageInput), 8));
    // Two blocks a page: the image and its readable image.
    auto* held = static_cast<Extracted*>(allocBytes(l.alloc, u64(count) * 2 * sizeof(Extracted), alignof(Extracted)));
    bool ok = pages && held;
    if (held) {
        // The block is raw memory, so all slots are constructed at once, even if the other
        // allocation failed. The cleanup can then destroy every one of them wherever the loop
        // stopped.
        for (u32 k = 0; k < count * 2; ++k) new (&held[k]) Extracted();
    }
    u32 i = 0;
    for (JsonValue* page = images->child; ok && page; page = page->next, ++i) {
        if (!isJsonObject(page)) {
            ok = false;
            break;
        }
        Extracted& image = held[i * 2];
        Extracted& readable = held[i * 2 + 1];
        takeNamed(src, page->str("file", nullptr), &image);
        // A page without its image fails the whole sheet, because the page numbers of readings
        // would no longer fit. A missing readable image is accepted and passed on as null.
        if (!image.present()) {
            ok = false;
            break;
        }
        takeNamed(src, page->str("readable", nullptr), &readable);
        pages[i].name = page->str("name", "");
        // The inputs only borrow the bytes held in `held`, so that block has to live until
        // addImages has returned.
        pages[i].image = image.bytes;
        pages[i].imageBytes = image.size;
        pages[i].preview = readable.bytes;
        pages[i].previewBytes = readable.size;
    }
    bool added = ok && l.doc->sheets.addImages(item->str("name", ""), pages, count, id) == id;
    if (held) {
        // The library keeps copies: the page bytes go before the cleaned ones
        // are read.
        for (u32 k = 0; k < count * 2; ++k) held[k].~Extracted();
        freeBytes(l.alloc, held, u64(count) * 2 * sizeof(Extracted));
    }
    if (pages) freeBytes(l.alloc, pages, u64(count) * sizeof(SheetPageInput));
    if (!added) return false;
    Sheet* sheet = l.doc->sheets.find(id);
    i = 0;
    // Walks the JSON pages a second time in step with the stored ones; both have the same order,
    // so `i` names the same page in each.
    for (JsonValue* page = images->child; page && i < sheet->images.count; page = page->next, ++i) {
        if (page->flag("unreadable", false)) sheet->images[i]->unreadable = 1;
        readCleaned(src, sheet, i, page->get("cleaned"));
    }
    return true;
}

void appendBytes(Array<u8>& out, const Extracted& e) {
    // Compares with the room that is left instead of adding the sizes, so the sum cannot overflow.
    // A block that does not fit is left out whole.
    if (!e.present() || e.size == 0 || e.size > kSheetMaxBytes - out.count) return;
    out.append(e.data(), u32(e.size));
}

void readReadings(Source& src, Sheet* sheet, JsonValue* readings) {
    if (!isJsonArray(readings)) return;
    for (JsonValue* item = readings->child; item; item = item->next) {
        if (!isJsonObject(item)) continue;
        i64 page = item->integer("page", -1);
        // The limit is what the 16-bit page field of a symbol can hold.
        if (page < 0 || page > kMaxReadingPage) continue;
        Extracted json;
        takeNamed(src, item->str("reading", nullptr), &json);
        if (!json.present()) continue;
        SheetReading* reading = sheet->freshReading(u32(page), src.l.doc->sheets.alloc);
        if (!reading) continue;
        // A reading that cannot be parsed is counted, but the record stays and still receives its
        // detections and text below.
        if (!parseSheetReading(static_cast<const char*>(json.bytes), json.size, *reading)) src.l.skip();
        // Set after parsing, so the page given in the song's list overrides whatever the reading
        // itself says, for the record and for its symbols.
        reading->page = u32(page);
        for (SheetSymbol& symbol : reading->symbols) symbol.page = u16(page);
        // One object serves both names: takeNamed empties it first, so a missing text entry
        // appends nothing rather than the detections again.
        Extracted bytes;
        takeNamed(src, item->str("detections", nullptr), &bytes);
        appendBytes(reading->detections, bytes);
        takeNamed(src, item->str("text", nullptr), &bytes);
        appendBytes(reading->pageText, bytes);
    }
}

void readSheet(Source& src, JsonValue* item) {
    Loader& l = src.l;
    i64 id = item->integer("id", 0);
    i64 kind = item->integer("kind", 0);
    bool added = false;
    if (!isFileId(id)) {
        // skipped below
    } else if (kind == kSheetImages) {
        added = readPageImages(src, item, u32(id));
    } else {
        char entry[kShortName];
        std::snprintf(entry, sizeof entry, "sheets/%u.pdf", u32(id));
        Extracted bytes(src, entry);
        // Only kind 1 means page images; a kind past a byte reads as a document.
        u8 documentKind = kind >= 0 && kind <= 255 ? u8(kind) : u8(kSheetDocument);
        u32 pages = u32(clampTo(item->integer("pages", 0), 0, 0xFFFFFFFFll));
        added = bytes.present() &&
                l.doc->sheets.add(item->str("name", ""), bytes.bytes, bytes.size, pages, documentKind, u32(id)) == u32(id);
    }
    Sheet* sheet = added ? l.doc->sheets.find(u32(id)) : nullptr;
    // One exit for a bad id, missing bytes and a refusal by the library, so a sheet that cannot be
    // stored is counted once and its bars, notes and readings are not looked at.
    if (!sheet) {
        l.skip();
        return;
    }
    JsonValue* n[kNoteNumbers];
    JsonValue* bars = item->get("bars");
    if (isJsonArray(bars)) {
        for (JsonValue* bar = bars->child; bar; bar = bar->next) {
            u32 count = leadingNumbers(bar, n, kBarNumbers);
            // Eight numbers are enough for a bar; the flag is then 0. Shorter rows are dropped
            // without being counted.
            if (count < kBarNumbers - 1) continue;
            SheetBar b;
            std::memset(&b, 0, sizeof b);
            b.number = u32(wholeIn(n[0], 0, 0xFFFFFFFFll));
            b.index = u16(wholeIn(n[1], 0, 65535));
            b.byte = u8(wholeIn(n[2], 0, 255));
            for (u32 i = 0; i < 5; ++i) b.values[i] = floatOf(n[3 + i]);
            // The count is tested first because n[8] is set only when the ninth number was found.
            b.flag = count == kBarNumbers && n[8]->number != 0 ? 1 : 0;
            sheet->bars.push(b);
        }
    }
    JsonValue* notes = item->get("notes");
    if (isJsonArray(notes)) {
        for (JsonValue* note = notes->child; note; note = note->next) {
            // Notes have no optional number, so a row with fewer than nine is dropped.
            if (leadingNumbers(note, n, kNoteNumbers) < kNoteNumbers) continue;
            SheetNote s;
            std::memset(&s, 0, sizeof s);
            s.id = u32(wholeIn(n[0], 0, 0xFFFFFFFFll));
            s.tick = wholePart(n[1], 0);
            s.byte = u8(wholeIn(n[2], 0, 255));
            s.index = u16(wholeIn(n[3], 0, 65535));
            for (u32 i = 0; i < 5; ++i) s.values[i] = floatOf(n[4 + i]);
            sheet->notes.push(s);
        }
    }
    readReadings(src, sheet, item->get("readings"));
    l.sawId(u32(id));
}

// Runs one item reader over a member's array. A member that is missing or not an array is passed
// over without counting a skip.
void readMember(Source& src, JsonValue* member, void (*readItem)(Source&, JsonValue*)) {
    if (!isJsonArray(member)) return;
    for (JsonValue* item = member->child; item; item = item->next) {
        // An item that is not an object has no id: skipped as any bad id is.
        if (!isJsonObject(item)) {
            src.l.skip();
            continue;
        }
        readItem(src, item);
    }
}

}  // namespace

void readAttachments(JsonValue* song, Loader& loader) {
    if (!isJsonObject(song)) return;
    Source src{loader, nullptr, loader.lookup.count};
    u64 bitmapBytes = 0;
    if (hasEntries(src)) {
        // One byte more than the division gives covers the remainder: 20 entries need 3 bytes and
        // get 20 / 8 + 1 = 3.
        bitmapBytes = src.entryCount / 8 + 1;
        src.taken = static_cast<u8*>(allocBytes(loader.alloc, bitmapBytes, 1));
        // If the bitmap could not be had, takeNamed finds nothing, so image sheets are skipped and
        // readings left out. Impulses, plugins, captures, fonts and documents find their entries
        // by id and are not affected.
        if (src.taken) std::memset(src.taken, 0, bitmapBytes);
    }
    readMember(src, song->get("impulses"), readImpulse);
    readMember(src, song->get("plugins"), readPlugin);
    readMember(src, song->get("captures"), readCapture);
    readMember(src, song->get("fonts"), readFont);
    readMember(src, song->get("sheets"), readSheet);
    if (src.taken) freeBytes(loader.alloc, src.taken, bitmapBytes);
}

void Loader::attachments(JsonValue* song) { readAttachments(song, *this); }

// Kits have no archive entries, so they are read from the JSON alone. A bad id, an item that is
// not an object and a result of 0 from the library each count as one skip, and the loop goes on.
void Loader::kits(JsonValue* value) {
    if (!isJsonArray(value)) return;
    for (JsonValue* item = value->child; item; item = item->next) {
        i64 id = isJsonObject(item) ? item->integer("id", 0) : 0;
        if (!isFileId(id)) {
            skip();
            continue;
        }
        u32 result = doc->kits.add(item->str("key", ""), item->str("name", ""), u32(id), item->flag("instrument", false));
        if (result == 0) {
            skip();
            continue;
        }
        sawId(u32(id));
    }
}

}  // namespace vx
