// Reading a Standard MIDI file into Parsed: chunks, events, note pairing.
#include <algorithm>
#include <cstring>

#include "core/base/Utf8.h"
#include "core/io/import/ImportMemory.h"
#include "core/io/import/MidiParsed.h"
#include "core/model/Markers.h"

namespace vx {

void Parsed::init(Allocator* alloc) {
    std::memset(this, 0, sizeof *this);
    markers.init(alloc);
    lyrics.init(alloc);
    notes.init(alloc);
    controls.init(alloc);
    parts.init(alloc);
    tempos.init(alloc);
    meters.init(alloc);
    keys.init(alloc);
    names.init(alloc);
}

void Parsed::destroy() {
    markers.release();
    lyrics.release();
    notes.release();
    controls.release();
    parts.release();
    tempos.release();
    meters.release();
    keys.release();
    names.release();
}

i64 midiSongTick(u64 fileTick, u32 division) {
    // Reading keeps file ticks below 2^52, so the product stays within 64 bits.
    u64 tick = (fileTick * 960 + division / 2) / division;
    return tick > u64(kMidiLastTick) ? kMidiLastTick : i64(tick);
}

namespace {

// File ticks stop growing here: far past any song, and small enough that the
// conversion to song ticks cannot overflow.
constexpr u64 kMaxFileTick = u64(1) << 52;

// Notes sounding at once on one channel and key; a further note-on closes the
// oldest.
constexpr u32 kOpenPerKey = 8;

struct OpenNote {
    u64 start;
    u8 velocity;
    u8 reserved[7];
};

// The open notes of the track being read, by channel and key. Process-wide, so
// an import is not re-entrant; only the slots a track touched are cleared.
OpenNote gOpen[16 * 128][kOpenPerKey];
u8 gOpenCount[16 * 128];
u8 gTouchedFlag[16 * 128];
u16 gTouched[16 * 128];
u32 gTouchedCount;

u32 be32(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }
u16 be16(const u8* p) { return u16(p[0] << 8 | p[1]); }

enum VlqResult { kVlqOk, kVlqCut, kVlqLong };

// At most 4 bytes, 7 bits each, high bits first.
VlqResult readVlq(const u8*& p, const u8* end, u64* value) {
    u64 v = 0;
    for (u32 i = 0; i < 4; ++i) {
        if (p >= end) return kVlqCut;
        u8 b = *p++;
        v = v << 7 | (b & 0x7F);
        if (!(b & 0x80)) {
            *value = v;
            return kVlqOk;
        }
    }
    return kVlqLong;
}

// The lyric text of a text or lyric event: line breaks, slashes and leading
// blanks dropped, at most 22 bytes without splitting a character, trailing
// blanks dropped, a final hyphen turned into the hyphen flag. A text that is
// not UTF-8 is read as Latin-1.
bool lyricText(const u8* bytes, u64 length, ParsedLyric* out) {
    const bool utf8 = isUtf8(reinterpret_cast<const char*>(bytes), length);
    u32 n = 0;
    for (u64 i = 0; i < length; ++i) {
        u8 c = bytes[i];
        // A NUL cannot stand inside a stored text; it is dropped like a line break.
        if (c == '\n' || c == '\r' || c == '/' || c == '\\' || c == 0) continue;
        if (c == ' ' && n == 0) continue;
        if (!utf8 && c >= 0x80) {
            char converted[4];
            u32 k = u32(putUtf8(converted, legacyCodePoint(c, LegacyText::latin1)) - converted);
            if (n + k > 22) break;
            std::memcpy(out->text + n, converted, k);
            n += k;
            continue;
        }
        if (n == 22) {
            // Cut back to the last whole character.
            u32 lead = n;
            while (lead > 0 && (u8(out->text[lead - 1]) & 0xC0) == 0x80) --lead;
            if (lead > 0) {
                u8 first = u8(out->text[lead - 1]);
                u32 need = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
                if (n - (lead - 1) < need) n = lead - 1;
            }
            break;
        }
        out->text[n++] = char(c);
    }
    while (n > 0 && out->text[n - 1] == ' ') --n;
    if (n > 0 && out->text[n - 1] == '-') {
        --n;
        out->hyphen = 1;
    }
    std::memset(out->text + n, 0, sizeof out->text - n);
    return n > 0;
}

// A text of at most 47 bytes cut at a character boundary; one that is not
// UTF-8 is read as Latin-1.
void boundedText(char (&field)[48], const u8* bytes, u64 length) {
    char buffer[49];
    toUtf8(reinterpret_cast<const char*>(bytes), length, LegacyText::latin1, buffer, sizeof buffer);
    copyBoundedName(field, sizeof field, buffer);
}

struct TrackReader {
    Parsed& parsed;
    u32 track;
    u64 tick = 0;
    i32 partOf[16];
    bool failed = false;   // memory ran out
    bool damaged = false;

