// Recorded takes into song-file entries, and back.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/agent/session/Session.h"
#include "core/base/TextScan.h"
#include "core/io/song/Attachments.h"
#include "core/model/Document.h"

namespace vx {

// Carries recorded takes between a document's media and WAV entries of a song file. For saving,
// takeEntries picks the takes the song plays, notes those the file already stores, and encodes the
// others into writers whose bytes the archive inputs point at, so the inputs hold only until the
// same TakeEntries is filled again or destroyed. For opening, openTakesInSong matches entry names,
// without case, to sources that still lack samples, then decodes and attaches them.
void collectPlayedMedia(const Document& doc, Array<u32>* out) {
    out->count = 0;
    u32 lanes = doc.mediaLanes();
    for (u32 i = 0; i < lanes; ++i) out->push(doc.mediaTracks[i].mediaId);
    for (const DocContent& c : doc.contents)
        if (c.source) out->push(c.source);
    // playedMedia searches by halves and needs this order; an id pushed twice does no harm there.
    std::sort(out->items, out->items + out->count);
}

bool playedMedia(const Array<u32>& played, u32 mediaId) {
    return std::binary_search(played.items, played.items + played.count, mediaId);
}

namespace {

// A 24-bit stereo WAV whose sizes still fit its 32-bit fields.
constexpr u64 kWavMaxFrames = (0xFFFFFFFFull - 64) / 6;
// What deflated entries may inflate to, against the file's size; stored takes
// don't count.
constexpr u64 kTakesInflateRatio = 64;
constexpr u64 kTakesInflateFloor = 1ull << 20;
constexpr u64 kTakesInflateCeiling = 1ull << 32;

struct Waiting {
    char name[64];  // lower case, for matching entry names without case
    u32 order;      // library order
    MediaSource* source;
    u8 done;
};

// Equal names fall back to library order, which counts from 1, so a search key with order 0 sorts
// before every take of its name and lower_bound lands on the first.
bool byName(const Waiting& a, const Waiting& b) {
    int c = std::strcmp(a.name, b.name);
    return c ? c < 0 : a.order < b.order;
}

}  // namespace

void TakeEntries::init(Allocator* allocator) {
    names.init(allocator);
    writers.init(allocator);
    inputs.init(allocator);
    stored.init(allocator);
    skipped = 0;
}

void TakeEntries::destroy() {
    for (WavWriter& w : writers) w.destroy();
    names.release();
    writers.release();
    inputs.release();
    stored.release();
    skipped = 0;
}

void takeEntries(const Document& doc, const char* songPath, TakeEntries* entries) {
    // Each writer is destroyed before the counts drop to 0, since after that nothing would reach
    // its buffers.
    for (WavWriter& w : entries->writers) w.destroy();
    entries->names.count = 0;
    entries->writers.count = 0;
    entries->inputs.count = 0;
    entries->stored.count = 0;
    entries->skipped = 0;
    Allocator* alloc = entries->names.alloc;
    Array<u32> used;
    used.init(alloc);
    collectPlayedMedia(doc, &used);
    for (const MediaSource* m : doc.media.sources) {
        if (!m->take[0] || !m->takeInSong || !m->samples || m->frames == 0) continue;
        if (!playedMedia(used, m->id)) continue;
        TakeName name{};
        if (takeEntry(m->take, name.text, sizeof name.text) == 0) continue;
        // Asked before the limits below, so a take the file already stores is kept without
        // encoding and never counts as skipped.
        if (songPath && songPath[0] && archiveFileHasStored(songPath, name.text, alloc)) {
            entries->stored.push(name);
            continue;
        }
        // Written as a negated range so that a NaN rate is refused too; the upper bound keeps the
        // rounded rate within u32.
        if (m->frames > kWavMaxFrames || !(m->rate >= 1.0 && m->rate <= 4294967295.0)) {
            ++entries->skipped;
            continue;
        }
        WavWriter w;
        w.init(alloc, u32(std::llround(m->rate)), 24);
        // Blocks of 1,048,576 frames keep each count within u32: 2,500,000 frames go out as two
        // full blocks and one of 402,848.
        for (u64 at = 0; at < m->frames;) {
            u64 part = std::min<u64>(m->frames - at, 1u << 20);
            w.write(m->samples + at * 2, u32(part));
            at += part;
        }
        w.finish();
        entries->names.push(name);
        // `w` is not destroyed here, because the pushed copy goes on using its buffers.
        entries->writers.push(w);
    }
    used.release();
    // The names and writers have stopped moving: the inputs may point at them.
    for (u32 i = 0; i < entries->writers.count; ++i) {
        const WavWriter& w = entries->writers[i];
        entries->inputs.push(ArchiveInput{entries->names[i].text, w.bytes.items, w.bytes.count});
    }
}

u32 openTakesInSong(Document* doc, const void* bytes, u64 size) {
    Allocator* alloc = doc->media.alloc;
    Array<Waiting> waiting;
    waiting.init(alloc);
    u32 order = 0;
    for (MediaSource* m : doc->media.sources) {
        ++order;
        if (!m->take[0] || !m->takeInSong || m->samples) continue;
        Waiting w{};
        if (takeEntry(m->take, w.name, sizeof w.name) == 0) continue;
        lowerAsciiText(w.name);
        w.order = order;
        w.source = m;
        waiting.push(w);
    }
    u32 attached = 0;
    ArchiveReader reader = {};
    if (waiting.count == 0 || !bytes || !reader.open(bytes, size, alloc)) {
        waiting.release();
        return 0;
    }
    // Comparing with the divided ceiling keeps the product from overflowing. Files above 64 MiB
    // get the full 4 GiB, while 10,000 bytes give 640,000, which the next line raises to 1 MiB.
    u64 budget = size > kTakesInflateCeiling / kTakesInflateRatio ? kTakesInflateCeiling : size * kTakesInflateRatio;
    reader.limitInflate(std::max(budget, kTakesInflateFloor));
    std::sort(waiting.items, waiting.items + waiting.count, byName);
    // One pass over the entries, each looked up among the waiting takes, so a
    // file with many entries and many takes costs no more than both together.
    AudioData audio;
    audio.init(alloc);
    for (u32 i = 0, n = reader.count(); i < n; ++i) {
        Waiting key{};
        if (!reader.entryName(i, key.name, sizeof key.name)) continue;
        lowerAsciiText(key.name);
        Waiting* at = std::lower_bound(waiting.items, waiting.items + waiting.count, key, byName);
        if (at == waiting.items + waiting.count || std::strcmp(at->name, key.name) != 0 || at->done) continue;
        // The first entry of a name is the take's, whatever it holds.
        at->done = 1;
        u64 length = 0;
        void* wav = reader.extractAt(i, &length);
        if (!wav) continue;
        bool decoded = decodeAudio(static_cast<const u8*>(wav), length, &audio);
        // Freed before the result is checked, so a failed decode leaks nothing; that take just
        // stays without samples and the loop goes on.
        archiveFree(alloc, wav);
        if (!decoded || audio.frames == 0 || (audio.channels != 1 && audio.channels != 2)) continue;
        if (doc->media.attach(at->source->id, audio.samples.items, audio.frames, audio.channels, audio.rate)) ++attached;
    }
    audio.destroy();
    reader.close();
    waiting.release();
    return attached;
}

}  // namespace vx
