// The score readers hand whatever a file held to the builder. Here the bytes
// become a small score (bars with any marks, tracks of any kind and tuning,
// notes, graces, controls, tempos, markers, chords, tuplets and slurs with any
// values) and the build must neither crash nor break the song model's rules.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/io/import/ScoreBuild.h"
#include "core/model/Document.h"

using namespace vx;

namespace {

// A cursor over the input that hands out zeros once it runs dry, so a short input still fills out
// a whole song and no read goes past `size`.
struct Bytes {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    u8 byte() { return at < size ? data[at++] : 0; }
    u16 word() { return u16(byte() | byte() << 8); }
    // Signed on purpose: whole multiples of 4 from -131072 to 131068, so positions and lengths can
    // be negative or reach far outside their bar.
    f64 ticks() { return f64(i16(word())) * 4; }
    // Copies raw bytes and adds no terminator; the callers clear the whole record first, so what
    // follows the n bytes stays zero.
    void fill(void* out, size_t n) {
        for (size_t i = 0; i < n; ++i) static_cast<u8*>(out)[i] = byte();
    }
};

}  // namespace

// Fields are drawn from one cursor in a fixed order: song, bars, tracks, notes, then the mixed
// records. Adding, dropping or moving a read shifts the meaning of every byte after it, and saved
// inputs then build different songs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes in{data, size};
    GpSong song;
    std::memset(&song, 0, sizeof song);
    initSong(song, nullptr);
    song.tempo = in.byte() * 10.0;
    song.pickup = in.byte() & 1;
    std::strcpy(song.artist, "Fuzz");
    // At least one bar and one track, which keeps `bars - 1` below from wrapping round.
    u32 bars = 1 + in.byte() % 24, tracks = 1 + in.byte() % 4;
    for (u32 b = 0; b < bars; ++b) {
        GpBar bar;
        std::memset(&bar, 0, sizeof bar);
        bar.numerator = in.byte() % 13;
        // A power of two from 1 to 32, while the numerator above may be 0.
        bar.denominator = u8(1u << (in.byte() % 6));
        u8 marks = in.byte();
        bar.repeatStart = marks & 1;
        bar.hasMarker = (marks >> 1) & 1;
        // Gives 0, 2, 3 or 4, never 1. Marks of 0x0D, for example, set repeatStart, leave
        // hasMarker clear and give a count of 3 + 1 = 4.
        bar.repeatCount = (marks >> 2) & 3 ? u16((marks >> 2) & 3) + 1 : 0;
        bar.endings = (marks >> 4) & 3;
        bar.targets = in.byte() & 31;
        bar.jump = in.byte() % 4;
        bar.jumpEnd = in.byte() % 4;
        bar.toCoda = in.byte() % 4;
        bar.hasKey = in.byte() & 1;
        bar.key = i8(in.byte() % 15) - 7;
        bar.length = f64(in.word());
        song.bars.push(bar);
    }
    for (u32 t = 0; t < tracks; ++t) {
        GpTrack track;
        std::memset(&track, 0, sizeof track);
        u8 kind = in.byte() % 3;
        track.drums = kind == 1;
        track.keys = kind == 2;
        track.stringCount = in.byte() % 10;
        // Fills every tuning slot with 20 to 79, whatever stringCount says.
        for (u8& p : track.tuning) p = 20 + in.byte() % 60;
        track.capo = in.byte() % 30;
        track.maxFret = in.byte() % 40;
        track.program = in.byte();
        track.volume = in.byte();
        track.pan = i8(in.byte());
        track.voices = in.byte() & 15;
        track.ampPreset = i8(in.byte() % 30) - 5;
        track.written = i8(in.byte());
        track.leftHand = in.byte() & 15;
        in.fill(track.name, 8);
        song.tracks.push(track);
    }
    u32 notes = in.byte();
    u32 bar = 0;
    // `notes` is an upper limit: the loop also stops when the input is used up, so fewer may be
    // pushed.
    for (u32 i = 0; i < notes && in.at < in.size; ++i) {
        GpNote n;
        std::memset(&n, 0, sizeof n);
        // Moves on by 0 or 1 and stops at the last bar, so notes arrive in bar order; endBar may
        // still lie up to two bars past the end.
        bar = std::min<u32>(bar + in.byte() % 2, bars - 1);
        n.bar = bar;
        n.position = in.ticks();
        n.duration = in.ticks();
        n.endBar = bar + in.byte() % 3;
        n.endPosition = in.ticks();
        // One value too many, so a note can name a track that does not exist.
        n.track = in.byte() % (tracks + 1);
        n.voice = in.byte() % 4;
        n.string = in.byte() % 12;
        n.fret = in.byte();
        n.velocity = in.byte();
        n.drumGiven = in.byte() & 1;
        n.drumElement = in.byte();
        n.grace = in.byte() % 3;
        n.principal = in.ticks();
        n.articulations = u32(in.word()) << (in.byte() % 16);
        GpNoteExtra* extra = makeExtra(song, n);
        // Without its extra record this note is dropped, but those already pushed still go to the
        // build.
        if (!extra) break;
        extra->bend.count = in.byte() % 10;
        for (auto& p : extra->bend.points) p = {u16(in.word() % 1200), i16(in.word())};
        extra->whammy.pointCount = in.byte() % 8;
        extra->whammy.flags = 1;
        n.tremolo = in.byte();
        n.trillRate = in.byte();
        n.trillFret = i16(in.byte()) - 2;
        n.strum = in.byte() % 6;
        n.strumSpan = in.word();
        n.rasgueado = in.byte() % 20;
        in.fill(extra->lyric, 4);
        in.fill(extra->text, 4);
        n.hairpin = i8(in.byte() % 3) - 1;
        n.finger = in.byte() % 7;
        n.staff = in.byte() % 5;
        n.technique = in.byte() % 4;
        song.notes.push(n);
    }
    for (u32 i = 0, count = in.byte() % 8; i < count; ++i) {
        GpControl c;
        std::memset(&c, 0, sizeof c);
        // May equal `bars`, one past the last bar; the tempo, marker, chord and tuplet of this
        // round share the same bar.
        c.bar = in.byte() % (bars + 1);
        c.track = in.byte() % (tracks + 1);
        const u8 kinds[] = {0, 3, 4, 5};
        c.kind = kinds[in.byte() % 4];
        c.number = in.byte() % 2 ? 64 : 66;
        c.value = i32(in.word()) - 200;
        c.fraction = in.byte() % 2 ? -1 : f64(in.byte()) / 200;
        c.position = in.ticks();
        c.ramp = in.ticks();
        song.controls.push(c);
        GpTempo t;
        std::memset(&t, 0, sizeof t);
        t.bar = c.bar;
        t.position = in.ticks();
        // From -100 to 65435, so zero and negative tempos reach the builder.
        t.bpm = f64(in.word()) - 100;
        t.ramp = in.byte() & 1;
        song.tempos.push(t);
        GpMarker m;
        std::memset(&m, 0, sizeof m);
        m.bar = c.bar;
        m.color = in.word();
        in.fill(m.name, 6);
        song.markers.push(m);
        GpChord ch;
        std::memset(&ch, 0, sizeof ch);
        ch.bar = c.bar;
        ch.position = in.ticks();
        ch.track = c.track;
        ch.hasDiagram = in.byte() & 1;
        ch.baseFret = in.byte();
        in.fill(ch.frets, 8);
        in.fill(ch.name, 5);
        song.chords.push(ch);
        GpTuplet tu;
        std::memset(&tu, 0, sizeof tu);
        tu.bar = c.bar;
        tu.track = c.track;
        tu.count = in.byte() % 20;
        tu.normal = in.byte() % 20;
        tu.unit = in.byte() % 8;
        tu.start = in.ticks();
        tu.span = in.ticks();
        song.tuplets.push(tu);
        // The + 2 keeps the divisor above zero when there are no notes, and lets an end point at a
        // note that was not pushed: with `notes` 0, the ends are 0 or 1.
        GpSlur sl = {in.byte() % (notes + 2), in.byte() % (notes + 2), u8(in.byte() % 4), u8(in.byte() % 4), {}};
        song.slurs.push(sl);
    }
    Document doc;
    doc.init(nullptr);
    GuitarProReport report;
    // Cleared first so that notesWritten reads 0 if the build leaves it untouched.
    std::memset(&report, 0, sizeof report);
    int result = buildGuitarProDocument(song, doc, &report);
    if (result != kScoreBuilt && result != kScoreNoNotes) std::abort();
    // Checked both ways: a built score must have written a note, and a score reported as having
    // none must have written none.
    if ((result == kScoreBuilt) != (report.notesWritten > 0)) std::abort();
    doc.destroy();
    destroySong(song);
    return 0;
}