    TrackReader(Parsed& p, u32 t) : parsed(p), track(t) {
        for (i32& part : partOf) part = -1;
    }

    i32 part(u32 channel) {
        if (partOf[channel] < 0) {
            MidiPart row;
            std::memset(&row, 0, sizeof row);
            row.track = track;
            row.channel = u8(channel);
            row.program = 255;
            row.volume = -1;
            row.pan = -1;
            if (!tryPush(parsed.parts, row)) {
                failed = true;
                return -1;
            }
            partOf[channel] = i32(parsed.parts.count - 1);
        }
        return partOf[channel];
    }

    void closeOldest(u32 slot, u64 at) {
        OpenNote first = gOpen[slot][0];
        u32 count = gOpenCount[slot];
        std::memmove(&gOpen[slot][0], &gOpen[slot][1], (count - 1) * sizeof(OpenNote));
        gOpenCount[slot] = u8(count - 1);
        i32 p = part(slot / 128);
        if (p < 0) return;
        RawNote note;
        std::memset(&note, 0, sizeof note);
        note.start = first.start;
        note.end = at > first.start ? at : first.start + 1;
        note.part = u32(p);
        note.order = parsed.notes.count;
        note.key = u8(slot % 128);
        note.velocity = first.velocity;
        if (!tryPush(parsed.notes, note)) {
            failed = true;
            return;
        }
        ++parsed.parts[u32(p)].notes;
    }

    void noteOn(u32 slot, u8 velocity) {
        if (gOpenCount[slot] == kOpenPerKey) closeOldest(slot, tick);
        OpenNote& open = gOpen[slot][gOpenCount[slot]++];
        open.start = tick;
        open.velocity = velocity;
        if (!gTouchedFlag[slot]) {
            gTouchedFlag[slot] = 1;
            gTouched[gTouchedCount++] = u16(slot);
        }
    }

    void control(u32 channel, u8 status, u8 data1, u8 data2) {
        i32 p = part(channel);
        if (p < 0) return;
        MidiPart& owner = parsed.parts[u32(p)];
        if (status == 0xC0 && owner.program == 255) owner.program = data1;
        if (status == 0xB0 && data1 == 7 && owner.volume < 0) owner.volume = data2;
        if (status == 0xB0 && data1 == 10 && owner.pan < 0) owner.pan = data2;
        RawControl c;
        std::memset(&c, 0, sizeof c);
        c.tick = tick;
        c.part = u32(p);
        c.sequence = parsed.sequence++;
        c.status = status;
        c.data1 = data1;
        c.data2 = data2;
        if (!tryPush(parsed.controls, c)) failed = true;
    }

    void timed(Array<TimedValue>& list, u32 value) {
        TimedValue v = {tick, value, parsed.sequence++};
        if (!tryPush(list, v)) failed = true;
    }

    void lyric(const u8* bytes, u64 length, bool fromText) {
        ParsedLyric l;
        std::memset(&l, 0, sizeof l);
        l.tick = tick;
        l.track = track;
        l.fromText = fromText ? 1 : 0;
        if (lyricText(bytes, length, &l) && !tryPush(parsed.lyrics, l)) failed = true;
    }

    void meta(u8 type, const u8* d, u64 length) {
        switch (type) {
        case 0x51:
            if (length == 3) {
                u32 value = u32(d[0]) << 16 | u32(d[1]) << 8 | d[2];
                if (value) timed(parsed.tempos, value);
            }
            break;
        case 0x58:
            if (length >= 2) timed(parsed.meters, u32(d[0]) | u32(d[1]) << 8);
            break;
        case 0x59:
            if (length == 2) {
                i32 sharps = i8(d[0]);
                if (sharps >= -7 && sharps <= 7) timed(parsed.keys, u32(sharps + 7) | u32(d[1] != 0) << 8);
            }
            break;
        case 0x06:
            if (length >= 1) {
                ParsedMarker m;
                std::memset(&m, 0, sizeof m);
                m.tick = tick;
                boundedText(m.text, d, length);
                if (!tryPush(parsed.markers, m)) failed = true;
            }
            break;
        case 0x01:
            // "@" lines carry a karaoke file's own header, never lyrics.
            if (length >= 1 && d[0] == '@')
                parsed.karaoke = 1;
            else if (length >= 1)
                lyric(d, length, true);
            break;
        case 0x05:
            if (length >= 1) parsed.lyricEvents = 1;
            if (length >= 1) lyric(d, length, false);
            break;
        case 0x03:
            if (parsed.names[track].text[0] == 0) boundedText(parsed.names[track].text, d, length);
            break;
        default:
            break;
        }
    }

