// The Guitar Pro import entry, and the reader of the binary Guitar Pro 3, 4
// and 5 files: header, song texts, lyrics, MIDI channels, bar headers and
// tracks, then the bars beat by beat into the score model.
//
// The cursor never reads past the data: the first read past the end clears its
// ok flag and every later read yields zeros, so the reader runs straight on
// and checks the flag where a decision depends on what was read. Every count
// read from the file is bounded before it drives a loop, so the work stays in
// proportion to the bytes.
#include <cmath>
#include <cstring>

#include "core/base/Utf8.h"
#include "core/io/import/GuitarPro.h"
#include "core/io/import/GuitarProMarks.h"
#include "core/io/import/ImportMemory.h"
#include "core/io/import/ScoreHelpers.h"
#include "core/edit/DefaultMix.h"
#include "core/model/Document.h"
#include "core/model/EntityRules.h"
#include "core/model/TempoMap.h"

namespace vx {
namespace {

using namespace gpmarks;

// The text is compared with what follows the 19-character prefix of the header string, and the
// number is what the reader's later layout tests compare against.
struct VersionName {
    const char* text;
    u32 version;
};
// Matching is by the whole text, so a version string missing here is reported as unknown. Later
// code tests for exactly 300, 500 and 510 as well as for 400 and up and 500 and up, so a new entry
// needs each of those tests checked.
const VersionName kVersions[] = {
    {"v3.00", 300}, {"v4.00", 400}, {"v4.06", 406}, {"L4.06", 406}, {"v5.00", 500}, {"v5.10", 510},
};

// Direction table entries of version 5 files: targets for 0-4, jumps for
// 5-16 (with their continuation), to-coda marks for 17-18.
const u8 kSigns[5] = {kTargetCoda, kTargetDoubleCoda, kTargetSegno, kTargetSegnoSegno, kTargetFine};
// Indexed by (entry - 5) % 4, while (entry - 5) / 4 picks the kind of jump. Entry 10 gives 5 / 4 =
// 1 and 5 % 4 = 1: the second jump kind, ending with kJumpEndAlCoda.
const u8 kAl[4] = {kJumpEndPlain, kJumpEndAlCoda, kJumpEndAlDoubleCoda, kJumpEndAlFine};
// Stroke spans by code 1 to 6, in ticks.
const u16 kSpan[7] = {0, 30, 30, 60, 120, 240, 480};
// Version 4 slide values -2..4 as version 5 slide flags.
const u8 kGp4Slide[7] = {32, 16, 0, 1, 2, 4, 8};

// Also sizes lastNote and keeps a track index within the u8 that notes, chords and controls store.
constexpr u32 kMaxTracks = 128;
constexpr u32 kMaxBars = 100000;
// Limit for one voice of one track in one bar.
constexpr u32 kMaxBeats = 4096;
constexpr u32 kLyricLines = 5;
// Includes the terminator, so a longer line keeps its first 2047 bytes while the cursor still
// passes the whole of it.
constexpr u32 kLyricBytes = 2048;

}  // namespace

// The file cursor: little-endian reads that turn into zeros past the end.
struct In {
    const u8* p;
    const u8* end;
    bool ok;

    // The count is compared with the bytes left instead of being added to p, so a huge count taken
    // from the file cannot push the pointer out of the buffer.
    bool has(u64 n) const { return ok && u64(end - p) >= n; }
    void skip(u64 n) {
        if (!has(n)) {
            ok = false;
            p = end;
            return;
        }
        p += n;
    }
    u8 byte() {
        if (!has(1)) {
            // With one byte asked for, p is already at the end here, so it need not be moved as
            // the wider reads do.
            ok = false;
            return 0;
        }
        return *p++;
    }
    i8 sbyte() { return i8(byte()); }
    i16 i16le() {
        if (!has(2)) {
            ok = false;
            p = end;
            return 0;
        }
        u16 v = u16(p[0] | p[1] << 8);
        p += 2;
        return i16(v);
    }
    i32 i32le() {
        if (!has(4)) {
            ok = false;
            p = end;
            return 0;
        }
        // Each byte is widened to u32 before its shift, so a top byte of 128 or more does not
        // shift into the sign of an int.
        u32 v = u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
        p += 4;
        return i32(v);
    }
    // Bytes into `out`, cut to its capacity, NUL-terminated.
    void text(u64 n, u64 keep, char* out, u32 capacity) {
        // The cursor moves by n, the width of the field, whatever part of it is kept. A 30-byte
        // field with a text of 24 keeps 24 bytes and still advances by 30. On a short file the
        // output becomes an empty string.
        if (!has(n)) {
            ok = false;
            p = end;
            if (out && capacity) out[0] = 0;
            return;
        }
        if (out && capacity) {
            u64 k = keep < n ? keep : n;
            // One byte of the capacity is held back for the terminator.
            if (k > capacity - 1) k = capacity - 1;
            std::memcpy(out, p, k);
            out[k] = 0;
        }
        p += n;
    }
    // One length byte c, then exactly n bytes; the text is the first min(c, n).
    void byteString(u32 n, char* out, u32 capacity) {
        u8 c = byte();
        text(n, c, out, capacity);
    }
    // An int32 size s, then (when s > 0) a length byte c and s - 1 bytes.
    void intByteString(char* out, u32 capacity) {
        i32 s = i32le();
        // Cleared before the early return, so a size of zero or less leaves an empty string and
        // not the buffer's old content.
        if (out && capacity) out[0] = 0;
        if (s <= 0 || !ok) return;
        u8 c = byte();
        // The size counts the length byte too: size 6 means one length byte and 5 of text. A
        // capacity of 0 turns the call into a skip, which is how unwanted strings are passed over.
        text(u64(s) - 1, c, capacity ? out : nullptr, capacity);
    }
};

namespace {

// Values as the file stores them; readTracks checks and scales them when a track refers to the
// channel.
struct Channel {
    i32 program;
    u8 volume;
    u8 balance;
};

struct LyricLine {
    // Counted from 0; completeBeat takes no syllable from the line before this bar.
    u32 startBar;
    // Where nextSyllable carries on in the text. It moves as beats with notes are completed, so
    // beats must be handled in playing order.
    u32 cursor;
    char text[kLyricBytes];
};

// Everything the reader needs for one file, in one zero-filled block.
struct Gp5Reader {
    GpSong* song;  // the caller's
    In in;
    u32 version;
    // Kept apart from in.ok, which tells that the data ran out. Loops and callers test both
    // through good().
    bool failed;  // a check failed or memory ran out
    Channel channels[64];
    i32 lyricTrack;
    u32 lyricCount;
    LyricLine lyrics[kLyricLines];
    // Bar numbers counted from 1, indexed by direction entry. Zero or less means the direction is
    // not used.
    i16 directions[19];
    GpTupletGroups tuplets;
    // Index in song->notes of the latest note, grace notes left out, by track, voice and string;
    // -1 when there is none. Ties and hammer-ons reach back through it across bars, and an index
    // stays valid when the notes array grows.
    i32 lastNote[kMaxTracks][2][7];
    // The beat being read.
    u32 beatArticulations;
    // From here to technique, the fields are set by readBeatEffects and cleared at the end of
    // completeBeat, whereas beatArticulations and text are cleared at the start of a beat's data
    // in readBeat.
    Modifier whammy;
    u8 strum;
    u16 strumSpan;
    u8 rasgueado;
    u8 technique;
    char text[32];
    // Count of the song's notes before this beat's were read, so the beat's own notes run from
    // here to the end of the array.
    u32 firstNote;

