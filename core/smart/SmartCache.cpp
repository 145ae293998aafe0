/*
 * Keeps two caches behind one untyped pointer in the document: the chord timeline as raw bytes,
 * and a list of realised parts. Both lookups go through cachesOf, which makes the block on first
 * use and registers the function that frees it. A hit is served from stored bytes; a miss calls
 * smartChords or realizeSmart and stores the result under the current revision. Chords are copied
 * out to the caller, while part notes are lent as a pointer into the cache.
 */
#include "core/smart/SmartCache.h"

#include <cstring>

#include "core/model/Document.h"

namespace vx {

namespace {

// One realised part: the row it was realised from (every byte), the revision
// and timeline length it was realised at, and its notes back to back.
struct SmartRealizedEntry {
    SmartPart part;
    u32 revision;
    u32 chordCount;
    u32 noteCount;
    Array<u8> notes;  // one byte more than the notes, so never empty
};

struct SmartCaches {
    Allocator* alloc;
    bool chordsValid;
    u32 chordsRevision;
    u32 chordCount;
    Array<u8> chordBytes;
    Array<SmartRealizedEntry> parts;
    SmartCacheCounts counts;
};

// Ends the life of every notes pointer that realizeSmartCached has handed out.
void emptyParts(SmartCaches* c) {
    for (SmartRealizedEntry& e : c->parts) e.notes.release();
    c->parts.clear();
}

void releaseCaches(Document* doc) {
    SmartCaches* c = static_cast<SmartCaches*>(doc->smartCache);
    if (!c) return;
    emptyParts(c);
    c->parts.release();
    c->chordBytes.release();
    Allocator* a = c->alloc;
    a->free(a->ctx, c, sizeof *c);
}

SmartCaches* cachesOf(Document& doc) {
    if (doc.smartCache) return static_cast<SmartCaches*>(doc.smartCache);
    Allocator* a = orDefault(doc.alloc);
    auto* c = static_cast<SmartCaches*>(a->alloc(a->ctx, sizeof(SmartCaches), alignof(SmartCaches)));
    VX_ASSERT(c != nullptr);
    // Zeroing comes before the init calls, which would otherwise be wiped. It also leaves
    // chordsValid false and the counts at zero.
    std::memset(static_cast<void*>(c), 0, sizeof *c);
    c->alloc = a;
    c->chordBytes.init(a);
    c->parts.init(a);
    doc.smartCache = c;
    doc.releaseSmartCache = releaseCaches;
    return c;
}

}  // namespace

void smartChordsCached(Document& doc, Array<SongChord>* out) {
    SmartCaches* c = cachesOf(doc);
    // The flag is needed besides the revision: a new block holds revision 0, so a document at
    // revision 0 would otherwise match and get an empty timeline.
    if (c->chordsValid && c->chordsRevision == doc.revision) {
        ++c->counts.chordHits;
        out->clear();
        out->append(reinterpret_cast<const SongChord*>(c->chordBytes.items), c->chordCount);
        return;
    }
    ++c->counts.chordBuilds;
    out->clear();
    smartChords(doc, out);
    c->chordBytes.clear();
    c->chordBytes.append(reinterpret_cast<const u8*>(out->items), u32(out->count * sizeof(SongChord)));
    c->chordCount = out->count;
    c->chordsRevision = doc.revision;
    c->chordsValid = true;
}

const SmartNote* realizeSmartCached(Document& doc, const SmartPart& part, const Array<SongChord>& chords,
                                    u32* count) {
    SmartCaches* c = cachesOf(doc);
    for (SmartRealizedEntry& e : c->parts) {
        // Stored entries all share one revision, so the first one decides for the list. The break
        // matters because the list being walked has just been emptied.
        if (e.revision != doc.revision) {
            emptyParts(c);
            break;
        }
        if (e.chordCount == chords.count && std::memcmp(&e.part, &part, sizeof part) == 0) {
            ++c->counts.partHits;
            *count = e.noteCount;
            return reinterpret_cast<const SmartNote*>(e.notes.items);
        }
    }
    ++c->counts.partRealisations;
    Array<SmartNote> notes;
    notes.init(c->alloc);
    realizeSmart(doc, part, chords, &notes);
    SmartRealizedEntry entry;
    std::memset(static_cast<void*>(&entry), 0, sizeof entry);
    // Copied bytewise so that padding matches too, as the lookup compares whole rows with memcmp.
    std::memcpy(&entry.part, &part, sizeof part);
    entry.revision = doc.revision;
    entry.chordCount = chords.count;
    entry.noteCount = notes.count;
    u64 bytes = u64(notes.count) * sizeof(SmartNote);
    entry.notes.init(c->alloc);
    // With 0 notes this still reserves 1 byte, so the pointer returned is not null while the count
    // is 0.
    entry.notes.reserve(bytes + 1);
    entry.notes.append(reinterpret_cast<const u8*>(notes.items), u32(bytes));
    notes.release();
    SmartRealizedEntry* stored = c->parts.push(entry);
    *count = stored->noteCount;
    return reinterpret_cast<const SmartNote*>(stored->notes.items);
}

SmartCacheCounts smartCacheCounts(const Document& doc) {
    const SmartCaches* c = static_cast<const SmartCaches*>(doc.smartCache);
    // Reading the counts does not create the caches; a document without them reports zeros.
    return c ? c->counts : SmartCacheCounts{0, 0, 0, 0};
}

}  // namespace vx