    // Reads one chunk's events; stops at its end, at an end-of-track event or
    // at the first event that cannot be read.
    void read(const u8* p, const u8* end) {
        u8 running = 0;
        while (p < end && !failed) {
            u64 delta = 0;
            if (readVlq(p, end, &delta) != kVlqOk) return;
            tick = std::min(tick + delta, kMaxFileTick);
            if (p >= end) return;
            u8 b = *p;
            if (b == 0xF0 || b == 0xF7) {
                ++p;
                u64 length = 0;
                if (readVlq(p, end, &length) != kVlqOk || length > u64(end - p)) return;
                p += length;
                continue;
            }
            if (b == 0xFF) {
                ++p;
                if (p >= end) {
                    damaged = true;
                    return;
                }
                u8 type = *p++;
                u64 length = 0;
                if (readVlq(p, end, &length) != kVlqOk || length > u64(end - p)) {
                    damaged = true;
                    return;
                }
                if (type == 0x2F) return;
                meta(type, p, length);
                p += length;
                continue;
            }
            u8 status;
            if (b < 0x80) {
                if (!running) {
                    damaged = true;
                    return;
                }
                status = running;
            } else {
                status = b;
                running = b;
                ++p;
            }
            if (p >= end) return;
            u8 data1 = *p++ & 0x7F, data2 = 0;
            u8 kind = status & 0xF0;
            if (kind != 0xC0 && kind != 0xD0) {
                if (p >= end) return;
                data2 = *p++ & 0x7F;
            }
            u32 channel = status & 0x0F;
            u32 slot = channel * 128 + data1;
            switch (kind) {
            case 0x90:
                if (data2 > 0) {
                    noteOn(slot, data2);
                    break;
                }
                [[fallthrough]];
            case 0x80:
                if (gOpenCount[slot]) closeOldest(slot, tick);
                break;
            case 0xB0:
            case 0xC0:
            case 0xD0:
            case 0xE0:
                control(channel, kind, data1, data2);
                break;
            default:
                break;  // key pressure and system messages
            }
        }
    }

    // Closes what is still open at the track's last tick, channel by channel and
    // key by key, oldest first, and clears the slots for the next track.
    void finish() {
        std::sort(gTouched, gTouched + gTouchedCount);
        for (u32 i = 0; i < gTouchedCount; ++i) {
            u32 slot = gTouched[i];
            while (gOpenCount[slot] && !failed) closeOldest(slot, tick);
            gOpenCount[slot] = 0;
            gTouchedFlag[slot] = 0;
        }
        gTouchedCount = 0;
    }
};

}  // namespace

int readMidi(const u8* data, u64 size, Parsed& parsed) {
    if (size < 14 || std::memcmp(data, "MThd", 4) != 0) return kMidiNotMidi;
    u32 headerLength = be32(data + 4);
    u32 format = be16(data + 8);
    u32 trackCount = be16(data + 10);
    u32 division = be16(data + 12);
    if (headerLength < 6) return kMidiDamaged;
    if ((division & 0x8000) || division == 0 || format > 1) return kMidiUnsupported;
    parsed.division = division;

    // A track ending any way leaves no open note behind, so the tables are clean
    // whenever a reading starts.
    gTouchedCount = 0;
    u64 at = 8 + u64(headerLength);
    u32 tracksRead = 0;
    bool damaged = false, failed = false;
    while (at <= size && size - at >= 8 && tracksRead < trackCount && !damaged && !failed) {
        const u8* chunk = data + at;
        u64 length = be32(chunk + 4);
        if (length > size - at - 8) {
            damaged = true;
            break;
        }
        at += 8 + length;
        if (std::memcmp(chunk, "MTrk", 4) != 0) continue;
        TrackName name;
        std::memset(&name, 0, sizeof name);
        if (!tryPush(parsed.names, name)) {
            failed = true;
            break;
        }
        TrackReader reader(parsed, tracksRead++);
        reader.read(chunk + 8, chunk + 8 + length);
        reader.finish();
        damaged = reader.damaged;
        failed = reader.failed;
    }
    // Fewer bytes than a chunk header where a track is still due: cut short.
    if (!damaged && !failed && tracksRead < trackCount && at < size && size - at < 8) damaged = true;
    if (damaged || failed) return kMidiDamaged;
    return parsed.notes.count ? kMidiDone : kMidiNothing;
}

}  // namespace vx