    bool v5() const { return version >= 500; }
    bool v4up() const { return version >= 400; }
    void fail() { failed = true; }
    bool good() const { return in.ok && !failed; }
    // A failed push is only recorded, so callers may run on until their next check of good().
    void push(const GpNote& note) {
        if (!tryPush(song->notes, note)) fail();
    }
};

// False has two meanings: with *unknownVersion set, the prefix matched but the version is not in
// the table; without it, the prefix was absent or the data too short.
bool readHeader(Gp5Reader& r, int* unknownVersion) {
    char version[32];
    r.in.byteString(30, version, sizeof version);
    if (!r.in.ok || std::strncmp(version, "FICHIER GUITAR PRO ", 19) != 0) return false;
    for (const VersionName& v : kVersions)
        if (std::strcmp(version + 19, v.text) == 0) {
            r.version = v.version;
            return true;
        }
    *unknownVersion = 1;
    return false;
}

// The strings have no index, so the unwanted ones must still be read: the size of each tells where
// the next begins.
void readInfo(Gp5Reader& r) {
    GpSong& s = *r.song;
    In& in = r.in;
    in.intByteString(s.title, 64);
    in.intByteString(s.subtitle, 64);
    in.intByteString(s.artist, 64);
    in.intByteString(nullptr, 0);  // album
    if (r.v5()) in.intByteString(nullptr, 0);  // words
    in.intByteString(s.composer, 64);
    for (int i = 0; i < 3; ++i) in.intByteString(nullptr, 0);  // rights, tab author, instructions
    toUtf8InPlace(s.title, 64, LegacyText::windows1252);
    toUtf8InPlace(s.subtitle, 64, LegacyText::windows1252);
    toUtf8InPlace(s.artist, 64, LegacyText::windows1252);
    toUtf8InPlace(s.composer, 64, LegacyText::windows1252);
    i32 notices = in.i32le();
    // A negative count is accepted and reads nothing, since the loop below does not start.
    if (notices > 10000) return r.fail();
    for (i32 i = 0; i < notices && in.ok; ++i) in.intByteString(nullptr, 0);
}

void readLyrics(Gp5Reader& r) {
    In& in = r.in;
    // The file counts tracks from 1; anything below names no track (and the
    // lowest 32-bit value has no predecessor).
    i32 track = in.i32le();
    // -1 equals no track index, so completeBeat then hands out no lyrics.
    r.lyricTrack = track > 0 ? track - 1 : -1;
    for (u32 line = 0; line < kLyricLines && in.ok; ++line) {
        i32 start = in.i32le();
        i32 n = in.i32le();
        // The start bar and size are stored for empty lines too, so both are consumed before the
        // line is passed over.
        if (n < 1) continue;
        if (!in.has(u64(n))) {
            // This skip is known to fail: it clears the ok flag and moves to the end, and readGp5
            // stops at its next check.
            in.skip(u64(n));
            return;
        }
        // The slot is claimed only by the increment below, so a line that turns out empty leaves
        // it to the next one. With five passes at most, the index stays below kLyricLines.
        LyricLine& kept = r.lyrics[r.lyricCount];
        in.text(u64(n), u64(n), kept.text, kLyricBytes);
        toUtf8InPlace(kept.text, kLyricBytes, LegacyText::windows1252);
        if (!kept.text[0]) continue;
        // The file counts bars from 1: a start of 5 becomes 4, and 1 or less becomes the first
        // bar.
        kept.startBar = start > 1 ? u32(start - 1) : 0;
        kept.cursor = 0;
        ++r.lyricCount;
    }
}

// The endings of bars before this one, back to the nearest repeat start.
u16 gp4EndingMask(const GpSong& s, u32 e) {
    // Before version 5 a bar stores one ending number e, read as endings 1 to e minus those
    // already used since the repeat start. After a bar with ending 1, a bar with 3 gives 7 & ~1 =
    // 6, that is endings 2 and 3.
    u32 used = 0;
    for (u32 i = s.bars.count; i-- > 0;) {
        if (s.bars[i].repeatStart) break;
        used |= s.bars[i].endings;
    }
    // The mask has 16 bits, and e can be as large as 255, which would shift beyond the width of
    // the type.
    u32 all = e >= 16 ? 0xFFFFu : (1u << e) - 1;
    u32 mask = all & ~used;
    // When the earlier bars have used up 1 to e, the bar still gets the single ending e, so the
    // result is never 0.
    if (!mask) mask = 1u << ((e - 1) & 15);
    return u16(mask);
}

void readBarHeaders(Gp5Reader& r, u32 barCount) {
    In& in = r.in;
    GpSong& s = *r.song;
    // Room for the whole count is taken here, so the plain push at the end of the loop needs no
    // check. readGp5 has already bounded barCount.
    if (!tryReserve(s.bars, barCount)) return r.fail();
    // Declared outside the loop because a header stores only what changes: after a bar in 3/4,
    // bars without flags 0x01 and 0x02 stay in 3/4.
    u8 numerator = 4, denominator = 4;
    for (u32 i = 0; i < barCount && r.good(); ++i) {
        if (r.v5() && i > 0) in.skip(1);
        GpBar bar;
        std::memset(&bar, 0, sizeof bar);
        u8 flags = in.byte();
        if (flags & 0x01) numerator = in.byte();
        if (flags & 0x02) denominator = in.byte();
        bar.numerator = numerator;
        bar.denominator = denominator;
        if (flags & 0x04) bar.repeatStart = 1;
        if (flags & 0x08) {
            u32 count = in.byte();
            // Before version 5 the byte is one lower than the count kept: a stored 1 becomes 2.
            // The result is held to 1 to 64.
            if (!r.v5()) ++count;
            bar.repeatCount = u16(count < 1 ? 1 : count > 64 ? 64 : count);
        }
        u32 ending = 0;
        if ((flags & 0x10) && !r.v5()) ending = in.byte();
        if (flags & 0x20) {
            GpMarker marker;
            std::memset(&marker, 0, sizeof marker);
            in.intByteString(marker.name, sizeof marker.name);
            toUtf8InPlace(marker.name, sizeof marker.name, LegacyText::windows1252);
            u32 red = in.byte(), green = in.byte(), blue = in.byte();
            in.skip(1);
            // A marker without a name is dropped, but its color bytes have been consumed by then.
            if (marker.name[0] && in.ok) {
                marker.bar = i;
                marker.color = red * 65536 + green * 256 + blue;
                bar.hasMarker = 1;
                if (!tryPush(s.markers, marker)) return r.fail();
            }
        }
        if (flags & 0x40) {
            i8 key = in.sbyte();
            u8 minor = in.byte();
            // A key out of range is ignored and does not fail the file; the bar then has no key of
            // its own.
            if (key >= -7 && key <= 7) {
                bar.hasKey = 1;
                bar.key = key;
                bar.minor = minor ? 1 : 0;
            }
        }
        if (r.v5()) {
            // Version 5 stores a mask of endings, taken as it is. The byte is there either way:
            // without flag 0x10 it is skipped two lines down, after the four bytes that follow a
            // meter change.
            if (flags & 0x10) bar.endings = in.byte();
            if (flags & 0x03) in.skip(4);
            if (!(flags & 0x10)) in.skip(1);
            in.skip(1);
        }
        // Worked out before this bar is pushed, because gp4EndingMask takes what is in s.bars to
        // be the bars before it.
        if (ending) bar.endings = gp4EndingMask(s, ending);
        // Checked here because readGp5 later divides by the denominator to place the bars.
        if (!MeterMap::isValid(bar.numerator, bar.denominator)) return r.fail();
        s.bars.push(bar);
    }
}

// Needs the finished bar list, so it runs after readBarHeaders. If several jump entries name one
// bar, the last one stands, whereas targets and to-coda marks add up.
void applyDirections(Gp5Reader& r) {
    GpSong& s = *r.song;
    for (u32 entry = 0; entry < 19; ++entry) {
        i32 number = r.directions[entry];
        if (number <= 0 || u32(number) > s.bars.count) continue;
        GpBar& bar = s.bars[u32(number) - 1];
        if (entry < 5) {
            bar.targets |= kSigns[entry];
        } else if (entry < 17) {
            bar.jump = u8(kJumpDaCapo + (entry - 5) / 4);
            bar.jumpEnd = kAl[(entry - 5) % 4];
        } else {
            bar.toCoda |= entry == 17 ? 1 : 2;
        }
    }
}

void readTracks(Gp5Reader& r, u32 trackCount) {
    In& in = r.in;
    GpSong& s = *r.song;
    for (u32 t = 0; t < trackCount && r.good(); ++t) {
        // Version 5.00 has this extra byte before each track, 5.10 before the first one only.
        if (r.version == 500 || (r.version == 510 && t == 0)) in.skip(1);
        GpTrack track;
        std::memset(&track, 0, sizeof track);
        u8 flags = in.byte();
        in.byteString(40, track.name, sizeof track.name);
        toUtf8InPlace(track.name, sizeof track.name, LegacyText::windows1252);
        i32 strings = in.i32le();
        // The limit protects the seven-entry tuning table and the string bits tested in readBeat,
        // so a count outside 1 to 7 fails the file.
        if (!in.ok || strings < 1 || strings > 7) return r.fail();
        track.stringCount = u8(strings);
        // Seven tunings are stored whatever the string count, so the loop reads seven and keeps
        // the first `strings` of them.
        for (i32 k = 0; k < 7; ++k) {
            i32 pitch = in.i32le();
            if (k < strings) track.tuning[k] = u8(pitch < 0 ? 0 : pitch > 127 ? 127 : pitch);
        }
        in.skip(4);  // port
        i64 channel = i64(in.i32le()) - 1;  // the lowest value has no predecessor in 32 bits
        in.skip(4);  // effect channel
        i32 frets = in.i32le();
        track.maxFret = u8(frets >= 1 && frets <= 36 ? frets : 24);
        i32 capo = in.i32le();
        track.capo = u8(capo >= 0 && capo <= 24 ? capo : 0);
        in.skip(4);  // color
        char sound[64] = {0};
        if (r.v5()) {
            track.solo = (flags & 0x10) ? 1 : 0;
            track.muted = (flags & 0x20) ? 1 : 0;
            if (r.version == 500) {
                in.skip(44);
            } else {
                in.skip(49);
                in.intByteString(sound, sizeof sound);
                in.intByteString(nullptr, 0);
            }
        }
        // Besides the flag, channel 9 of any block of 16 counts as drums, which is MIDI channel 10
        // counted from 1. Channel 25 qualifies as well, since 25 % 16 = 9.
        track.drums = ((flags & 0x01) || (channel >= 0 && channel % 16 == 9)) ? 1 : 0;
        i32 program = 25;
        track.volume = 100;
        track.pan = 0;
        // A channel outside the table leaves the defaults set just above: program 25, volume 100
        // and pan in the centre.
        if (channel >= 0 && channel < 64) {
            const Channel& c = r.channels[channel];
            program = c.program >= 0 && c.program <= 127 ? c.program : 25;
            i8 v = i8(c.volume), b = i8(c.balance);
            // The file has coarse steps from 0 to 15: volume 13 becomes 104 and balance 8 becomes
            // pan 0. Values of 16 and up give the maximum, and negative ones the default.
            track.volume = u8(v < 0 ? 100 : v < 16 ? v * 8 : 127);
            track.pan = i8(b < 0 ? 0 : b < 16 ? b * 8 - 64 : 63);
        }
        track.program = u8(program);
        // `sound` is filled for version 5.10 only and empty otherwise. The second argument is true
        // for programs 32 to 39, the General MIDI basses.
        track.ampPreset = track.drums ? i8(-3) : i8(ampPresetForGuitarPro5(sound, program >= 32 && program <= 39));
        if (!tryPush(s.tracks, track)) return r.fail();
    }
    if (r.v5()) in.skip(r.version == 500 ? 2 : 1);
}

// A bend or whammy curve: at most 8 points kept from the first 64, times
// made non-decreasing.
void bendInto(Gp5Reader& r, Bend* out) {
    In& in = r.in;
    std::memset(out, 0, sizeof *out);
    in.skip(5);
    i32 count = in.i32le();
    // Large counts fail, but a negative one passes and gives a curve without points.
    if (count > 1000) return r.fail();
    NoteCurvePoint kept[64];
    u32 n = 0;
    for (i32 i = 0; i < count && in.ok; ++i) {
        i32 position = in.i32le();
        i32 value = in.i32le();
        in.skip(1);
        if (!in.ok) break;
        if (n < 64) {
            // Positions run from 0 to 60 and are scaled to 0 to 1000: 30 becomes 500. The 64-bit
            // type keeps the product from overflowing for any stored value.
            i64 time = i64(position) * 1000 / 60;
            i64 cents = i64(value) * 2;
            kept[n].time = u16(time < 0 ? 0 : time > 1000 ? 1000 : time);
            kept[n].value = i16(cents < -2400 ? -2400 : cents > 2400 ? 2400 : cents);
            ++n;
        }
    }
    if (n == 0) return;
    if (n > 8) {
        // Picks 8 evenly spread points and keeps both ends: with n = 15 the indices are 0, 2, 4
        // and so on up to 14.
        for (u32 k = 0; k < 8; ++k) out->points[k] = kept[u32(std::lround(f64(n - 1) * k / 7.0))];
        out->count = 8;
    } else {
        for (u32 k = 0; k < n; ++k) out->points[k] = kept[k];
        out->count = u8(n);
    }
    // Each time is compared with the already corrected one before it, so 0, 600, 500 becomes 0,
    // 600, 600.
    for (u32 k = 1; k < out->count; ++k)
        if (out->points[k].time < out->points[k - 1].time) out->points[k].time = out->points[k - 1].time;
}

// Version 5 stores the two directions in the opposite order to earlier versions. In a version 4
// file the bytes 0 and 3 give first = 3, so strum 2 with a span of 60. If both are set, `first`
// wins.
void readStroke(Gp5Reader& r) {
    u8 a = r.in.byte(), b = r.in.byte();
    u8 first = r.v5() ? a : b, second = r.v5() ? b : a;
    if (first >= 1 && first <= 6) {
        r.strum = 2;
        r.strumSpan = kSpan[first];
    } else if (second >= 1 && second <= 6) {
        r.strum = 1;
        r.strumSpan = kSpan[second];
    }
}

void readBeatEffects(Gp5Reader& r) {
    In& in = r.in;
    if (r.version == 300) {
        u8 f = in.byte();
        if (f & 0x03) r.beatArticulations |= kVibrato;
        if (f & 0x04) r.beatArticulations |= kHarmonic;
        if (f & 0x20) {
            u8 k = in.byte();
            // In version 3 this number follows whatever the kind is, so it is read even where only
            // kind 0 uses it, as the depth of a whammy dip.
            i32 v = in.i32le();
            if (k == 1) r.beatArticulations |= kTap;
            if (k == 2) r.technique = 1;
            if (k == 3) r.technique = 2;
            if (k == 0 && v != 0) {
                Bend bend;
                std::memset(&bend, 0, sizeof bend);
                // The depth is divided by -50, cut to a whole number and doubled: 5000 becomes
                // -100 and then -200. Point 0 stays zero from the memset, so the curve goes from 0
                // to the depth at 500 and back to 0 at 1000.
                i64 w = i64(std::trunc(f64(v) / -50.0)) * 2;
                w = w < -2400 ? -2400 : w > 2400 ? 2400 : w;
                bend.count = 3;
                bend.points[1] = NoteCurvePoint{500, i16(w)};
                bend.points[2] = NoteCurvePoint{1000, 0};
                r.whammy = whammyModifier(bend);
            }
        }
        if (f & 0x40) readStroke(r);
        return;
    }
    u8 f1 = in.byte(), f2 = in.byte();
    // The parts that carry bytes must be read in this order: tap or slap kind, whammy curve,
    // stroke, pick stroke. Vibrato and rasgueado are bare flags without data.
    if (f1 & 0x20) {
        u8 k = in.byte();
        if (k == 1) r.beatArticulations |= kTap;
        if (k == 2) r.technique = 1;
        if (k == 3) r.technique = 2;
    }
    if (f2 & 0x04) {
        Bend bend;
        bendInto(r, &bend);
        r.whammy = whammyModifier(bend);
    }
    if (f1 & 0x40) readStroke(r);
    if (f1 & 0x02) r.beatArticulations |= kVibrato;
    if (f2 & 0x01) r.rasgueado = 3;
    if (f2 & 0x02) {
        u8 pick = in.byte();
        if (pick == 1) r.beatArticulations |= kPickUp;
        if (pick == 2) r.beatArticulations |= kPickDown;
    }
}

void readChord(Gp5Reader& r, u32 bar, f64 position, u32 track, u32 voice) {
    In& in = r.in;
    GpChord chord;
    std::memset(&chord, 0, sizeof chord);
    // 255 marks a string without a fret, also for strings beyond those the file stores.
    std::memset(chord.frets, 255, sizeof chord.frets);
    i32 frets[7] = {0};
    u32 fretCount = 0;
    i32 baseFret = 0;
    // Nonzero announces the long fixed-size record, whose layout depends on the version; zero
    // announces the short one, a name and a base fret.
    u8 header = in.byte();
    if (header) {
        if (r.v4up()) {
            in.skip(16);
            in.byteString(22, chord.name, sizeof chord.name);
            in.skip(3);
            baseFret = in.i32le();
            for (u32 k = 0; k < 7; ++k) frets[k] = in.i32le();
            fretCount = 7;
            in.skip(32);
        } else {
            in.skip(25);
            in.byteString(22, chord.name, sizeof chord.name);
            in.skip(12);
            baseFret = in.i32le();
            for (u32 k = 0; k < 6; ++k) frets[k] = in.i32le();
            fretCount = 6;
            in.skip(36);
        }
    } else {
        in.intByteString(chord.name, sizeof chord.name);
        baseFret = in.i32le();
        // A base fret of 0 means that no frets follow, so reading them would put the cursor out of
        // step.
        if (baseFret != 0) {
            for (u32 k = 0; k < 6; ++k) frets[k] = in.i32le();
            fretCount = 6;
        }
    }
    if (!in.ok) return;
    toUtf8InPlace(chord.name, sizeof chord.name, LegacyText::windows1252);
    // One fret outside -1 to 99, or a base fret outside 1 to 99, drops the whole diagram; the
    // chord then survives by its name alone.
    bool diagram = fretCount && baseFret >= 1 && baseFret <= 99;
    for (u32 k = 0; k < fretCount; ++k)
        if (frets[k] < -1 || frets[k] > 99) diagram = false;
    if (diagram) {
        chord.hasDiagram = 1;
        chord.baseFret = u8(baseFret);
        for (u32 k = 0; k < fretCount; ++k) chord.frets[k] = frets[k] < 0 ? 255 : u8(frets[k]);
    }
    if (!chord.hasDiagram && !chord.name[0]) return;
    chord.bar = bar;
    chord.position = position;
    chord.track = u8(track);
    chord.voice = u8(voice);
    if (!tryPush(r.song->chords, chord)) r.fail();
}

// A negative value means that the setting does not change here. The record is read to its end
// before anything is pushed, so one cut short adds nothing.
void readMixer(Gp5Reader& r, u32 bar, f64 position, u32 track) {
    In& in = r.in;
    i8 instrument = in.sbyte();
    if (r.v5()) in.skip(16);
    i8 values[6];
    for (i8& v : values) v = in.sbyte();
    if (r.v5()) in.intByteString(nullptr, 0);
    i32 tempo = in.i32le();
    u8 durations[6] = {0};
    // A duration byte is stored only for a setting that changes, so skipping by a fixed size would
    // lose the place.
    for (u32 k = 0; k < 6; ++k)
        if (values[k] >= 0) durations[k] = in.byte();
    u8 tempoDuration = 0;
    if (tempo >= 0) {
        tempoDuration = in.byte();
        if (r.version == 510) in.skip(1);
    }
    if (r.v4up()) {
        in.skip(1);
        if (r.v5()) in.skip(1);
        if (r.version == 510) {
            in.intByteString(nullptr, 0);
            in.intByteString(nullptr, 0);
        }
    }
    if (!in.ok) return;
    GpSong& s = *r.song;
    auto control = [&](u8 kind, i32 value, f64 ramp) {
        GpControl c;
        std::memset(&c, 0, sizeof c);
        c.bar = bar;
        c.track = u8(track);
        c.kind = kind;
        c.value = value;
        c.position = position;
        c.fraction = -1;
        c.ramp = ramp;
        if (!tryPush(s.controls, c)) r.fail();
    };
    if (instrument >= 0) control(3, instrument, 0);
    // A volume of 12 becomes 96. The ramp turns the duration from quarter notes into ticks, 960 to
    // each: 2 gives 1920.
    if (values[0] >= 0) control(4, values[0] < 16 ? values[0] * 8 : 127, durations[0] * 960.0);
    if (values[1] >= 0) control(5, values[1] < 16 ? values[1] * 8 - 64 : 63, durations[1] * 960.0);
    // A tempo of 0 or above 2000 is ignored, although its duration byte has been consumed.
    if (tempo >= 1 && tempo <= 2000) {
        GpTempo t;
        std::memset(&t, 0, sizeof t);
        t.bar = bar;
        t.position = position;
        // A gradual change takes two entries. At position 960 with duration 4, the first stands at
        // 960 with ramp 1 and bpm 0, the second at 4800 with the new tempo. That position may lie
        // beyond the end of the bar it is counted from.
        if (tempoDuration > 0) {
            t.ramp = 1;
            t.bpm = 0;
            if (!tryPush(s.tempos, t)) r.fail();
            t.ramp = 0;
            t.position = position + tempoDuration * 960.0;
        }
        t.bpm = tempo;
        if (!tryPush(s.tempos, t)) r.fail();
    }
}

// Dynamics 1 to 8 become 15 to 127 in steps of 16, so 6 gives 95, the velocity readNoteHead uses
// when none is stored.
u8 velocityOfDynamic(u8 k, u8 otherwise) { return k >= 1 && k <= 8 ? u8(k * 16 - 1) : otherwise; }

// A helper result of 0 is replaced by 12, the offset harmonicBits leaves out of the bits.
u8 harmonicOffset(u32 interval) {
    u32 fret = harmonicFretForInterval(interval);
    return u8(fret == 0 ? 12 : fret);
}

// One note on string s of the current beat.
// What one note record says, before it becomes score-model notes.
struct NoteFields {
    u8 type;  // 1 normal, 2 tied, 3 dead
    u8 velocity;
    i32 fret;
    // 0 means none is given, so the file's own 0 is stored as finger 5, and pluck values are moved
    // up by one.
    u8 finger, pluck;
    u32 articulations;
    Bend bend;
    bool grace;
    i8 graceFret;
    u8 graceDynamic, graceTransition, graceFlags;
    u8 tremolo, trillRate;
    // -1 means no trill, since 0 is a fret.
    i16 trillFret;
    // Kept apart from the articulations because readNote puts it on the held note when the record
    // is a tie.
    bool legato;
};

// A slide's articulation bits; version 5 writes flags, earlier ones a kind.
u32 slideBits(Gp5Reader& r) {
    In& in = r.in;
    i32 slide = 0;
    if (r.v5()) {
        slide = in.byte();
    } else {
        i8 v = in.sbyte();
        // The value moves up by 2 to index the table: -2 gives 32, a slide in from above, and 4
        // gives 8, a slide out upwards.
        slide = v >= -2 && v <= 4 ? kGp4Slide[v + 2] : 0;
    }
    u32 bits = 0;
    // The flags form three pairs, and one bit is kept of each: with 0x01 and 0x02 both set, only
    // kSlideToNext results.
    if (slide & 0x02) bits |= kSlideToNext;
    else if (slide & 0x01) bits |= kShiftSlide;
    if (slide & 0x04) bits |= kSlideOut;
    else if (slide & 0x08) bits |= kSlideOutUp;
    if (slide & 0x10) bits |= kSlideIn;
    else if (slide & 0x20) bits |= kSlideInAbove;
    return bits;
}

// A harmonic's kind and, for artificial and tapped ones, its offset above the
// fret, as articulation bits.
u32 harmonicBits(Gp5Reader& r, const GpTrack& track, bool drums, u32 s, i32 fret) {
    In& in = r.in;
    u8 h = in.byte();
    u32 kind = 0, offset = 12;
    if (!r.v5()) {
        const u32 kinds[6] = {0, kHarmonic, kArtificialHarmonic, kTappedHarmonic, kPinchHarmonic, kSemiHarmonic};
        if (h >= 1 && h <= 5) kind = kinds[h];
        // Before version 5 the offset is part of the code itself: 15 stands for 7, 17 for 5 and 22
        // for 12. No further bytes follow, unlike kinds 2 and 3 of version 5.
        if (h == 15 || h == 17 || h == 22) {
            kind = kArtificialHarmonic;
            offset = h == 15 ? 7 : h == 17 ? 5 : 12;
        }
    } else if (h == 1) {
        kind = kHarmonic;
    } else if (h == 2) {
        kind = kArtificialHarmonic;
        u8 pitchClass = in.byte();
        in.skip(1);
        u8 octave = in.byte();
        u32 own = (drums || s > 15) ? 0 : u32(track.tuning[s] + (fret > 0 ? fret : 0)) % 12;
        // Adding 120 keeps the unsigned difference from wrapping below zero. For a string tuned to
        // 64 at fret 3, own is 67 % 12 = 7; pitch class 2 then gives 115 % 12 = 7, and with 12
        // added the interval is 19.
        u32 interval = (u32(pitchClass) + 120 - own) % 12 + (octave == 2 ? 24 : 12);
        offset = harmonicOffset(interval);
    } else if (h == 3) {
        kind = kTappedHarmonic;
        i32 tapped = in.byte();
        i32 d = tapped - fret;
        // The tapped fret is stored as a position on the neck: 17 over fret 5 gives an offset of
        // 12. Distances outside 1 to 24 also fall back to 12.
        offset = d >= 1 && d <= 24 ? u32(d) : 12;
    } else if (h == 4) {
        kind = kPinchHarmonic;
    } else if (h == 5) {
        kind = kSemiHarmonic;
    }
    u32 bits = kind;
    // The offset sits above the highest articulation bit, from bit 26 up. 12 is the default and is
    // left out, so zero there has to be read as 12.
    if ((kind == kArtificialHarmonic || kind == kTappedHarmonic) && offset != 12) bits |= offset << 26;
    return bits;
}

// The note's effect bytes: bend, grace note, tremolo, slide, harmonic, trill
// and the plain effect bits.
void readNoteEffects(Gp5Reader& r, const GpTrack& track, bool drums, u32 s, NoteFields& f) {
    // The order of the reads is the order in the file. readNoteHead must have set f.fret before
    // this, because harmonicBits works from it.
    In& in = r.in;
    u8 e1 = in.byte();
    u8 e2 = r.version == 300 ? 0 : in.byte();
    if (e1 & 0x01) bendInto(r, &f.bend);
    if (e1 & 0x10) {
        f.grace = true;
        f.graceFret = in.sbyte();
        f.graceDynamic = in.byte();
        f.graceTransition = in.byte();
        in.skip(1);
        if (r.v5()) f.graceFlags = in.byte();
    }
    if (e2 & 0x04) {
        u8 t = in.byte();
        f.tremolo = t == 1 ? 8 : t == 2 ? 16 : t == 3 ? 32 : 0;
    }
    if (e2 & 0x08) f.articulations |= slideBits(r);
    if (e2 & 0x10) f.articulations |= harmonicBits(r, track, drums, s, f.fret);
    if (e2 & 0x20) {
        i8 fr = in.sbyte();
        u8 period = in.byte();
        f.trillFret = fr;
        // A negative fret switches the trill off but its period byte is still consumed.
        f.trillRate = fr < 0 ? 0 : period == 1 ? 16 : period == 2 ? 32 : period == 3 ? 64 : 0;
    }
    if ((e1 & 0x02) && !drums) f.legato = true;
    if (e1 & 0x08) f.articulations |= kLetRing;
    // Version 3 has no second effect byte, so its slide is a bit of the first one.
    if (r.version == 300 && (e1 & 0x04)) f.articulations |= kSlideToNext;
    if (e2 & 0x01) f.articulations |= kStaccato;
    if (e2 & 0x02) f.articulations |= kPalmMute;
    if (e2 & 0x40) f.articulations |= kVibrato;
}

// The note's flags and the fields they announce, up to its effects.
void readNoteHead(Gp5Reader& r, const GpTrack& track, bool drums, u32 s, NoteFields& f) {
    In& in = r.in;
    u8 flags = in.byte();
    f.type = 1;
    // Type and fret share flag 0x20 but are not adjacent: two bytes before version 5 and the
    // dynamic may lie between them.
    if (flags & 0x20) f.type = in.byte();
    if (!r.v5() && (flags & 0x01)) in.skip(2);
    f.velocity = 95;
    if (flags & 0x10) f.velocity = velocityOfDynamic(in.byte(), 95);
    f.fret = 0;
    if (flags & 0x20) f.fret = in.sbyte();
    if (flags & 0x80) {
        i8 fi = in.sbyte(), rr = in.sbyte();
        if (!drums && fi >= 0 && fi <= 4) f.finger = fi == 0 ? 5 : u8(fi);
        if (!drums && rr >= 0 && rr <= 4) f.pluck = u8(rr + 1);
    }
    if (r.v5()) {
        if (flags & 0x01) in.skip(8);
        in.skip(1);
    }
    // The note starts with the marks of its beat, which is why readBeat reads the beat effects
    // before the notes.
    f.articulations = r.beatArticulations;
    if (flags & 0x40) f.articulations |= kAccent;
    if (flags & 0x04) f.articulations |= kGhost;
    if (r.v5() && (flags & 0x02)) f.articulations |= kMarcato;
    if (flags & 0x08) readNoteEffects(r, track, drums, s, f);
}

u8 clampFret(i32 f, bool drums) { return u8(f < 0 ? 0 : (!drums && f > 99) ? 99 : f > 255 ? 255 : f); }

// The grace note written before (or, in version 5, on) the note's beat.
void pushGraceNote(Gp5Reader& r, const NoteFields& f, bool drums, u32 trackIndex, u32 voice, u32 bar, f64 position,
                   u32 s) {
    GpNote g;
    std::memset(&g, 0, sizeof g);
    bool onBeat = r.v5() && (f.graceFlags & 0x02);
    // Before the beat, the grace note starts 120 ticks early. On the first beat of a bar that is
    // position -120, still counted from the same bar.
    g.position = onBeat ? position : position - 120;
    g.duration = 120;
    g.bar = g.endBar = bar;
    g.endPosition = g.position + 120;
    g.track = u8(trackIndex);
    g.voice = u8(voice);
    g.string = u8(s);
    g.fret = clampFret(f.graceFret, drums);
    g.velocity = velocityOfDynamic(f.graceDynamic, f.velocity);
    g.grace = onBeat ? 2 : 1;
    if (f.graceFret < 0 || (r.v5() && (f.graceFlags & 0x01))) g.articulations |= kDeadNote;
    if (f.graceTransition == 1) g.articulations |= kSlideToNext;
    if (f.graceTransition == 3) g.articulations |= kHammerOn;
    g.principal = position;
    g.graceSpan = 120;
    g.trillFret = -1;
    // lastNote is not updated for a grace note, so a later tie or hammer-on on this string goes
    // past it to the main note.
    r.push(g);
}

void readNote(Gp5Reader& r, const GpTrack& track, u32 trackIndex, u32 voice, u32 bar, f64 position, f64 length,
              u32 s) {
    bool drums = track.drums != 0;
    NoteFields f;
    std::memset(&f, 0, sizeof f);
    f.trillFret = -1;
    readNoteHead(r, track, drums, s, f);
    // Tested after the record has been read, before the track and string are used as indices.
    if (!r.in.ok || trackIndex >= kMaxTracks || s >= 7) return;
    GpSong& song = *r.song;
    i32& last = r.lastNote[trackIndex][voice & 1][s];
    // A tie makes no new note but moves the end of the earlier one, so a chain of ties keeps
    // extending the same note. A note from bar 0 tied to a quarter at the start of bar 1 ends in
    // bar 1 at 960; its duration field is not changed. With no earlier note on the string, the
    // record becomes a note of its own.
    if (f.type == 2 && last >= 0) {
        GpNote& tied = song.notes[u32(last)];
        tied.endBar = bar;
        tied.endPosition = position + length;
        tied.articulations |= f.articulations & kCarriedByTie;
        if (f.legato) tied.articulations |= kHammerOn;
        return;
    }
    if (f.type == 3) f.articulations |= kDeadNote;
    // Pushed before `before` is taken below, since growing the notes array could leave a reference
    // into it dangling.
    if (f.grace) pushGraceNote(r, f, drums, trackIndex, voice, bar, position, s);
    u8 noteFret = clampFret(f.fret, drums);
    if (!drums && last >= 0) {
        GpNote& before = song.notes[u32(last)];
        // A legato note is marked as a hammer-on until the next note on the string shows the
        // direction: from fret 7 to 5 it becomes a pull-off, from 5 to 7 or to the same fret it
        // stays a hammer-on.
        if (before.articulations & (kHammerOn | kPullOff)) {
            before.articulations &= ~(kHammerOn | kPullOff);
            before.articulations |= noteFret < before.fret ? kPullOff : kHammerOn;
        }
    }
    GpNote n;
    std::memset(&n, 0, sizeof n);
    n.position = position;
    n.duration = length;
    n.bar = n.endBar = bar;
    n.endPosition = position + length;
    n.track = u8(trackIndex);
    n.voice = u8(voice);
    n.string = u8(s);
    n.fret = noteFret;
    n.velocity = f.velocity;
    n.articulations = f.articulations | (f.legato ? u32(kHammerOn) : 0u);
    // The extra record is made only when there is a curve to store. The whammy belongs to the
    // beat, so each new note of the beat gets it.
    if (f.bend.count || r.whammy.pointCount) {
        GpNoteExtra* extra = makeExtra(song, n);
        if (!extra) return r.fail();
        extra->bend = f.bend;
        extra->whammy = r.whammy;
    }
    n.tremolo = f.tremolo;
    n.trillRate = f.trillRate;
    n.trillFret = f.trillFret;
    n.finger = f.finger;
    n.pluck = f.pluck;
    // The count before the push is the index the note is about to get.
    last = i32(song.notes.count);
    r.push(n);
    song.tracks[trackIndex].voices |= u8(1u << voice);
}

void completeBeat(Gp5Reader& r, u32 trackIndex, u32 voice, u32 bar) {
    GpSong& s = *r.song;
    u32 first = s.notes.count, count = 0;
    u8 tremolo = 0;
    for (u32 i = r.firstNote; i < s.notes.count; ++i) {
        if (s.notes[i].grace) continue;
        // `first` starts as the end index, which doubles as the sign that no main note has been
        // found yet.
        if (first == s.notes.count) first = i;
        ++count;
        // The beat's notes share one tremolo, so the fastest one found is given to each of them
        // below.
        if (s.notes[i].tremolo > tremolo) tremolo = s.notes[i].tremolo;
    }
    // A rest, or a beat made up of ties, adds no main note: it takes no lyric syllable, and its
    // text is dropped.
    if (count) {
        GpNote& head = s.notes[first];
        if (r.text[0]) {
            GpNoteExtra* extra = makeExtra(s, head);
            if (!extra) return r.fail();
            std::memcpy(extra->text, r.text, sizeof extra->text);
        }
        if (i32(trackIndex) == r.lyricTrack && voice == 0) {
            for (u32 k = 0; k < r.lyricCount; ++k) {
                LyricLine& line = r.lyrics[k];
                // A line that starts later is passed over without moving its cursor, so its first
                // syllable waits for its start bar.
                if (line.startBar > bar) continue;
                bool hyphen = false;
                char syllable[24] = {};
                if (!nextSyllable(line.text, &line.cursor, syllable, 24, &hyphen)) continue;
                GpNoteExtra* extra = makeExtra(s, head);
                if (!extra) return r.fail();
                std::memcpy(k == 0 ? extra->lyric : extra->verses[k - 1], syllable, 24);
                if (k == 0) extra->lyricHyphen = hyphen ? 1 : 0;
                else extra->verseHyphens[k - 1] = hyphen ? 1 : 0;
            }
        }
        for (u32 i = r.firstNote; i < s.notes.count; ++i) {
            GpNote& n = s.notes[i];
            if (n.grace) continue;
            n.tremolo = tremolo;
            n.strum = r.strum;
            n.strumSpan = r.strumSpan;
            n.rasgueado = r.rasgueado;
            n.technique = r.technique;
        }
    }
    // Cleared even when the beat had no notes; otherwise a stroke or whammy on a rest would pass
    // to the next beat.
    r.strum = 0;
    r.strumSpan = 0;
    r.rasgueado = 0;
    r.technique = 0;
    std::memset(&r.whammy, 0, sizeof r.whammy);
}

// One beat. An empty beat takes no time and makes no tuplet, but whatever
// notes it carries are read like any other.
void readBeat(Gp5Reader& r, u32 trackIndex, u32 voice, u32 bar, f64* position) {
    In& in = r.in;
    const GpTrack track = r.song->tracks[trackIndex];
    u8 flags = in.byte();
    bool empty = false;
    if (flags & 0x40) empty = in.byte() == 0;
    i8 d = in.sbyte();
    if (!in.ok) return;
    // This limits the shift in the next statement to 0 to 8. -2 gives 3840 ticks, a whole note, 0
    // gives 960 and 2 gives 240.
    if (d < -2 || d > 6) return r.fail();
    f64 plain = 3840.0 / f64(1 << (d + 2));
    f64 base = (flags & 0x01) ? plain * 1.5 : plain;
    f64 length = base;
    u32 tupletCount = 0, tupletNormal = 0;
    if (flags & 0x20) {
        i32 n = in.i32le();
        // How many plain notes the n notes replace: 3 in the time of 2, 5 to 7 of 4, 9 to 13 of 8.
        // An eighth in a triplet lasts 480 * 2 / 3 = 320. Other counts give n for n, so the length
        // stays as it was.
        i32 normal = n == 3 ? 2 : (n >= 5 && n <= 7) ? 4 : (n >= 9 && n <= 13) ? 8 : n;
        if (normal > 0 && n >= 1) length = base * normal / n;
        if (n >= 1 && n <= 16 && normal >= 1 && normal <= 16) {
            tupletCount = u32(n);
            tupletNormal = u32(normal);
        }
    }
    r.beatArticulations = 0;
    r.text[0] = 0;
    if (flags & 0x02) readChord(r, bar, *position, trackIndex, voice);
    if (flags & 0x04) {
        in.intByteString(r.text, sizeof r.text);
        toUtf8InPlace(r.text, sizeof r.text, LegacyText::windows1252);
    }
    if (flags & 0x08) readBeatEffects(r);
    if (flags & 0x10) readMixer(r, bar, *position, trackIndex);
    u8 strings = in.byte();
    r.firstNote = r.song->notes.count;
    // Bit 6 is string 0 and bit 0 is string 6. The records follow in that order with nothing to
    // tell them apart, so the loop must run upwards.
    for (u32 s = 0; s < track.stringCount && r.good(); ++s)
        if (strings & (1u << (6 - s))) readNote(r, track, trackIndex, voice, bar, *position, length, s);
    if (r.v5()) {
        // Version 5 ends a beat with a flag word, in which 0x0800 announces one more byte.
        i16 more = in.i16le();
        if (more & 0x0800) in.skip(1);
    }
    if (!r.good()) return;
    // Runs before the test for an empty beat, so that the beat's effects are cleared in that case
    // too.
    completeBeat(r, trackIndex, voice, bar);
    if (empty) return;
    if (!r.tuplets.beat(*r.song, trackIndex, voice, bar, *position, base, plain, u8(tupletCount), u8(tupletNormal),
                        length))
        return r.fail();
    *position += length;
}

void readBars(Gp5Reader& r) {
    In& in = r.in;
    GpSong& s = *r.song;
    // From version 5 a bar holds two voices for each track, each with its own beat count and its
    // own position starting at 0.
    u32 voices = r.v5() ? 2 : 1;
    for (u32 bar = 0; bar < s.bars.count && r.good(); ++bar) {
        for (u32 t = 0; t < s.tracks.count && r.good(); ++t) {
            for (u32 v = 0; v < voices && r.good(); ++v) {
                i32 beats = in.i32le();
                if (!in.ok) return;
                if (beats < 0 || u32(beats) > kMaxBeats) return r.fail();
                f64 position = 0;
                for (i32 b = 0; b < beats && r.good(); ++b) readBeat(r, t, v, bar, &position);
                if (!r.good()) return;
                if (!r.tuplets.beat(s, t, v, bar, position, 0, 0, 0, 0, 0)) return r.fail();
                // The bar ends up with the length of its longest voice over the tracks, which may
                // differ from what its meter says.
                if (position > s.bars[bar].length) s.bars[bar].length = position;
            }
            // One byte follows each track's bar in version 5. Testing for it first lets a file end
            // right after its last beat without counting as cut short.
            if (r.v5() && in.has(1)) in.skip(1);
        }
    }
}

// The parts are read in file order, and later ones lean on earlier ones: the version decides the
// layouts, tracks look up channels, and beats need bars and tracks. It returns 0 or -1, and
// readGuitarPro35 turns a failure into the public result.
int readGp5(Gp5Reader& r, u64 size, int* unknownVersion) {
    In& in = r.in;
    GpSong& s = *r.song;
    if (!readHeader(r, unknownVersion)) return -1;
    s.version = r.version;
    readInfo(r);
    if (!r.good()) return -1;
    if (r.version < 500) in.skip(1);  // triplet feel
    if (r.version >= 400) {
        readLyrics(r);
        if (r.version == 510) in.skip(19);
        if (r.v5()) {
            in.skip(30);
            for (int i = 0; i < 11; ++i) in.intByteString(nullptr, 0);
        }
    }
    s.tempo = in.i32le();
    in.skip(r.version == 300 ? 4 : r.version == 510 ? 6 : 5);
    for (Channel& c : r.channels) {
        c.program = in.i32le();
        c.volume = in.byte();
        c.balance = in.byte();
        in.skip(6);
    }
    if (r.v5()) {
        for (i16& d : r.directions) d = in.i16le();
        in.skip(4);
    }
    i32 barCount = in.i32le();
    i32 trackCount = in.i32le();
    // A file that ended earlier has yielded zeros by now and is refused here, before its counts
    // are used.
    if (!in.ok || barCount < 1 || u32(barCount) > kMaxBars || trackCount < 1 || u32(trackCount) > kMaxTracks)
        return -1;
    // Each bar header takes at least one byte, so a count the data cannot hold
    // is refused before anything is reserved for it.
    if (u64(barCount) > size) return -1;
    readBarHeaders(r, u32(barCount));
    if (!r.good()) return -1;
    if (r.v5()) applyDirections(r);
    readTracks(r, u32(trackCount));
    if (!r.good()) return -1;
    f64 start = 0;
    if (!tryReserve(s.barStarts, s.bars.count)) return -1;
    for (u32 i = 0; i < s.bars.count; ++i) {
        s.barStarts.push(start);
        // Bar starts follow the meters and not the beats found: 3/4 gives 3 * 3840 / 4 = 2880
        // ticks.
        start += s.bars[i].numerator * 3840.0 / s.bars[i].denominator;
    }
    // Bytes of 0xFF make each entry -1. Left at the zeros of the fresh block, the table would
    // point to note 0.
    std::memset(r.lastNote, 0xFF, sizeof r.lastNote);
    readBars(r);
    if (!r.good()) return -1;
    if (!r.tuplets.flush(s)) return -1;
    return 0;
}

// A file that could not be read: foreign unless it carries the signature.
int damagedOrForeign(const u8* bytes, u64 size) {
    // The header takes 31 bytes, one for the length and 30 of text, so anything shorter is called
    // foreign even if it begins like one. The test also keeps the comparison below inside the
    // data.
    if (size < 31) return kGuitarProNotGuitarPro;
    if (std::memcmp(bytes + 1, "FICHIER GUITAR PRO", 18) == 0) return kGuitarProDamaged;
    return kGuitarProNotGuitarPro;
}

int importContainer(const u8* bytes, u64 size, Document& doc, GuitarProReport& report) {
    GpSong song;
    std::memset(&song, 0, sizeof song);
    initSong(song, doc.alloc);
    Array<u8> xml;
    xml.init(doc.alloc);
    u32 version = 0;
    bool ok = extractGpif(bytes, size, doc.alloc, &xml, &version);
    report.version = version;
    // Stands for a container that does not open as well as for a score that does not parse.
    int result = kGuitarProDamaged;
    if (ok) {
        song.version = version;
        ok = readGpifInPlace(reinterpret_cast<char*>(xml.items), xml.count, song, doc.alloc,
                             importTreeLimits(size, xml.count));
    }
    // The parse has rewritten these bytes, and they are given back before the build, so the song
    // must not point into them.
    xml.release();
    if (ok) {
        // The builder is handed the report to fill, so the version is put back afterwards.
        u32 keep = report.version;
        // Without a note the builder is not called, which leaves the document as it was.
        result = song.notes.count ? buildGuitarProDocument(song, doc, &report) : int(kGuitarProNothing);
        report.version = keep;
    }
    destroySong(song);
    return result;
}

}  // namespace

int readGuitarPro35(const void* data, u64 size, GpSong& song, Allocator* allocator) {
    allocator = orDefault(allocator);
    const u8* bytes = static_cast<const u8*>(data);
    if (!bytes || size == 0) return kGuitarProNotGuitarPro;
    // The block holds the lyric lines and the lastNote table, more than 17 KB together. It is
    // freed at the one exit below, whatever readGp5 returns.
    Gp5Reader* r = allocItems<Gp5Reader>(allocator, 1);
    if (!r) return kGuitarProDamaged;
    std::memset(static_cast<void*>(r), 0, sizeof *r);
    r->song = &song;
    r->in = In{bytes, bytes + size, true};
    // Zero would name the first track, so a file without lyrics needs -1 set here.
    r->lyricTrack = -1;
    int unknownVersion = 0;
    int result = kGuitarProDone;
    if (readGp5(*r, size, &unknownVersion) != 0) {
        if (unknownVersion) song.version = 0;
        // An unknown version comes first, because such a file carries the signature too and would
        // otherwise be called damaged.
        result = unknownVersion ? int(kGuitarProUnknownVersion) : damagedOrForeign(bytes, size);
    }
    freeItems(allocator, r, 1);
    return result;
}

int importGuitarPro(const void* data, u64 size, Document& doc, GuitarProReport* report) {
    GuitarProReport local;
    std::memset(&local, 0, sizeof local);
    const u8* bytes = static_cast<const u8*>(data);
    int result = kGuitarProNotGuitarPro;
    // A null pointer becomes an empty file, so the signature tests below are not reached and the
    // binary reader answers that it is not Guitar Pro.
    if (!bytes) size = 0;
    // The first bytes alone choose the path. Any data starting with "PK" goes to the container
    // reader, so a ZIP without a score is reported as damaged and not as foreign.
    if (size >= 4 && ((bytes[0] == 'P' && bytes[1] == 'K') || std::memcmp(bytes, "BCFZ", 4) == 0 ||
                      std::memcmp(bytes, "BCFS", 4) == 0)) {
        result = importContainer(bytes, size, doc, local);
    } else {
        GpSong song;
        std::memset(&song, 0, sizeof song);
        initSong(song, doc.alloc);
        result = readGuitarPro35(bytes, size, song, doc.alloc);
        // Copied before the result is looked at, so the report names the version of a damaged file
        // as well, once its header was recognised.
        local.version = song.version;
        if (result == kGuitarProDone) {
            result = song.notes.count ? buildGuitarProDocument(song, doc, &local) : int(kGuitarProNothing);
            local.version = song.version;
        }
        destroySong(song);
    }
    if (report) std::memcpy(report, &local, sizeof local);
    return result;
}

}  // namespace vx
