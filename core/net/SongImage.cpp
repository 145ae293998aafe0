// Index:
//   --- Table walks      tableCount, tableKey and rows by index
//   --- Writing          writeSongImage, section by section
//   --- Reading          the reader's context and its sentences
//   --- Reading: header and libraries
//   --- Reading: tables and entity slots
//   --- Reading: the whole image
//   --- Consistency      rowWritable, brokenReference
#include "core/net/SongImage.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/model/EntityRules.h"
#include "core/model/EntityWriter.h"
#include "core/model/Patch.h"
#include "core/model/RowRules.h"
#include "core/model/Tables.h"

namespace vx {
namespace {

constexpr u8 kMagic[4] = {'N', 'W', 'I', 'M'};
constexpr u32 kHeaderBytes = 34;

// Smallest bytes a record of each library takes in an image; a count is never
// believed beyond what the bytes left could hold.
constexpr u32 kMediaRecordBytes = 1132;
constexpr u32 kMinImpulseBytes = 16;
constexpr u32 kMinKitBytes = 72;
constexpr u32 kMinPluginBytes = 277;
constexpr u32 kMinCaptureBytes = 64;

constexpr u32 kMaxKitKey = 511;
constexpr u32 kMaxFontFile = 8388608;       // 8 MiB
constexpr u32 kMaxPluginBlob = 67108864;    // 64 MiB
constexpr u64 kMaxCaptureBytes = 33554432;  // 32 MiB
constexpr u8 kMaxImpulseStandIn = 4;
constexpr u8 kMaxCaptureStandIn = 7;
constexpr u8 kMaxLicence = 6;
constexpr u8 kMaxImpulseOrigin = 2;
constexpr u8 kMaxCaptureOrigin = 1;

// A song never has more entity slots than this.
constexpr u32 kMaxSlots = 0x400000;
// Slots that were never used (generation 0 throughout) only arise as gaps that
// a revive past the last slot leaves, so a real song has few. Each slot costs a
// row in every component column once a living entity lies beyond it, so a run
// of them is the one place where a few bytes of image could ask for gigabytes.
constexpr u32 kMaxEmptySlots = 65536;

enum : u8 { kSlotAlive = 1, kSlotDead = 2, kSlotEmptyRun = 3 };
constexpr u32 kSlotHeadBytes = 9;  // tag, generation, highest generation
constexpr u32 kRunBytes = 5;       // tag, run length

constexpr u32 kLargestRow = sizeof(Presentation);
// Rows one table may hold; far above any song, and low enough that the key set
// of a table never needs more than a 32-bit count of slots.
constexpr u64 kMaxTableRows = 0x40000000;
constexpr u32 kAppend = 0xFFFFFFFFu;
constexpr u8 kLanePicture = 2;
constexpr u32 kMaxBuses = 8;

constexpr char kVideoPrefix[] = "youtube:";
constexpr u32 kVideoPrefixLength = sizeof kVideoPrefix - 1;

u32 keyOf(const u8* record) {
    u32 key;
    std::memcpy(&key, record, sizeof key);
    return key;
}

bool isTable(u32 table) { return table >= 1 && table <= kTableCount; }

// Tables whose rows name entities travel after the entity slots.
bool imageLast(u32 table) { return (tableDescriptor(table).flags & kTableImageLast) != 0; }

// --- Table walks ----------------------------------------------------------------------

// Row i of the table as Document::readRow gives it. Reading by index keeps
// the writer linear: readRow finds a row by searching its table.
void rowAt(const Document& doc, u32 table, u32 i, u8* out) {
    if (table == kTableTempo) {
        const TempoEvent& e = doc.tempo.events[i];
        TempoRow row;
        std::memset(&row, 0, sizeof row);
        row.tick = e.tick;
        row.bpm = e.bpm;
        row.ramp = e.ramp;
        std::memcpy(out, &row, sizeof row);
        return;
    }
    if (table == kTableMeter) {
        std::memcpy(out, &doc.meter.events[i], sizeof(MeterEvent));
        return;
    }
    if (table == kTableContents) {
        ClipContent row;
        std::memcpy(&row, &doc.contents[i], sizeof row);
        row.reserved = 0;
        std::memcpy(out, &row, sizeof row);
        return;
    }
    TableSlot slot = const_cast<Document&>(doc).tableSlot(table);
    std::memcpy(out, slot.ops->at(slot.array, i), slot.rowSize);
}

}  // namespace

u32 tableCount(const Document& doc, u32 table) { return isTable(table) ? doc.rowCount(table) : 0; }

u32 tableKey(const Document& doc, u32 table, u32 i) {
    if (!isTable(table)) return 0;
    VX_ASSERT(i < tableCount(doc, table));
    if (table == kTableTempo) return u32(u64(doc.tempo.events[i].tick));
    if (table == kTableMeter) return doc.meter.events[i].bar;
    TableSlot slot = const_cast<Document&>(doc).tableSlot(table);
    return keyOf(slot.ops->at(slot.array, i));
}

// --- Writing ------------------------------------------------------------------------------

namespace {

// A fixed text field copied whole: what follows its NUL is zero in the record.
void putField(ByteWriter* out, const char* field, u32 size) { out->put(field, size); }

u32 kitKeyLength(const KitRef& kit) { return u32(strnlen(kit.key, kMaxKitKey)); }

bool pluginDropped(const PluginEntry& entry, u32 limit) {
    return u64(entry.stateBytes) + u64(entry.controllerBytes) > u64(limit);
}

bool impulseHasSamples(const ImpulseSource& source) { return source.travels && source.samples; }

// Bytes the image will take at most, so the buffer grows once; `slots` false
// leaves out the entity slots.
u64 imageBound(const Document& doc, u32 limit, bool slots) {
    u64 n = kHeaderBytes + 4 + u64(doc.media.sources.count) * kMediaRecordBytes + 4;
    n += 4;
    for (const ImpulseSource* s : doc.impulses.sources)
        n += 4 + 64 + 64 + 33 + 8 + 4 + 4 + (impulseHasSamples(*s) ? u64(s->frames) * 4 : 0);
    n += 4;
    for (const KitRef& k : doc.kits.kits) n += 4 + 1 + 64 + 4 + kitKeyLength(k);
    n += 4;
    for (const SongFont* f : doc.fonts.fonts) n += 4 + 64 + 4 + f->digestLength + 4 + (f->file ? f->fileLength : 0);
    n += 4;
    for (const PluginEntry* p : doc.plugins.entries)
        n += 4 + 4 + sizeof(PluginIdentity) + 1 + 4 + 4 +
             (pluginDropped(*p, limit) ? 0 : u64(p->stateBytes) + p->controllerBytes);
    n += 4;
    for (const CaptureRef* c : doc.captures.captures)
        n += 4 + 64 + 64 + 96 + 33 + 5 + 8 + (c->bytes ? c->size : 0);
    for (u32 table = 1; table <= kTableCount; ++table)
        n += 4 + u64(tableCount(doc, table)) * (rowSize(table) + 4);
    if (!slots) return n;
    const HandlePool& pool = doc.entities.pool;
    u64 alive = pool.liveCount;
    n += 4 + alive * (kSlotHeadBytes + sizeof(EntityRecord)) + (pool.slotCount() - alive) * kSlotHeadBytes;
    return n;
}

void writeHeader(const Document& doc, ByteWriter* out) {
    out->put(kMagic, sizeof kMagic);
    out->putU32(kSongImageVersion);
    out->putU32(doc.nextId);
    out->putI64(doc.loop.start);
    out->putI64(doc.loop.end);
    out->putU8(doc.loop.enabled);
    out->putU8(doc.syncLeader);
    out->putU32(doc.activePlaylist);
}

void writeMedia(const MediaSource& m, ByteWriter* out) {
    u8 record[kMediaRecordBytes];
    std::memset(record, 0, sizeof record);
    std::memcpy(record + 0, &m.id, 4);
    std::memcpy(record + 4, m.name, 64);
    std::memcpy(record + 68, m.path, 1024);
    std::memcpy(record + 1092, &m.videoWidth, 4);
    std::memcpy(record + 1096, &m.videoHeight, 4);
    std::memcpy(record + 1100, m.youtube, 16);
    std::memcpy(record + 1116, &m.youtubeShift, 8);
    std::memcpy(record + 1124, &m.duration, 8);
    out->put(record, sizeof record);
}

void writeImpulse(const ImpulseSource& s, ByteWriter* out) {
    bool samples = impulseHasSamples(s);
    out->putU32(s.id);
    putField(out, s.name, 64);
    putField(out, s.author, 64);
    putField(out, s.hash, 33);
    out->putF64(s.rate);
    out->putU32(s.frames);
    out->putU8(s.origin);
    out->putU8(s.licence);
    out->putU8(s.standIn);
    out->putU8(samples ? 1 : 0);
    if (samples) out->put(s.samples, s.frames * 4);
}

void writeKit(const KitRef& k, ByteWriter* out) {
    u32 keyLength = kitKeyLength(k);
    out->putU32(k.id);
    out->putU8(k.instrument);
    putField(out, k.name, 64);
    out->putU32(keyLength);
    out->put(k.key, keyLength);
}

void writeFont(const SongFont& f, ByteWriter* out) {
    u32 fileLength = f.file ? f.fileLength : 0;
    out->putU32(f.id);
    putField(out, f.family, 64);
    out->putU32(f.digestLength);
    out->put(f.digest, f.digestLength);
    out->putU32(fileLength);
    if (fileLength) out->put(f.file, fileLength);
}

void writePlugin(const PluginEntry& p, ByteWriter* out, u32 limit) {
    bool dropped = pluginDropped(p, limit);
    out->putU32(p.id);
    out->putU32(p.stateVersion);
    out->put(&p.identity, sizeof p.identity);
    out->putU8(dropped ? 1 : 0);
    u32 stateLength = dropped ? 0 : p.stateBytes;
    u32 controllerLength = dropped ? 0 : p.controllerBytes;
    out->putU32(stateLength);
    if (stateLength) out->put(p.state, stateLength);
    out->putU32(controllerLength);
    if (controllerLength) out->put(p.controller, controllerLength);
}

void writeCapture(const CaptureRef& c, ByteWriter* out) {
    out->putU32(c.id);
    putField(out, c.name, 64);
    putField(out, c.author, 64);
    putField(out, c.source, 96);
    putField(out, c.hash, 33);
    out->putU8(c.licence);
    out->putU8(c.standIn);
    out->putU8(c.described);
    out->putU8(c.origin);
    out->putU8(c.bytes ? 1 : 0);
    out->putU64(c.size);
    // Capture files are at most 32 MiB, so the size fits the writer's count.
    if (c.bytes) out->put(c.bytes, u32(c.size));
}

void writeTable(const Document& doc, u32 table, ByteWriter* out) {
    u32 count = tableCount(doc, table);
    u32 size = rowSize(table);
    out->putU32(count);
    alignas(16) u8 entry[4 + kLargestRow];
    for (u32 i = 0; i < count; ++i) {
        u32 key = tableKey(doc, table, i);
        std::memcpy(entry, &key, 4);
        rowAt(doc, table, i, entry + 4);
        out->put(entry, 4 + size);
    }
}

// A living entity's record, as EntityStore::read gives it, built straight in
// the image from the component columns.
void putRecord(const EntityStore& store, u32 slot, u8* record) {
    u32 mask = store.masks.items[slot];
    std::memcpy(record + offsetof(EntityRecord, mask), &mask, sizeof mask);
    for (u32 k = 0; k < kComponentCount; ++k)
        if (mask & (1u << k)) std::memcpy(record + kComponentOffsets[k], store.columns[k].peek(slot), kComponentSizes[k]);
}

void writeSlots(const Document& doc, ByteWriter* out) {
    const HandlePool& pool = doc.entities.pool;
    u32 slots = pool.slotCount();
    const u8* alive = pool.alive.items;
    const u32* gen = pool.gen.items;
    const u32* highest = pool.highestGen.items;
    out->putU32(slots);
    u8 head[kSlotHeadBytes];
    for (u32 s = 0; s < slots;) {
        if (alive[s]) {
            u8* entry = out->putZeroed(kSlotHeadBytes + sizeof(EntityRecord));
            entry[0] = kSlotAlive;
            std::memcpy(entry + 1, &gen[s], 4);
            std::memcpy(entry + 5, &highest[s], 4);
            putRecord(doc.entities, s, entry + kSlotHeadBytes);
            ++s;
            continue;
        }
        if (gen[s] || highest[s]) {
            head[0] = kSlotDead;
            std::memcpy(head + 1, &gen[s], 4);
            std::memcpy(head + 5, &highest[s], 4);
            out->put(head, kSlotHeadBytes);
            ++s;
            continue;
        }
        u32 run = 1;
        while (s + run < slots && !alive[s + run] && !gen[s + run] && !highest[s + run]) ++run;
        head[0] = kSlotEmptyRun;
        std::memcpy(head + 1, &run, 4);
        out->put(head, kRunBytes);
        s += run;
    }
}

// The image of `doc`; `slots` false leaves out the entity slots, for a clone
// that copies them straight from the song.
void writeImage(const Document& doc, ByteWriter* out, u32 limit, bool slots) {
    out->reserveMore(imageBound(doc, limit, slots));
    writeHeader(doc, out);

    out->putU32(doc.media.sources.count);
    for (const MediaSource* m : doc.media.sources) writeMedia(*m, out);
    out->putU32(doc.media.nextId);

    out->putU32(doc.impulses.sources.count);
    for (const ImpulseSource* s : doc.impulses.sources) writeImpulse(*s, out);
    out->putU32(doc.kits.kits.count);
    for (const KitRef& k : doc.kits.kits) writeKit(k, out);
    out->putU32(doc.fonts.fonts.count);
    for (const SongFont* f : doc.fonts.fonts) writeFont(*f, out);
    out->putU32(doc.plugins.entries.count);
    for (const PluginEntry* p : doc.plugins.entries) writePlugin(*p, out, limit);
    out->putU32(doc.captures.captures.count);
    for (const CaptureRef* c : doc.captures.captures) writeCapture(*c, out);

    for (u32 table : kTableOrder)
        if (!imageLast(table)) writeTable(doc, table, out);
    if (slots) writeSlots(doc, out);
    // Slurs name notes by handle, so they come after the entities.
    for (u32 table : kTableOrder)
        if (imageLast(table)) writeTable(doc, table, out);
}

}  // namespace

void writeSongImage(const Document& doc, ByteWriter* out, u32 limit) { writeImage(doc, out, limit, true); }

// --- Reading --------------------------------------------------------------------------------

namespace {

struct Reading {
    ByteReader* in;
    Document* doc;
    char* error;
    u32 errorSize;
    // The largest id of a row or kit the image brought; the document's counter
    // ends above it whatever the header says.
    u32 largestId;
};

// Writes the sentence (the first failure is the only one: every caller
// returns false at once) and gives false.
bool fail(Reading& r, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool fail(Reading& r, const char* format, ...) {
    if (r.error && r.errorSize) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(r.error, r.errorSize, format, args);
        va_end(args);
    }
    return false;
}

bool cutShort(Reading& r, const char* part) { return fail(r, "The song image ends inside its %s.", part); }

bool tooMany(Reading& r, const char* part) {
    return fail(r, "The song image counts more %s than its bytes can hold.", part);
}

void noteId(Reading& r, u32 id) {
    if (id > r.largestId) r.largestId = id;
}

// Reads a u32 count of records that take at least `minBytes` each.
bool readCount(Reading& r, u32 minBytes, const char* part, u32* count) {
    *count = r.in->u32v();
    if (!r.in->ok) return cutShort(r, part);
    if (*count > r.in->left() / minBytes) return tooMany(r, part);
    return true;
}

// A field of `size` bytes with its last byte forced to NUL.
void getText(ByteReader* in, char* field, u32 size) {
    in->get(field, size);
    field[size - 1] = 0;
}

// Keys already in a table, so a second row under one of them is refused
// without searching the table for every row read.
struct KeySet {
    Array<u32> slots;  // 0 marks a free slot; key 0 is kept aside
    u32 mask;
    bool hasZero;

