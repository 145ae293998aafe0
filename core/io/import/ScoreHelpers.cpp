/*
 * Cuts lyrics into syllables, fits meters to bar lengths, and turns hairpins and whammy curves
 * into note velocities and modifiers for the score readers. The functions stand alone, except that
 * pickupBar asks meterFor for the meter of a shortened first bar. pickupBar and rampHairpins
 * change the song in place, so the first bar's length and the notes with their hairpins have to be
 * filled in before they are called.
 */
#include "core/io/import/ScoreHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/io/import/ImportMemory.h"
#include "core/model/TempoMap.h"

namespace vx {

namespace {
bool separator(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '+' || c == '-'; }
}  // namespace

bool nextSyllable(const char* lyrics, u32* cursor, char* out, u32 capacity, bool* hyphen) {
    if (hyphen) *hyphen = false;
    if (!lyrics || !cursor) return false;
    // The cursor comes from an earlier call and never lies past the NUL.
    u32 at = *cursor;
    while (lyrics[at] && separator(lyrics[at])) ++at;
    if (!lyrics[at]) {
        *cursor = at;
        return false;
    }
    u32 start = at;
    while (lyrics[at] && !separator(lyrics[at])) ++at;
    // A '-' directly after the syllable is stepped over here and reported as a hyphen: "Hal-lo"
    // gives "Hal" with the cursor at 4, then "lo" with the cursor at 6.
    bool dash = lyrics[at] == '-';
    if (hyphen) *hyphen = dash;
    if (out && capacity) {
        // One byte is kept for the NUL. When the cut would fall before a UTF-8 continuation byte,
        // the loop moves it back to the start of that character.
        u32 length = std::min(at - start, capacity - 1);
        while (length > 0 && (u8(lyrics[start + length]) & 0xC0) == 0x80 && start + length < at) --length;
        std::memcpy(out, lyrics + start, length);
        out[length] = 0;
    }
    *cursor = dash ? at + 1 : at;
    return true;
}

bool meterFor(f64 length, u8* numerator, u8* denominator) {
    const u32 denominators[] = {4, 8, 16, 32};
    for (u32 d : denominators) {
        // A length of 1440 ticks is 1.5 quarters, which is refused, then 3 eighths, so the result
        // is 3/8.
        f64 c = length / (3840.0 / f64(d));
        f64 n = std::nearbyint(c);
        if (std::fabs(c - n) < 0.000001 && n != 0 && n > 0 && n <= 99 && MeterMap::isValid(u32(n), d)) {
            *numerator = u8(n);
            *denominator = u8(d);
            return true;
        }
    }
    return false;
}

bool pickupBar(GpSong& song) {
    if (song.bars.count < 2) return false;
    GpBar& first = song.bars[0];
    if (first.denominator == 0) return false;
    f64 nominal = f64(first.numerator) * 3840.0 / f64(first.denominator);
    u8 n = 0, d = 0;
    // An unmeasured length of 0 and a bar that is already full are left alone. In 4/4 the nominal
    // length is 3840, so content of 960 ticks turns the bar into 1/4.
    if (!(first.length > 0) || !(first.length < nominal - 0.000001) || !meterFor(first.length, &n, &d)) return false;
    first.numerator = n;
    first.denominator = d;
    song.pickup = 1;
    return true;
}

bool rampHairpins(GpSong& song, Allocator* alloc) {
    Array<u32> order;
    order.init(alloc);
    Array<PointView> points;
    points.init(alloc);
    u32 n = song.notes.count;
    bool ok = tryReserve(order, n) && tryReserve(points, n);
    if (!ok) {
        order.release();
        points.release();
        return false;
    }
    for (u32 i = 0; i < n; ++i)
        if (!song.notes[i].grace) order.push(i);
    const GpNote* notes = song.notes.items;
    std::sort(order.begin(), order.end(), [notes](u32 a, u32 b) {
        const GpNote &x = notes[a], &y = notes[b];
        if (x.track != y.track) return x.track < y.track;
        if (x.voice != y.voice) return x.voice < y.voice;
        if (x.bar != y.bar) return x.bar < y.bar;
        if (x.position != y.position) return x.position < y.position;
        // The index breaks ties, so notes of one chord come out in the same order on every run
        // although std::sort is not stable.
        return a < b;
    });
    for (u32 i = 0; i < order.count;) {
        const GpNote& head = notes[order[i]];
        PointView v;
        std::memset(&v, 0, sizeof v);
        v.first = i;
        v.velocity = head.velocity;
        v.hairpin = head.hairpin;
        v.track = head.track;
        v.voice = head.voice;
        u32 j = i;
        while (j < order.count) {
            const GpNote& o = notes[order[j]];
            if (o.track != head.track || o.voice != head.voice || o.bar != head.bar || o.position != head.position) break;
            // The chord takes its velocity from its first note, but the last non-zero hairpin
            // among its notes wins.
            if (j > i && o.hairpin) v.hairpin = o.hairpin;
            ++j;
        }
        v.count = j - i;
        points.push(v);
        i = j;
    }
    auto setPoint = [&](u32 k, i32 velocity) {
        velocity = std::clamp(velocity, 1, 127);
        points[k].velocity = velocity;
        for (u32 m = 0; m < points[k].count; ++m) song.notes[order[points[k].first + m]].velocity = u8(velocity);
    };
    for (u32 c = 0; c < points.count;) {
        const PointView start = points[c];
        if (!start.hairpin) {
            ++c;
            continue;
        }
        i32 d = start.hairpin > 0 ? 1 : -1;
        u32 l = c + 1;
        while (l < points.count && points[l].hairpin == start.hairpin && points[l].track == start.track &&
               points[l].voice == start.voice)
            ++l;
        i32 h = start.velocity;
        // The point right after the hairpin may serve as its goal, provided it belongs to the same
        // track and voice.
        u32 last = l < points.count && points[l].track == start.track && points[l].voice == start.voice ? l : l - 1;
        u32 target = 0;
        for (u32 o = c + 1; o <= last && o < points.count; ++o)
            if ((points[o].velocity - h) * d > 0) {
                target = o;
                break;
            }
        if (target) {
            i32 to = points[target].velocity;
            // With velocity 64 at the start and 96 four points later, the points between get 72,
            // 80 and 88.
            for (u32 t = 1; c + t < target; ++t) setPoint(c + t, h + (to - h) * i32(t) / i32(target - c));
        } else if (l > c + 1) {
            i32 steps = i32(l - c - 1);
            // Without a goal the velocity moves by 16 over the hairpin: from 80, four further
            // points of a crescendo get 84, 88, 92 and 96.
            for (u32 m = 1; c + m < l; ++m) setPoint(c + m, h + d * 16 * i32(m) / steps);
        }
        c = l;
    }
    order.release();
    points.release();
    return true;
}

Modifier whammyModifier(const Bend& bend) {
    Modifier m;
    std::memset(&m, 0, sizeof m);
    u32 n = std::min<u32>(bend.count, 8);
    bool any = false;
    for (u32 i = 0; i < n; ++i) any |= bend.points[i].value != 0;
    if (!any) return m;
    m.flags = 1;
    u32 count = std::min<u32>(n, 6);
    for (u32 k = 0; k < count; ++k) {
        // Picks points spread evenly with both ends kept: of 8 points, numbers 0, 1, 3, 4, 6 and 7
        // remain.
        u32 from = count > 1 ? u32(std::lround(f64((n - 1) * k) / f64(count - 1))) : 0;
        m.points[k] = bend.points[from];
    }
    m.pointCount = u8(count);
    return m;
}

}  // namespace vx
