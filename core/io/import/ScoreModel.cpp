// The score model's arrays and the tuplet groups readers collect.
#include "core/io/import/ScoreModel.h"

#include <cmath>
#include <cstring>

#include "core/io/import/ImportMemory.h"

namespace vx {

void initSong(GpSong& song, Allocator* alloc) {
    song.bars.init(alloc);
    song.tracks.init(alloc);
    song.notes.init(alloc);
    song.tempos.init(alloc);
    song.controls.init(alloc);
    song.markers.init(alloc);
    song.chords.init(alloc);
    song.tuplets.init(alloc);
    song.slurs.init(alloc);
    song.barStarts.init(alloc);
    song.extras.init(alloc);
    song.title[0] = song.artist[0] = song.subtitle[0] = song.composer[0] = song.arranger[0] = 0;
}

void destroySong(GpSong& song) {
    song.bars.release();
    song.tracks.release();
    song.notes.release();
    song.tempos.release();
    song.controls.release();
    song.markers.release();
    song.chords.release();
    song.tuplets.release();
    song.slurs.release();
    song.barStarts.release();
    song.extras.release();
}

GpNoteExtra* makeExtra(GpSong& song, GpNote& note) {
    if (note.extra) return &song.extras[note.extra - 1];
    GpNoteExtra zero;
    std::memset(&zero, 0, sizeof zero);
    if (!tryPush(song.extras, zero)) return nullptr;
    // The count after the push is the new index plus one, which leaves 0 free to mean "no extra".
    note.extra = song.extras.count;
    return &song.extras[song.extras.count - 1];
}

bool GpTupletGroups::beat(GpSong& song, u32 track, u32 voice, u32 bar, f64 position, f64 base, f64 unit, u8 count,
                          u8 normal, f64 actual) {
    // Four voices a track for 128 tracks give slots 0 to 511; close() splits the number back into
    // track and voice.
    u32 s = (track & 127) * 4 + (voice & 3);
    Slot& slot = slots[s];
    bool ok = true;
    // A group never crosses a bar line or a change of ratio: what was collected so far is closed
    // before the new beat is looked at.
    if (slot.open && (slot.count != count || slot.bar != bar)) ok = close(song, s);
    // Triplets are read as plain beats; they never make a group of their own.
    if (count == 0 || count == 3) return ok;
    if (slot.open) {
        if (unit < slot.unit) slot.unit = unit;
    } else {
        std::memset(&slot, 0, sizeof slot);
        slot.open = 1;
        slot.bar = bar;
        slot.count = count;
        slot.normal = normal;
        slot.start = position;
        slot.unit = unit;
    }
    slot.base += base;
    slot.actual += actual;
    // For a quintuplet of eighths, 5 x 480 = 2400 written ticks make one group. The slot closes
    // once the sum is within half a tick of a multiple of that; otherwise it stays open for more
    // beats.
    f64 whole = f64(count) * slot.unit;
    if (slot.base < whole - 0.5) return ok;
    f64 n = std::trunc(slot.base / whole + 0.5);
    if (std::fabs(slot.base - n * whole) < 0.5) ok = close(song, s) && ok;
    return ok;
}

bool GpTupletGroups::close(GpSong& song, u32 s) {
    Slot& slot = slots[s];
    if (!slot.open) return true;
    // Cleared before the checks, so a group that is too short or has an odd unit is dropped and a
    // second close does nothing.
    slot.open = 0;
    if (slot.count == 0 || !(slot.unit > 0)) return true;
    f64 d = slot.base / (f64(slot.count) * slot.unit);
    if (d < 0.5) return true;
    // The unit must be a plain note value from a quarter to a sixty-fourth.
    i32 exponent = -1;
    for (i32 j = 2; j <= 6; ++j) {
        f64 value = 3840.0 / f64(1 << j);
        // A one percent tolerance absorbs rounding in the reader's values; 480 matches j = 3, the
        // eighth.
        if (std::fabs(slot.unit - value) <= value * 0.01) exponent = j;
    }
    if (exponent < 0 || !(d > 0.5)) return true;
    for (u32 r = 0;; ++r) {
        GpTuplet t;
        std::memset(&t, 0, sizeof t);
        t.bar = slot.bar;
        t.track = u8(s / 4);
        t.voice = u8(s % 4);
        t.count = slot.count;
        t.normal = slot.normal;
        t.unit = u8(exponent);
        t.start = slot.start + f64(r) * slot.unit * slot.normal;
        t.span = slot.unit * slot.normal;
        if (!tryPush(song.tuplets, t)) return false;
        // One record is written for each whole group: with d = 2 the test holds at r = 0 and fails
        // at r = 1, which gives two tuplets one span apart.
        if (!(d > f64(r) + 1.5)) break;
    }
    return true;
}

bool GpTupletGroups::flush(GpSong& song) {
    bool ok = true;
    // close() stands before "&& ok" so that the remaining slots are still closed after a failure.
    for (u32 s = 0; s < 512; ++s) ok = close(song, s) && ok;
    return ok;
}

}  // namespace vx