    void init(Allocator* alloc, u64 expected) {
        u64 capacity = 16;
        while (capacity < expected * 2) capacity *= 2;
        slots.init(alloc);
        slots.pushZeroed(u32(capacity));
        mask = u32(capacity - 1);
        hasZero = false;
    }
    void destroy() { slots.release(); }

    // False when the key was there already.
    bool insert(u32 key) {
        if (key == 0) {
            bool fresh = !hasZero;
            hasZero = true;
            return fresh;
        }
        u32 i = (key * 2654435761u) & mask;  // Knuth's multiplicative hash
        while (slots.items[i]) {
            if (slots.items[i] == key) return false;
            i = (i + 1) & mask;
        }
        slots.items[i] = key;
        return true;
    }
};

bool holdsNul(const char* field, u32 size) { return std::memchr(field, 0, size) != nullptr; }

bool refuse(const char** why, const char* reason) {
    *why = reason;
    return false;
}

// What the row rules leave open for a row that is new to the document but
// later readers rely on: a new track row passes its rule whatever it holds, and
// a layer's full-width name passes without a NUL.
bool rowSafe(u32 table, const u8* row, const char** why) {
    if (table == kTableTracks) {
        Track t;
        std::memcpy(&t, row, sizeof t);
        if (t.kind > kKindChords) return refuse(why, "a track's kind must be known");
        if (t.rowCount > kDrumLaneCount) return refuse(why, "a track has at most 16 strings or lanes");
        if (!holdsNul(t.name, sizeof t.name)) return refuse(why, "a track's name must end within its field");
        for (const char* name : t.laneNames)
            if (!holdsNul(name, sizeof t.laneNames[0])) return refuse(why, "a drum lane's name must end within its field");
        return true;
    }
    if (table == kTableLayers) {
        Layer l;
        std::memcpy(&l, row, sizeof l);
        return holdsNul(l.name, sizeof l.name) || refuse(why, "a layer's name must end within its field");
    }
    return true;
}

// --- Reading: header and libraries --------------------------------------------------------

struct Header {
    u32 nextId;
    i64 loopStart;
    i64 loopEnd;
    u8 loopEnabled;
    u8 syncLeader;
    u32 activePlaylist;
};

bool readHeader(Reading& r, Header* h) {
    ByteReader* in = r.in;
    const u8* magic = in->take(sizeof kMagic);
    if (!magic || std::memcmp(magic, kMagic, sizeof kMagic) != 0)
        return fail(r, "The bytes are not a song image: they do not begin with \"NWIM\".");
    u32 version = in->u32v();
    if (!in->ok) return cutShort(r, "header");
    if (version != kSongImageVersion)
        return fail(r, "The song image has version %u; this build reads version %u.", version, kSongImageVersion);
    h->nextId = in->u32v();
    h->loopStart = in->i64v();
    h->loopEnd = in->i64v();
    h->loopEnabled = in->u8v();
    h->syncLeader = in->u8v();
    h->activePlaylist = in->u32v();
    if (!in->ok) return cutShort(r, "header");
    if (h->loopStart < 0 || h->loopEnd < 0 || h->loopEnabled > 1 || h->syncLeader > 1)
        return fail(r, "The song image's loop or sync leader is out of range.");
    return true;
}

bool readMedia(Reading& r) {
    ByteReader* in = r.in;
    MediaLibrary& media = r.doc->media;
    u32 count = 0;
    if (!readCount(r, kMediaRecordBytes, "media records", &count)) return false;
    u32 last = 0;
    for (u32 k = 0; k < count; ++k) {
        u32 id = in->u32v();
        char name[64];
        char path[1024];
        getText(in, name, sizeof name);
        getText(in, path, sizeof path);
        u32 width = in->u32v();
        u32 height = in->u32v();
        char alternate[16];
        getText(in, alternate, sizeof alternate);
        f64 shift = in->f64v();
        f64 duration = in->f64v();
        if (!in->ok) return cutShort(r, "media records");
        if (id <= last) return fail(r, "Media record %u of the song image does not come after media id %u.", id, last);

        // The library hands out its counter, so the add takes exactly this id.
        media.nextId = id;
        u32 got = 0;
        bool video = std::strncmp(path, kVideoPrefix, kVideoPrefixLength) == 0 && path[kVideoPrefixLength] != 0;
        if (video) {
            got = media.addYouTube(name, path + kVideoPrefixLength, duration);
        } else {
            got = media.addPlaceholder(name, path);
            bool set = true;
            if (got == id && alternate[0])
                set = media.setYouTubeAlt(id, alternate, shift, duration);
            else if (got == id && duration > 0)
                set = media.setPicture(id, duration);  // a plain record with a length is a picture
            if (!set) got = 0;
        }
        if (got == id && (width || height) && !media.setVideo(id, width, height)) got = 0;
        if (got != id) return fail(r, "Media record %u of the song image could not be added.", id);
        last = id;
    }
    u32 next = in->u32v();
    if (!in->ok) return cutShort(r, "media records");
    if (next <= last) return fail(r, "The song image's next media id %u is not above its media records.", next);
    media.nextId = next;
    return true;
}

bool readImpulse(Reading& r) {
    ByteReader* in = r.in;
    Document* doc = r.doc;
    u32 id = in->u32v();
    char name[64];
    char author[64];
    char hash[33];
    in->get(name, sizeof name);
    in->get(author, sizeof author);
    in->get(hash, sizeof hash);
    f64 rate = in->f64v();
    u32 frames = in->u32v();
    u8 origin = in->u8v();
    u8 licence = in->u8v();
    u8 standIn = in->u8v();
    u8 hasSamples = in->u8v();
    if (!in->ok) return cutShort(r, "impulse responses");
    // Written so that a rate that is not a number fails too.
    bool rateFits = rate >= kImpulseMinRate && rate <= kImpulseMaxRate;
    if (id == 0 || frames == 0 || !rateFits || standIn > kMaxImpulseStandIn || licence > kMaxLicence ||
        origin > kMaxImpulseOrigin || u64(frames) > u64(2.0 * rate) + 1)
        return fail(r, "Impulse response %u of the song image is out of range.", id);
    name[63] = 0;
    author[63] = 0;
    hash[32] = 0;

    ImpulseLibrary& library = doc->impulses;
    u32 got = 0;
    if (hasSamples == 1) {
        u64 bytes = u64(frames) * 4;
        const u8* samples = in->take(bytes);
        if (!samples) return cutShort(r, "impulse responses");
        if (library.find(id)) return true;  // the first record with an id wins
        if (impulseTravels(origin, licence)) {
            // The image's bytes need not be aligned for floats.
            f32* copy = static_cast<f32*>(allocBytes(doc->alloc, bytes, 16));
            if (!copy) return fail(r, "There is no memory for impulse response %u of the song image.", id);
            std::memcpy(copy, samples, bytes);
            got = library.add(name, copy, frames, 1, rate, id, nullptr, origin, licence, hash[0] ? hash : nullptr);
            freeBytes(doc->alloc, copy, bytes);
        }
    } else if (library.find(id)) {
        return true;
    }
    if (got == 0) got = library.addReference(name, hash, frames, rate, origin, licence, id);
    if (got != id) return fail(r, "Impulse response %u of the song image could not be added.", id);
    ImpulseSource* source = library.find(id);
    std::memcpy(source->author, author, sizeof author);
    source->standIn = standIn;
    return true;
}

bool readKit(Reading& r) {
    ByteReader* in = r.in;
    KitRef kit;
    std::memset(&kit, 0, sizeof kit);
    kit.id = in->u32v();
    kit.instrument = in->u8v() ? 1 : 0;
    in->get(kit.name, sizeof kit.name);
    u32 keyLength = in->u32v();
    if (!in->ok) return cutShort(r, "kit references");
    if (kit.id == 0 || keyLength == 0 || keyLength > kMaxKitKey)
        return fail(r, "Kit reference %u of the song image is out of range.", kit.id);
    if (!in->get(kit.key, keyLength)) return cutShort(r, "kit references");
    if (!r.doc->kits.adopt(kit)) return fail(r, "Kit reference %u of the song image could not be added.", kit.id);
    noteId(r, kit.id);
    return true;
}

bool readFont(Reading& r) {
    ByteReader* in = r.in;
    u32 id = in->u32v();
    char family[64];
    in->get(family, sizeof family);
    u32 digestLength = in->u32v();
    if (!in->ok) return cutShort(r, "fonts");
    if (id == 0) return fail(r, "A font of the song image has id 0.");
    const u8* digest = in->take(digestLength);
    if (!digest) return cutShort(r, "fonts");
    u32 fileLength = in->u32v();
    if (!in->ok) return cutShort(r, "fonts");
    if (fileLength > kMaxFontFile) return fail(r, "Font %u of the song image has a file over 8 MiB.", id);
    const u8* file = nullptr;
    if (fileLength) {
        file = in->take(fileLength);
        if (!file) return cutShort(r, "fonts");
    }
    family[63] = 0;
    FontLibrary& library = r.doc->fonts;
    if (library.find(id)) return true;
    if (library.add(family, file, fileLength, digest, digestLength, id) != id)
        return fail(r, "Font %u of the song image could not be added.", id);
    return true;
}

bool readPlugin(Reading& r) {
    ByteReader* in = r.in;
    u32 id = in->u32v();
    u32 revision = in->u32v();
    PluginIdentity identity;
    in->get(&identity, sizeof identity);
    u8 dropped = in->u8v();
    u32 stateLength = in->u32v();
    if (!in->ok) return cutShort(r, "plugin entries");
    if (id == 0 || dropped > 1 || stateLength > kMaxPluginBlob)
        return fail(r, "Plugin entry %u of the song image is out of range.", id);
    const u8* state = nullptr;
    if (stateLength && !(state = in->take(stateLength))) return cutShort(r, "plugin entries");
    u32 controllerLength = in->u32v();
    if (!in->ok) return cutShort(r, "plugin entries");
    if (controllerLength > kMaxPluginBlob) return fail(r, "Plugin entry %u of the song image is out of range.", id);
    const u8* controller = nullptr;
    if (controllerLength && !(controller = in->take(controllerLength))) return cutShort(r, "plugin entries");
    if (!isPluginIdentityValid(identity))
        return fail(r, "Plugin entry %u of the song image does not name a plugin.", id);

    PluginLibrary& library = r.doc->plugins;
    if (PluginEntry* entry = library.find(id)) {
        if (!samePlugin(entry->identity, identity))
            return fail(r, "Plugin entry %u of the song image names another plugin than the entry with its id.", id);
        if (!dropped && revision > entry->stateVersion)
            library.setState(id, state, stateLength, controller, controllerLength, revision);
        return true;
    }
    if (library.add(identity, state, stateLength, controller, controllerLength, id, revision) != id)
        return fail(r, "Plugin entry %u of the song image could not be added.", id);
    return true;
}

bool readCapture(Reading& r) {
    ByteReader* in = r.in;
    u32 id = in->u32v();
    char name[64];
    char author[64];
    char source[96];
    char hash[33];
    in->get(name, sizeof name);
    in->get(author, sizeof author);
    in->get(source, sizeof source);
    in->get(hash, sizeof hash);
    u8 licence = in->u8v();
    u8 standIn = in->u8v();
    u8 described = in->u8v();
    u8 origin = in->u8v();
    u8 hasBytes = in->u8v();
    u64 size = in->u64v();
    if (!in->ok) return cutShort(r, "captures");
    if (id == 0 || size > kMaxCaptureBytes || origin > kMaxCaptureOrigin || standIn > kMaxCaptureStandIn ||
        licence > kMaxLicence)
        return fail(r, "Capture %u of the song image is out of range.", id);
    name[63] = 0;
    author[63] = 0;
    source[95] = 0;
    hash[32] = 0;

    CaptureLibrary& library = r.doc->captures;
    u32 got = 0;
    if (hasBytes == 1) {
        const u8* bytes = in->take(size);
        if (!bytes) return cutShort(r, "captures");
        if (library.find(id)) return true;
        if (captureLicenceTravels(licence)) {
            char actual[33];
            captureHash(bytes, size, actual);
            // Bytes that are not what the record names travel no further.
            if (std::strcmp(actual, hash) == 0) got = library.add(name, bytes, size, licence, id, nullptr, origin);
        }
    } else if (library.find(id)) {
        return true;
    }
    if (got == 0) got = library.addReference(name, hash, size, licence, id, origin);
    if (got != id) return fail(r, "Capture %u of the song image could not be added.", id);
    CaptureRef* capture = library.find(id);
    std::memcpy(capture->author, author, sizeof author);
    std::memcpy(capture->source, source, sizeof source);
    capture->standIn = standIn;
    capture->described = described;
    return true;
}

bool readLibraries(Reading& r) {
    if (!readMedia(r)) return false;
    u32 count = 0;
    if (!readCount(r, kMinImpulseBytes, "impulse responses", &count)) return false;
    for (u32 k = 0; k < count; ++k)
        if (!readImpulse(r)) return false;
    if (!readCount(r, kMinKitBytes, "kit references", &count)) return false;
    for (u32 k = 0; k < count; ++k)
        if (!readKit(r)) return false;
    count = r.in->u32v();
    if (!r.in->ok) return cutShort(r, "fonts");
    if (count > kMaxSongFonts) return fail(r, "The song image counts %u fonts; a song has at most 8.", count);
    for (u32 k = 0; k < count; ++k)
        if (!readFont(r)) return false;
    if (!readCount(r, kMinPluginBytes, "plugin entries", &count)) return false;
    for (u32 k = 0; k < count; ++k)
        if (!readPlugin(r)) return false;
    if (!readCount(r, kMinCaptureBytes, "captures", &count)) return false;
    for (u32 k = 0; k < count; ++k)
        if (!readCapture(r)) return false;
    return true;
}

// --- Reading: tables and entity slots ---------------------------------------------------------

bool readTable(Reading& r, u32 table) {
    ByteReader* in = r.in;
    Document* doc = r.doc;
    u32 size = rowSize(table);
    u32 entryBytes = size + 4;
    u32 count = in->u32v();
    if (!in->ok) return fail(r, "The song image ends inside table %u.", table);
    if (count > in->left() / entryBytes)
        return fail(r, "Table %u of the song image counts more rows than its bytes can hold.", table);
    if (count == 0) return true;
    u32 held = tableCount(*doc, table);
    if (u64(count) + held > kMaxTableRows)
        return fail(r, "Table %u of the song image counts more rows than a table can hold.", table);
    const u8* entries = in->take(u64(count) * entryBytes);

    KeySet keys;
    keys.init(doc->alloc, u64(count) + held);
    for (u32 i = 0; i < held; ++i) keys.insert(tableKey(*doc, table, i));
    // A new document starts with a tempo row at tick 0 and a meter row at bar
    // 0; the image's rows there replace them.
    u8 order = tableDescriptor(table).order;
    bool replacesFirst = order == kOrderTempoMap || order == kOrderMeterMap;
    bool counted = keyedById(table);

    alignas(16) u8 row[kLargestRow];
    const char* why = nullptr;
    bool ok = true;
    for (u32 i = 0; i < count && ok; ++i) {
        const u8* entry = entries + u64(i) * entryBytes;
        u32 key = keyOf(entry);
        std::memcpy(row, entry + 4, size);
        if (!(replacesFirst && key == 0) && !keys.insert(key)) {
            ok = fail(r, "Table %u of the song image holds key %u twice.", table, key);
        } else if (!rowValid(doc, table, key, row, &why) || !rowSafe(table, row, &why)) {
            ok = fail(r, "Row %u of table %u of the song image does not fit the song: %s.", key, table, why);
        } else {
            doc->writeRow(table, key, row, nullptr, nullptr, kAppend);
            if (counted) noteId(r, key);
        }
    }
    keys.destroy();
    return ok;
}

// Where loadSlots finds the entity slots: the image's bytes.
struct ImageSlots {
    ByteReader* in;

    // The slot count; false when the bytes end first.
    bool count(u32* slots) {
        *slots = in->u32v();
        return in->ok;
    }
    // An image's counts are not believed before its entries are read.
    void reserve(Document*, EntityLoad*) const {}
    // The next entry's tag and generation (a run's length for an empty run).
    bool head(u32, u8* tag, u32* gen) {
        *tag = in->u8v();
        *gen = in->u32v();
        return in->ok;
    }
    bool highest(u32* highest) {
        *highest = in->u32v();
        return in->ok;
    }
    // A living entity's record, copied to `record` unless it is null.
    bool record(u32, u32, EntityRecord* record) {
        const u8* bytes = in->take(sizeof(EntityRecord));
        if (bytes && record) std::memcpy(record, bytes, sizeof *record);
        return bytes != nullptr;
    }
};

// The same entries read straight from the song being cloned, as its image
// would give them, without the image's bytes: a record is built only for the
// one slot being loaded.
struct SongSlots {
    const HandlePool& pool;
    const EntityStore& store;
    u32 highestNow;

    bool count(u32* slots) {
        *slots = pool.slotCount();
        return true;
    }
    // The song's counts are known and true: the copy's arrays are made at
    // their size once instead of growing slot by slot.
    void reserve(Document* doc, EntityLoad* load) const {
        u32 slots = pool.slotCount();
        HandlePool& to = doc->entities.pool;
        to.gen.reserve(slots);
        to.highestGen.reserve(slots);
        to.alive.reserve(slots);
        to.held.reserve(slots);
        doc->entities.masks.reserve(slots);
        load->listed.reserve(pool.liveCount);
    }
    bool head(u32 s, u8* tag, u32* gen) {
        const u32 slots = pool.slotCount();
        auto unused = [&](u32 i) { return !pool.alive[i] && !pool.gen[i] && !pool.highestGen[i]; };
        if (!unused(s)) {
            *tag = pool.alive[s] ? kSlotAlive : kSlotDead;
            *gen = pool.gen[s];
            highestNow = pool.highestGen[s];
            return true;
        }
        u32 run = 1;
        while (s + run < slots && unused(s + run)) ++run;
        *tag = kSlotEmptyRun;
        *gen = run;
        return true;
    }
    bool highest(u32* highest) {
        *highest = highestNow;
        return true;
    }
    bool record(u32 s, u32 gen, EntityRecord* record) {
        if (record) store.read(makeHandle(s, gen), record);
        return true;
    }
};

// The entity slots, in one pass over their entries: each entry is checked to
// be whole and well formed, and the pool is rebuilt in slot order, which
// decides which slots are held, with the living entities written there in one
// load that checks each record and places the entities in their sorted lists
// at the end. A malformed entry anywhere is the fault reported, before a
// record that broke a rule: after such a record nothing more is written, and
// the rest of the entries is only checked.
template <typename Slots>
bool loadSlots(Reading& r, Slots& from) {
    Document* doc = r.doc;
    u32 slots = 0;
    if (!from.count(&slots)) return cutShort(r, "entity slots");
    if (slots > kMaxSlots) return fail(r, "The song image counts %u entity slots; a song has at most 4194304.", slots);

    HandlePool& pool = doc->entities.pool;
    EntityLoad load;
    load.init(doc);
    from.reserve(doc, &load);
    EntityRecord record;
    bool ok = true;
    bool writing = true;
    u32 refused = 0;  // the slot of the first record that broke a rule
    u32 emptySlots = 0;
    for (u32 s = 0; s < slots && ok;) {
        u8 tag = 0;
        u32 gen = 0;
        bool whole = from.head(s, &tag, &gen);
        if (tag == kSlotEmptyRun) {
            if (!whole) {
                ok = cutShort(r, "entity slots");
            } else if (gen == 0 || gen > slots - s) {
                ok = fail(r, "Entity slot %u of the song image starts a run of %u slots that does not fit.", s, gen);
            } else if (gen > kMaxEmptySlots - emptySlots) {
                ok = fail(r, "The song image has more than %u unused entity slots.", kMaxEmptySlots);
            } else {
                emptySlots += gen;
                if (writing) pool.restore(s + gen - 1, 0, 0);
                s += gen;
            }
            continue;
        }
        u32 highest = 0;
        whole = from.highest(&highest) && whole;
        if (!whole) {
            ok = cutShort(r, "entity slots");
        } else if ((tag != kSlotAlive && tag != kSlotDead) || gen > highest || (tag == kSlotAlive && gen == 0)) {
            ok = fail(r, "Entity slot %u of the song image is malformed.", s);
        } else if (tag == kSlotAlive && !from.record(s, gen, writing ? &record : nullptr)) {
            ok = cutShort(r, "entity slots");
        } else if (writing) {
            if (tag == kSlotAlive) {
                if ((record.mask & kMaskNoteBase) && record.noteBase.velocity == 0) record.noteBase.velocity = 1;
                if (!load.add(makeHandle(s, gen), &record, nullptr)) {
                    writing = false;
                    refused = s;
                }
            }
            pool.restore(s, gen, highest);
        }
        ++s;
    }
    if (ok && !writing)
        ok = fail(r, "Entity slot %u of the song image holds no valid note, chord symbol or point.", refused);
    if (ok) load.finish();
    load.destroy();
    return ok;
}

// The image's header, libraries and tables, and the entity slots from the
// image or, given `song`, straight from the song it was written from.
bool readImage(ByteReader* in, Document* doc, const Document* song, char* error, u32 errorSize) {
    VX_ASSERT(doc->tracks.count == 0 && doc->entities.aliveCount() == 0 && doc->media.sources.count == 0);
    if (error && errorSize) error[0] = 0;
    Reading r = {in, doc, error, errorSize, 0};

    Header header = {};
    if (!readHeader(r, &header)) return false;
    if (!readLibraries(r)) return false;
    for (u32 table : kTableOrder)
        if (!imageLast(table) && !readTable(r, table)) return false;
    if (song) {
        SongSlots slots{song->entities.pool, song->entities, 0};
        if (!loadSlots(r, slots)) return false;
    } else {
        ImageSlots slots{in};
        if (!loadSlots(r, slots)) return false;
    }
    for (u32 table : kTableOrder)
        if (imageLast(table) && !readTable(r, table)) return false;
    if (!in->ok) return cutShort(r, "slurs");
    if (in->pos != in->size)
        return fail(r, "The song image does not end after its slurs.");

    // An id the image used is never handed out again, even when its header
    // names a lower next id.
    u32 next = header.nextId;
    if (r.largestId == 0xFFFFFFFFu) return fail(r, "The song image uses the last id there is.");
    if (next <= r.largestId) next = r.largestId + 1;
    if (next > doc->nextId) doc->nextId = next;
    doc->loop.start = header.loopStart;
    doc->loop.end = header.loopEnd;
    doc->loop.enabled = header.loopEnabled;
    doc->setSyncLeader(header.syncLeader);
    doc->activePlaylist = doc->playlist(header.activePlaylist) ? header.activePlaylist : 0;
    return true;
}

}  // namespace

// --- Reading: the whole image -----------------------------------------------------------------

bool readSongImage(ByteReader* in, Document* doc, char* error, u32 errorSize) {
    return readImage(in, doc, nullptr, error, errorSize);
}

// --- Consistency ---------------------------------------------------------------------------------

bool rowWritable(Document* doc, u32 table, u32 key, const u8* row) {
    const TableDescriptor& d = tableDescriptor(table);
    if (d.rowSize == 0) return false;
    i32 at = doc->rowIndex(table, key, nullptr);
    if (row) {
        bool valid = rowValid(doc, table, key, row);
        if (!valid || at < 0) return valid;
    } else if (at < 0) {
        return false;
    }
    return !d.writable || d.writable(*doc, u32(at), key, row);
}

const char* brokenReference(Document* doc) {
    const Document& d = *doc;
    for (const Voice& v : d.voices)
        if (!d.track(v.trackId)) return "That track was deleted.";
    for (const DocContent& c : d.contents)
        if (!d.track(c.trackId)) return "That clip's track was deleted.";
    for (const ClipInstance& i : d.instances) {
        const Voice* v = d.voice(i.voiceId);
        const DocContent* c = d.content(i.contentId);
        if (!v || !c) return "That clip was deleted.";
        if (v->trackId != c->trackId) return "That clip moved to another track.";
    }
    for (const MediaTrack& m : d.mediaTracks)
        if (!d.media.find(m.mediaId)) return "That recording is gone.";
    for (const SyncPin& p : d.syncPins) {
        const MediaTrack* lane = d.mediaTrack(p.recordingId);
        if (!lane || (lane->flags & kLanePicture)) return "That recording was removed.";
    }
    for (const AutomationLane& l : d.automationLanes)
        if (!d.track(l.trackId)) return "That lane's track was deleted.";
    for (const DocAutoContent& c : d.autoContents)
        if (!d.automationLane(c.laneId)) return "That lane was deleted.";
    for (const AutoInstance& i : d.autoInstances)
        if (!d.autoContent(i.contentId)) return "That automation clip was deleted.";
    for (const SmartPart& p : d.smartParts)
        if (!d.track(p.track)) return "That smart part's track was deleted.";
    for (const ReadBar& b : d.readBars)
        if (!d.content(b.contentId) || (b.secondContent && !d.content(b.secondContent))) return "That clip was deleted.";
    for (const Take& t : d.takes) {
        const ClipInstance* i = d.instance(t.instance);
        const Voice* v = i ? d.voice(i->voiceId) : nullptr;
        const DocContent* c = d.content(t.content);
        if (!i || !v || !c || c->trackId != v->trackId) return "That take's clip was deleted.";
    }
    for (const AutomationLane& l : d.automationLanes)
        if (!d.isAutomationRowValid(l)) return "What that lane automates was removed.";
    // Nodes are sorted by owner, so each owner's nodes are one run.
    const Array<PatchNode>& nodes = d.patchNodes;
    for (u32 i = 0; i < nodes.count;) {
        u32 owner = nodes.items[i].owner;
        u32 end = i;
        while (end < nodes.count && nodes.items[end].owner == owner) ++end;
        if (!isChannel(d, owner)) return "That track was deleted.";
        const PatchWire* wires = nullptr;
        u32 wireCount = patchWires(d, owner, &wires);
        if (!isPatchValid(nodes.items + i, end - i, wires, wireCount)) return "That sound changed since.";
        i = end;
    }
    for (const PatchWire& w : d.patchWires)
        if (patchNodes(d, w.owner, nullptr) == 0) return "That sound changed since.";
    if (d.buses.count > kMaxBuses) return "There's no room for another bus.";
    for (const Bus& b : d.buses)
        if (d.track(b.id)) return "That bus clashes with a track.";
    for (u32 k = 0; k < d.sends.count; ++k) {
        const Send& s = d.sends.items[k];
        if (!d.track(s.trackId) || !bus(d, s.busId)) return "That bus or track was deleted.";
        for (u32 j = 0; j < k; ++j)
            if (d.sends.items[j].trackId == s.trackId && d.sends.items[j].busId == s.busId)
                return "That send is already there.";
    }
    return nullptr;
}

bool cloneDocument(const Document& song, Document* empty) {
    // The entities are most of a song: their records go from the song to the
    // copy one at a time, never through the image, which would hold every one
    // at its full record size.
    ByteWriter writer;
    writer.init(song.alloc);
    writeImage(song, &writer, kSongImageNoLimit, false);
    ByteReader reader;
    reader.init(writer.bytes.items, writer.bytes.count);
    bool ok = readImage(&reader, empty, &song, nullptr, 0) && reader.ok && reader.left() == 0;
    writer.destroy();
    return ok;
}

}  // namespace vx
