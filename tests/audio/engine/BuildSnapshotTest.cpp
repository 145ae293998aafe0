/*
 * Builds small songs through the editor and checks the playback snapshot made from each: its note
 * spans, media regions, routes, mix, curves, MIDI-out lists and playlist steps. `Song` wraps a
 * document and its edit calls, and `Built` owns one finished snapshot, so a test edits, builds,
 * then reads. At the default tempo of 120 bpm, 1,920 ticks are one second and 240 ticks a
 * sixteenth, which is how expected ticks turn into seconds. The last tests bound the size and
 * memory of a build, and compare hashes of the same song built twice in one process and once more
 * in a child process.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/api/VxDocument.h"
#include "core/api/kivo.h"
#include "core/audio/engine/BuildSnapshot.h"
#include "core/audio/engine/NoteShaping.h"
#include "core/base/Allocator.h"
#include "core/edit/AutomationOps.h"
#include "core/edit/ClipOps.h"
#include "core/edit/LayerOps.h"
#include "core/edit/PatchOps.h"
#include "core/edit/SoundOps.h"
#include "core/edit/TrackOps.h"
#include "core/model/Patch.h"
#include "core/model/Processors.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// A song made through the editor, one step per call.
struct Song {
    // Owned by this struct and destroyed with it. A copy of `Song` would destroy the same document
    // twice, so pass it by reference.
    VXDocument* song = vx_document_create();
    ~Song() { vx_document_destroy(song); }
    Document& doc() { return song->document; }
    Editor& ed() { return song->editor; }

    u32 guitar() { return vx_add_track(song, "Guitar", 0); }
    // Returns the track's first voice in table order, and adds one only when the track has none.
    u32 voiceOf(u32 track) {
        for (const Voice& v : doc().voices)
            if (v.trackId == track) return v.id;
        return vx_add_voice(song, track);
    }
    // A clip on the track's first voice: the instance id.
    u32 clip(u32 track, i64 start, i64 length) {
        u32 id = 0;
        // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and so
        // cannot be used in a function that returns one.
        EXPECT_EQ(addClip(ed(), voiceOf(track), start, length, &id), kEditDone);
        return id;
    }
    // An instance is a placement on the timeline, and its notes live in the content it refers to.
    // Edits to notes and clip modifiers therefore go through this id.
    u32 contentOf(u32 instance) { return doc().instance(instance)->contentId; }
    // `start` counts from the start of the content, not of the song. The note and its articulation
    // share one history step, so the edit is committed as a unit. `bits` of 0 leaves the
    // articulation as `addNote` made it.
    Handle note(u32 instance, i64 start, i64 length, u8 string, int fret, u32 bits = 0, u8 velocity = 100) {
        Handle h{};
        ed().history.begin("note");
        EXPECT_EQ(addNote(ed(), contentOf(instance), start, length, string, fret, velocity, &h), kEditDone);
        if (bits) { EXPECT_EQ(setArticulation(ed(), h, bits), kEditDone); }
        ed().history.commit();
        return h;
    }
    void ornament(Handle h, const Ornament& o) {
        ed().history.begin("ornament");
        EXPECT_EQ(setOrnament(ed(), h, &o), kEditDone);
        ed().history.commit();
    }
    // Writes a whole row straight into a table by number, for settings that the tests do not reach
    // through an edit call. The row's own `id` says which row is written. The tests use 1 for
    // tracks, 3 for clip contents, 7 for recordings, 16 for buses, 20 for playlists and 21 for
    // their steps.
    template <class Row>
    void row(u32 table, const Row& r) {
        ed().history.begin("row");
        ed().history.writeRow(&doc(), table, r.id, &r);
        ed().history.commit();
    }
    // The track's source parameter, the patch made first when it has none.
    void sourceParam(u32 track, u32 param, f32 value) {
        if (!firstNode(doc(), track, kProcessorSource)) makeTrackPatch(ed(), track);
        // Looked up again, since the patch may only just have been made. A failed ASSERT here
        // leaves this helper but not the test that called it.
        const PatchNode* source = firstNode(doc(), track, kProcessorSource);
        ASSERT_NE(source, nullptr);
        ASSERT_EQ(setNodeParam(ed(), source->id, param, value), kEditDone);
    }
    PlaybackSnapshot* build(const SnapshotOptions* options = nullptr, Allocator* alloc = nullptr) {
        // Generation 7 is an arbitrary mark that the empty-song test looks for in the result.
        return buildSnapshot(&doc(), alloc, 7, options);
    }
};

// Owns a snapshot for one scope. The pointer is not shared, so a `Built` must not be copied.
struct Built {
    PlaybackSnapshot* s;
    explicit Built(PlaybackSnapshot* snapshot) : s(snapshot) {}
    ~Built() { destroySnapshot(s); }
    PlaybackSnapshot* operator->() const { return s; }
    // `sub` tells apart the spans that come from one note: 0 is the note itself, 1 and 2 are its
    // grace notes, and named values mark generated sounds such as fret noise. The result keeps the
    // snapshot's order.
    std::vector<Span> spansOf(u8 sub = 0) const {
        std::vector<Span> out;
        for (const Span& span : s->spans)
            if (span.sub == sub) out.push_back(span);
        return out;
    }
};


TEST(BuildSnapshot, AnEmptySongGivesAnEmptySnapshotOfTheGeneration) {
    // Set up before the inner block, so that the song and the snapshot are both gone when the leak
    // check runs.
    test::LiveCheck live;
    {
        Song song;
        Built b(song.build());
        ASSERT_NE(b.s, nullptr);
        EXPECT_EQ(b->generation, 7u);
        EXPECT_EQ(b->spans.count, 0u);
        EXPECT_EQ(b->masterGain, 1.0f);
        // A lookup for a note that does not exist must answer `kNoSpan` even with no spans to
        // search.
        EXPECT_EQ(b->find(makeHandle(1, 1), 0, 0, 0, 0), kNoSpan);
    }
    live.expectNoLeak();
}

TEST(BuildSnapshot, PassesOfARepeatedClipPlayOnlyWhatFitsTheLastPass) {
    Song song;
    u32 track = song.guitar();
    u32 inst = song.clip(track, 0, 1920);
    song.note(inst, 0, 240, 0, 3);
    song.note(inst, 1200, 240, 0, 5);
    // The last pass runs from 3840 to 4800. The second note would start there at 3840 + 1200 =
    // 5040, past the end, so it is dropped, and five spans remain instead of six.
    ASSERT_EQ(setClipSpan(song.ed(), inst, 4800), kEditDone);  // 2.5 passes
    Built b(song.build());
    std::vector<Span> spans = b.spansOf();
    ASSERT_EQ(spans.size(), 5u);
    struct Want {
        i64 startTick;
        u16 pass;
    } want[] = {{0, 0}, {1200, 0}, {1920, 1}, {3120, 1}, {3840, 2}};
    for (u32 i = 0; i < 5; ++i) {
        EXPECT_EQ(spans[i].startTick, want[i].startTick) << i;
        EXPECT_EQ(spans[i].pass, want[i].pass) << i;
        EXPECT_EQ(spans[i].instanceId, inst);
        EXPECT_NEAR(spans[i].start, want[i].startTick / 1920.0, 1e-9) << "120 bpm: 1,920 ticks a second";
        // `find` answers an index into all spans. It can be compared with `i` because this song
        // has no spans with another `sub`, so the filtered list has the same order and positions.
        EXPECT_EQ(b->find(spans[i].note, inst, spans[i].pass, 0, 0), i) << "every span is found by its keys";
    }
}

TEST(BuildSnapshot, AudioClipPassesAndRecordingsBecomeMediaRegions) {
    Song song;
    // Four seconds of interleaved stereo at 48 kHz. The vector is declared outside the blocks
    // below, so it outlives both builds.
    std::vector<f32> samples(2 * 48000 * 4, 0.25f);
    u32 media = song.doc().media.addPlaceholder("take", nullptr);
    ASSERT_TRUE(song.doc().media.attach(media, samples.data(), 48000 * 4, 2, 48000));
    Track audio = song.doc().makeAudioTrack("Audio");
    song.row(1, audio);
    u32 inst = song.clip(audio.id, 0, 1920);
    ClipContent content = *song.doc().content(song.contentOf(inst));
    content.source = media;
    // Tenths of a decibel: 60 is 6 dB, a factor of 10^(6/20) = 10^0.3, about 1.995.
    content.mods.gain = 60;  // 6 dB up, in tenths
    // 192 ticks are 0.1 s. The fade belongs to the content, and the loop below expects it on every
    // pass, not just the first.
    content.mods.fadeIn = 192;
    song.row(3, content);
    ASSERT_EQ(setClipSpan(song.ed(), inst, 4800), kEditDone);
    // A recording is placed in seconds, not ticks. It starts at 0.5 s and lasts 4 s, so it ends at
    // 4.5 s, later than the clip's 4800 / 1920 = 2.5 s.
    MediaTrack lane{};
    lane.id = song.doc().newId();
    lane.mediaId = media;
    lane.start = 0.5;
    lane.volume = 100;
    song.row(7, lane);
    {
        Built b(song.build());
        ASSERT_EQ(b->clips.count, 3u);
        for (u32 p = 0; p < 3; ++p) {
            const AudioRegion& r = b->clips.items[p];
            EXPECT_NEAR(r.start, p * 1.0, 1e-9);
            EXPECT_NEAR(r.end - r.start, p < 2 ? 1.0 : 0.5, 1e-9) << "the third pass half as long";
            EXPECT_NEAR(r.gain, std::pow(10.0, 0.3), 1e-5);
            EXPECT_NEAR(r.fadeIn, 0.1, 1e-9);
            EXPECT_EQ(r.fadeOut, 0.0);
            EXPECT_EQ(r.channel, b->routes.items[0].channel);
        }
        ASSERT_EQ(b->recordings.count, 1u);
        const MediaRoute& m = b->recordings.items[0];
        EXPECT_EQ(m.frames, 48000u * 4);
        EXPECT_NEAR(m.offset, 0.5, 1e-9);
        EXPECT_EQ(m.gain, 1.0f);
        ASSERT_GE(m.warpCount, 1u);
        EXPECT_NEAR(b->end, 4.5, 1e-9) << "the recording runs past the clips";
    }
    SnapshotOptions o{};
    // With media left out, both lists are empty and the end falls back to the clip's 2.5 s.
    o.noMedia = 1;
    Built b(song.build(&o));
    EXPECT_EQ(b->clips.count + b->recordings.count, 0u);
    EXPECT_NEAR(b->end, 2.5, 1e-9) << "the end ignores the recording";
}

TEST(BuildSnapshot, AMutedTrackSoundsOnlyWhenItKeysADuck) {
    Song song;
    u32 keyed = song.guitar();
    u32 other = song.guitar();
    song.note(song.clip(keyed, 0, 1920), 0, 480, 0, 3);
    Track row = *song.doc().track(keyed);
    // The row is copied, changed and written back through the editor, as the document's own row is
    // const here.
    row.flags |= kTrackMuted;
    ASSERT_EQ(writeTrack(song.ed(), row), kEditDone);
    {
        Built b(song.build());
        EXPECT_EQ(b->spans.count, 0u) << "muted, no duck: nothing";
        // The route stays in the list, marked silent, so route indexes still line up with the
        // tracks.
        EXPECT_EQ(b->routes.items[0].silent, 1);
    }
    u32 duck = 0;
    ASSERT_EQ(addInsert(song.ed(), other, kProcessorDuck, &duck), kEditDone);
    // Parameter 0 of the duck holds the id of the track that keys it, stored as a float. This link
    // is what brings the muted track's notes back into the snapshot.
    ASSERT_EQ(setNodeParam(song.ed(), duck, 0, f32(keyed)), kEditDone);
    Built b(song.build());
    ASSERT_EQ(b->spans.count, 1u);
    EXPECT_EQ(b->spans.items[0].toMidiOut, 1) << "it only triggers the duck";
}

TEST(BuildSnapshot, TechniquesAndPositionsShapeSpans) {
    Song song;
    u32 track = song.guitar();
    u32 inst = song.clip(track, 0, 7680);
    // 1200, 1680 and 2160 are 5, 7 and 9 sixteenths, all odd, while 960 is the fourth and even.
    // The tap and the down stroke sit on odd sixteenths on purpose: by position alone they would
    // get an up stroke, so they show that a written stroke wins.
    struct Case {
        const char* what;
        i64 start;
        u32 bits;
        u32 wantSet, wantClear;
    } cases[] = {
        {"plain note on an odd sixteenth gets pickUp", 1200, 0, kSpanPickUp, 0},
        {"plain note on a beat does not", 960, 0, 0, kSpanPickUp},
        {"a tapped note keeps its own stroke", 1680, kSpanTap, kSpanTap, kSpanPickUp},
        {"a down stroke stays down", 2160, kSpanPickDown, kSpanPickDown, kSpanPickUp},
    };
    for (const Case& c : cases) song.note(inst, c.start, 120, 1, 3, c.bits);
    Built b(song.build());
    std::vector<Span> spans = b.spansOf();
    ASSERT_EQ(spans.size(), 4u);
    for (const Case& c : cases) {
        const Span* s = nullptr;
        for (const Span& x : spans)
            if (x.startTick == c.start) s = &x;
        ASSERT_NE(s, nullptr) << c.what;
        // All the wanted bits must be set. Where a row wants none, this holds of itself and the
        // check for cleared bits does the work.
        EXPECT_EQ(s->flags & c.wantSet, c.wantSet) << c.what;
        EXPECT_EQ(s->flags & c.wantClear, 0u) << c.what;
        EXPECT_EQ(s->string, 1) << c.what;
        EXPECT_EQ(s->fret, 3) << c.what;
    }
}

// The mark is written on the note that leads away, but the span that changes is the next one on
// the same string. The direction comes from the frets: 3 to 5 rises and gives a hammer-on, 2 to 0
// falls and gives a pull-off.
TEST(BuildSnapshot, HammerOnIntoAHigherNoteMovesToThatNote) {
    Song song;
    u32 track = song.guitar();
    u32 inst = song.clip(track, 0, 1920);
    song.note(inst, 0, 480, 2, 3, kSpanHammerOn);
    song.note(inst, 480, 480, 2, 5, kSpanPickDown);
    song.note(inst, 960, 480, 2, 2, kSpanPullOff);
    song.note(inst, 1440, 480, 2, 0);
    Built b(song.build());
    std::vector<Span> s = b.spansOf();
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0].flags & (kSpanHammerOn | kSpanPullOff), 0u) << "plucked as usual";
    // The second note was written as a down stroke. Once hammered on it is not picked, so both
    // pick bits must be gone.
    EXPECT_EQ(s[1].flags & (kSpanHammerOn | kSpanPullOff | kSpanPickDown | kSpanPickUp), kSpanHammerOn);
    // The second note carries no legato mark of its own, so the third is plucked.
    EXPECT_EQ(s[2].flags & (kSpanHammerOn | kSpanPullOff), 0u);
    EXPECT_EQ(s[3].flags & (kSpanHammerOn | kSpanPullOff), kSpanPullOff) << "falling: a pull-off";
    // Bits 26 to 28 are working marks used during the build and must be cleared before the
    // snapshot is handed out.
    for (const Span& x : s) EXPECT_EQ(x.flags & (7u << 26), 0u) << "no build-only mark is kept";
}

TEST(BuildSnapshot, GracesStrumsAndSlidesBetweenNotes) {
    Song song;
    u32 track = song.guitar();
    u32 inst = song.clip(track, 0, 7680);
    // Two grace notes before a note, the first leading on legato.
    Handle graced = song.note(inst, 960, 480, 1, 5);
    Grace g{};
    g.count = 2;
    // The offset is in ticks from the main note: -240 puts the grace at 960 - 240 = 720, and its
    // 120 ticks lead right up to the second at 840. The frets 1, 3 and 5 rise on one string, so
    // the second grace and the main note are hammered on, while the first has nothing before it
    // and is plucked.
    g.notes[0] = GraceNote{-240, 120, 1, 1, 80, 2};
    g.notes[1] = GraceNote{-120, 120, 1, 3, 80, 2};
    song.ed().history.begin("grace");
    ASSERT_EQ(setGrace(song.ed(), graced, &g), kEditDone);
    song.ed().history.commit();
    // A slide into the next note on the string, and one in from below.
    song.note(inst, 1920, 480, 3, 3, kSpanSlideToNext);
    song.note(inst, 2400, 480, 3, 5, kSpanPickDown);
    song.note(inst, 3840, 480, 4, 3, kSpanSlideIn);
    // A strummed chord: its notes start one after another.
    Ornament strum{};
    strum.strum = 1;
    strum.strumSpan = 60;
    // Three notes at one tick, each with the same strum ornament. The strum may delay a note by at
    // most its span of 60 ticks.
    for (u8 string = 0; string < 3; ++string) song.ornament(song.note(inst, 5760, 480, string, 2), strum);
    Built b(song.build());
    std::vector<Span> graces1 = b.spansOf(1), graces2 = b.spansOf(2);
    ASSERT_EQ(graces1.size(), 1u);
    ASSERT_EQ(graces2.size(), 1u);
    EXPECT_EQ(graces1[0].startTick, 720);
    EXPECT_EQ(graces1[0].flags & (kSpanHammerOn | kSpanPullOff), 0u);
    EXPECT_EQ(graces2[0].flags & kSpanHammerOn, kSpanHammerOn) << "after a legato grace, rising";
    // Grace spans carry the handle of the note they decorate, and only `sub` tells them apart.
    EXPECT_EQ(graces2[0].note, graced);
    std::vector<Span> notes = b.spansOf();
    // Searches 100 ticks forward from the written tick, which leaves room for a strum's delay of
    // up to 60. A miss records a failure and returns an empty span, so later checks fail instead
    // of reading a bad pointer.
    auto at = [&](i64 tick, u8 string) {
        for (const Span& x : notes)
            if (x.string == string && x.startTick >= tick && x.startTick < tick + 100) return x;
        ADD_FAILURE() << "no span at " << tick;
        return Span{};
    };
    EXPECT_EQ(at(960, 1).flags & kSpanHammerOn, kSpanHammerOn) << "the note after a legato grace";
    Span from = at(1920, 3), to = at(2400, 3);
    ASSERT_GE(from.bendCount, 2u);
    // Bends are in cents: fret 3 to fret 5 is two semitones, 200. Times count from the note's
    // start, and 480 ticks are 0.25 s, so the glide arrives just as the next note begins.
    EXPECT_NEAR(from.bends[from.bendCount - 1].value, 200.0, 1e-3) << "glides to the next note's pitch";
    EXPECT_NEAR(from.bends[from.bendCount - 1].time, 0.25, 1e-6);
    // The note slid into becomes a legato target and loses its written down stroke, since it is
    // reached without a new pick.
    EXPECT_EQ(to.flags & (kSpanLegatoTarget | kSpanPickDown | kSpanPickUp), kSpanLegatoTarget);
    Span in = at(3840, 4);
    ASSERT_GE(in.bendCount, 2u);
    // The slide in starts 500 cents, five semitones, below the note. The note lasts 0.25 s, so a
    // quarter of it is 0.0625 s and the 0.12 s limit does not come into play.
    EXPECT_EQ(in.bends[0].value, -500.0f);
    EXPECT_NEAR(in.bends[1].time, 0.0625, 1e-6) << "a quarter of the note, under 0.12 s";
    i64 starts[3] = {at(5760, 0).startTick, at(5760, 1).startTick, at(5760, 2).startTick};
    EXPECT_NE(starts[0], starts[2]) << "a strum spreads the chord";
    for (i64 t : starts) EXPECT_LE(t, 5760 + 60);
}

TEST(BuildSnapshot, DrumsTransposeGrooveAndClipModifiers) {
    Song song;
    u32 drums = vx_add_drum_track(song.song, "Kit");
    u32 guitar = song.guitar();
    const Track& kit = *song.doc().track(drums);
    // A drum note's string is its lane on the kit, so the lane of element 3 is looked up instead
    // of assumed.
    i32 snare = Document::laneOf(kit, 3);
    ASSERT_GE(snare, 0);
    u32 d = song.clip(drums, 0, 1920);
    // Both hits are written 960 ticks long, yet a drum hit is cut to 240 ticks, 0.125 s. Written
    // velocity 100 becomes 125 with an accent and 40 as a ghost.
    song.note(d, 0, 960, u8(snare), 0, kSpanAccent, 100);
    song.note(d, 480, 960, u8(snare), 0, kSpanGhost, 100);
    song.sourceParam(drums, 68, 1);  // laid back
    u32 g = song.clip(guitar, 0, 1920);
    song.note(g, 0, 480, 0, 0, 0, 100);
    song.note(g, 960, 480, 0, 0, 0, 100);
    // Works on a copy of the content and writes it back as a row, so the change goes through the
    // history.
    ClipContent content = *song.doc().content(song.contentOf(g));
    content.mods.transpose = 2;
    // The offset runs from -50 at the clip's start to 0 at its end, so the note at tick 0 is
    // lowered more than the one in the middle.
    content.mods.velocityStart = -50;
    content.mods.velocityEnd = 0;
    song.row(3, content);
    SnapshotOptions o{};
    o.transpose = 3;
    Built b(song.build(&o));
    EXPECT_EQ(b->transpose, 3);
    std::vector<Span> drumSpans, guitarSpans;
    // Routes follow the order of the tracks. The kit was added first, so it is route 0.
    for (const Span& s : b->spans) (s.route == 0 ? drumSpans : guitarSpans).push_back(s);
    ASSERT_EQ(drumSpans.size(), 2u);
    EXPECT_EQ(drumSpans[0].velocity, 125) << "accent";
    EXPECT_EQ(drumSpans[1].velocity, 40) << "ghost";
    EXPECT_EQ(drumSpans[0].element, 3);
    EXPECT_EQ(drumSpans[0].string, snare);
    EXPECT_NEAR(drumSpans[0].start, 0.014, 1e-9) << "a laid-back snare";
    EXPECT_NEAR(drumSpans[0].end - drumSpans[0].start, 0.125, 1e-9) << "drum hits last 240 ticks";
    EXPECT_EQ(drumSpans[0].pitch, song.doc().track(drums)->tuning[snare]) << "drums are not transposed";
    ASSERT_EQ(guitarSpans.size(), 2u);
    // The open first string is 64. The clip adds 2 and the playback option 3, giving 69.
    EXPECT_EQ(guitarSpans[0].pitch, 64 + 2 + 3) << "clip and playback transposition";
    EXPECT_LT(guitarSpans[0].velocity, guitarSpans[1].velocity) << "the clip's velocity ramp";
}

// At full humanize a note may move by up to 14 ms either way. Notes are 0.25 s apart, so they
// cannot change places, and span `i` can be compared with the `i`th written note.
TEST(BuildSnapshot, HumanizeIsBoundedAndRepeatable) {
    Song song;
    u32 track = song.guitar();
    song.sourceParam(track, 65, 100);
    u32 inst = song.clip(track, 0, 7680);
    // The first note is at 0.5 s, so even the largest early shift stays clear of time zero. The
    // loop writes (7680 - 960) / 480 = 14 notes.
    for (i64 t = 960; t < 7680; t += 480) song.note(inst, t, 240, 0, 3);
    Built a(song.build()), b(song.build());
    ASSERT_EQ(a->spans.count, 14u);
    bool moved = false;
    for (u32 i = 0; i < a->spans.count; ++i) {
        const Span& s = a->spans.items[i];
        f64 written = f64(960 + 480 * i) / 1920.0;
        EXPECT_LE(std::fabs(s.start - written), 0.014 + 1e-9);
        moved = moved || std::fabs(s.start - written) > 1e-6;
        // Exact equality on purpose: the shifts must come from the song itself and not from a
        // random state that moves on between builds.
        EXPECT_EQ(s.start, b->spans.items[i].start);
        EXPECT_EQ(s.velocity, b->spans.items[i].velocity);
        // The end moves with the start, so the length stays 240 / 1920 = 0.125 s.
        EXPECT_NEAR(s.end - s.start, 0.125, 1e-9);
    }
    EXPECT_TRUE(moved);
}

TEST(BuildSnapshot, SixteenthSwingMovesTheSecondSixteenth) {
    Song song;
    u32 track = song.guitar();
    song.sourceParam(track, 66, 60);  // swing
    song.sourceParam(track, 67, 1);   // on sixteenths
    u32 inst = song.clip(track, 0, 1920);
    song.note(inst, 240, 120, 0, 3);
    song.note(inst, 960, 120, 0, 3);
    Built b(song.build());
    std::vector<Span> s = b.spansOf();
    ASSERT_EQ(s.size(), 2u);
    // Tick 240 is the second sixteenth of its pair. A swing of 60 puts it 48 ticks late, a fifth
    // of a sixteenth. The move shows in the tick as well as in the seconds.
    EXPECT_EQ(s[0].startTick, 288);
    EXPECT_NEAR(s[0].start, 288 / 1920.0, 1e-9);
    EXPECT_EQ(s[1].startTick, 960) << "on the beat: unmoved";
}

TEST(BuildSnapshot, SlideOutGlidesOverTheLastEighthAtMostHalfTheNote) {
    Song song;
    u32 track = song.guitar();
    u32 inst = song.clip(track, 0, 1920);
    // An eighth is 480 ticks, 0.25 s, longer than this whole note. The glide is therefore held to
    // half the note: it starts level at 0.05 s and falls to -700 cents at 0.1 s.
    song.note(inst, 0, 192, 0, 5, kSpanSlideOut);  // 0.1 s at 120 bpm
    Built b(song.build());
    std::vector<Span> s = b.spansOf();
    ASSERT_EQ(s.size(), 1u);
    const Span& n = s[0];
    ASSERT_GE(n.bendCount, 2u);
    EXPECT_NEAR(n.bends[n.bendCount - 2].time, 0.05, 1e-6);
    EXPECT_NEAR(n.bends[n.bendCount - 2].value, 0.0, 1e-6);
    EXPECT_NEAR(n.bends[n.bendCount - 1].time, 0.1, 1e-6);
    EXPECT_NEAR(n.bends[n.bendCount - 1].value, -700.0, 1e-6);
}

// A jump of four frets, 3 to 7, makes one noise span that ends where the second chord begins. A
// move of one fret makes none.
TEST(BuildSnapshot, FretNoiseMarksALongMoveBetweenChords) {
    struct Case {
        int fromFret, toFret;
        bool noise;
    } cases[] = {{3, 7, true}, {3, 4, false}};
    for (const Case& c : cases) {
        Song song;
        u32 track = song.guitar();
        song.sourceParam(track, 64, 100);  // fret noise
        u32 inst = song.clip(track, 0, 1920);
        // Two chords 0.2 s (384 ticks) apart, the first holding on until the
        // second; the low E string is tuned below 53.
        song.note(inst, 0, 384, 5, c.fromFret);
        song.note(inst, 0, 384, 4, c.fromFret + 2);
        song.note(inst, 384, 384, 5, c.toFret);
        Built b(song.build());
        std::vector<Span> noises = b.spansOf(kSubFretNoise);
        ASSERT_EQ(noises.size(), c.noise ? 1u : 0u) << c.fromFret << "->" << c.toFret;
        if (!c.noise) continue;
        const Span& n = noises[0];
        EXPECT_NEAR(n.end, 0.2, 1e-9);
        // The noise starts 59 ms before the second chord, so it sounds during the last part of the
        // first.
        EXPECT_NEAR(n.start, 0.2 - 0.059, 1e-9);
        EXPECT_EQ(n.flags, kSpanFretNoise);
        // 128 is added to the string number, which keeps the noise apart from the real notes on
        // string 5.
        EXPECT_EQ(n.string, 5 + 128);
        // The `fret` of a noise span holds the distance moved, 7 - 3 = 4, and not a position.
        EXPECT_EQ(n.fret, 4);
        EXPECT_EQ(n.endTick, 384);
        EXPECT_GE(n.velocity, 1);
    }
}

TEST(BuildSnapshot, FretMuteCutsANoteBeforeTheNextPluck) {
    Song song;
    u32 track = song.guitar();
    song.sourceParam(track, 59, 100);  // fret mute
    u32 inst = song.clip(track, 0, 7680);
    song.note(inst, 0, 960, 0, 3);              // rings 0.5 s, the next pluck at 0.25 s
    song.note(inst, 480, 960, 1, 3);
    song.note(inst, 1920, 960, 2, 3, kSpanHammerOn);
    song.note(inst, 2400, 960, 2, 5, kSpanPickDown);  // hammered on: no cut before it
    song.note(inst, 3840, 120, 3, 3);            // ends before the next
    song.note(inst, 4800, 120, 3, 3);
    Built b(song.build());
    std::vector<Span> s = b.spansOf();
    ASSERT_EQ(s.size(), 6u);
    // The next pluck is at 480 ticks, 0.25 s. At full fret mute the ringing note stops 25 ms
    // before it, at 0.225 s, which is tick 432. The next note is on another string, so the cut
    // works across strings.
    EXPECT_NEAR(s[0].end, 0.25 - 0.025, 1e-9);
    EXPECT_EQ(s[0].endTick, 432);
    // This note is written to 1920 + 960 = 2880 ticks, 1.5 s, and keeps its full length past the
    // next note's start at 1.25 s, because that note is not plucked.
    EXPECT_NEAR(s[2].end, 1.5, 1e-9) << "the next note is a hammer-on";
    // It ends at 3960 ticks, well before the pluck at 4800, so there is nothing to cut.
    EXPECT_NEAR(s[4].end, 2.0 + 120 / 1920.0, 1e-9);
}

TEST(BuildSnapshot, TremoloAndRasgueadoSpreadANote) {
    Song song;
    u32 track = song.guitar();
    u32 inst = song.clip(track, 0, 7680);
    Ornament tremolo{};
    // Sixteenths are 240 ticks, so 1920 ticks hold eight copies, numbered by `repeat`.
    tremolo.tremolo = 16;
    song.ornament(song.note(inst, 0, 1920, 0, 3), tremolo);
    Ornament rasgueado{};
    rasgueado.rasgueado = 14;  // four strokes
    // Fifteen ticks are too few for four strokes, so the note must fall back to one plain span
    // instead of strokes of next to no length.
    song.ornament(song.note(inst, 3840, 15, 1, 3), rasgueado);
    song.ornament(song.note(inst, 5760, 960, 1, 3), rasgueado);
    Built b(song.build());
    std::vector<Span> tremolos, tiny, strokes;
    // Sorts the spans by which of the three notes they came from, using the notes' start ticks.
    for (const Span& s : b->spans) (s.startTick < 3840 ? tremolos : s.startTick < 5760 ? tiny : strokes).push_back(s);
    ASSERT_EQ(tremolos.size(), 8u);
    for (u32 k = 0; k < 8; ++k) {
        EXPECT_EQ(tremolos[k].startTick, 240 * k);
        EXPECT_EQ(tremolos[k].endTick - tremolos[k].startTick, 240);
        EXPECT_EQ(tremolos[k].repeat, k);
    }
    EXPECT_LT(tremolos[1].velocity, tremolos[0].velocity) << "odd copies softer";
    ASSERT_EQ(tiny.size(), 1u) << "strokes that do not fit leave one plain span";
    EXPECT_EQ(tiny[0].repeat, 0);
    ASSERT_EQ(strokes.size(), 4u);
    // Four strokes share 960 ticks, 240 each.
    for (u32 k = 0; k < 4; ++k) EXPECT_EQ(strokes[k].startTick, 5760 + 240 * k);
    EXPECT_NE(strokes[0].flags & kSpanPickDown, 0u);
}

TEST(BuildSnapshot, EndLoopAndMediaOptions) {
    Song song;
    u32 track = song.guitar();
    song.note(song.clip(track, 0, 3840), 0, 480, 0, 3);  // content ends at 2 s
    // The cases run in order on one song, and a loop set by one stays for the next. The case
    // without a loop therefore has to come first, as a negative `loopStart` only skips the call to
    // `setLoop`.
    struct Case {
        const char* what;
        i64 loopStart, loopEnd;
        bool on;
        f64 endSeconds;
        f64 want;
    } cases[] = {
        {"content end", -1, -1, false, 0, 2.0},
        {"a loop ending earlier leaves it", 0, 1920, true, 0, 2.0},
        {"a loop ending later extends it, on", 0, 7680, true, 0, 4.0},
        {"a loop ending later extends it, off", 0, 7680, false, 0, 4.0},
        {"a positive endSeconds replaces it", 0, 7680, false, 9.5, 9.5},
    };
    for (const Case& c : cases) {
        if (c.loopStart >= 0) { ASSERT_TRUE(song.doc().setLoop(c.loopStart, c.loopEnd, c.on)); }
        SnapshotOptions o{};
        o.endSeconds = c.endSeconds;
        o.noMedia = 1;
        Built b(song.build(&o));
        EXPECT_NEAR(b->end, c.want, 1e-9) << c.what;
        EXPECT_EQ(b->loopOn, c.loopStart >= 0 && c.on ? 1 : 0) << c.what;
        EXPECT_EQ(b->recordings.count + b->clips.count, 0u) << c.what;
    }
    SnapshotOptions offline{};
    offline.offline = 1;
    Built b(song.build(&offline));
    EXPECT_EQ(b->loopOn, 0) << "no loop offline";
}

TEST(BuildSnapshot, MixOfBusesLayersAndSends) {
    Song song;
    std::vector<u32> tracks;
    for (int i = 0; i < 16; ++i) tracks.push_back(song.guitar());
    u32 busA = 0, busB = 0;
    ASSERT_EQ(addBus(song.ed(), "A", 0, &busA), kEditDone);
    ASSERT_EQ(addBus(song.ed(), "B", 0, &busB), kEditDone);
    // Finds the bus by id and copies its row, so that it can be edited and written back.
    Bus a = *[&] {
        for (const Bus& x : song.doc().buses)
            if (x.id == busA) return &x;
        return static_cast<const Bus*>(nullptr);
    }();
    Bus bb = a;
    // Pan is stored in steps of 1/64: -64 becomes -1.0 and 32 becomes 0.5.
    a.pan = -64;
    song.row(16, a);
    for (const Bus& x : song.doc().buses)
        if (x.id == busB) bb = x;
    bb.pan = 32;
    // Bit 1 mutes the bus. The snapshot keeps the bus and sets its gain to 0, so bus indexes do
    // not move.
    bb.flags |= 1;
    song.row(16, bb);
    // Tracks 14 and 15 both land on channel 15. Sends belong to channels, so the second send to
    // that channel is dropped and bus A keeps it.
    ASSERT_EQ(setSend(song.ed(), tracks[14], busA, 100), kEditDone);
    ASSERT_EQ(setSend(song.ed(), tracks[15], busB, 100), kEditDone);
    ASSERT_EQ(setSend(song.ed(), tracks[0], busB, 127), kEditDone);
    LayerSpec layer{};
    layer.name = "Soft";
    // Milliseconds here, 1.5 s in the snapshot. Levels are in thousandths, so 500 is a gain of 0.5
    // and 1500 a gain of 1.5.
    layer.fade = 1500;
    layer.trackCount = 2;
    layer.tracks[0] = tracks[14];
    layer.levels[0] = 500;
    layer.tracks[1] = tracks[15];
    layer.levels[1] = 1500;
    ASSERT_EQ(setLayers(song.ed(), &layer, 1), kEditDone);
    Built b(song.build());
    ASSERT_EQ(b->busCount, 2u);
    EXPECT_EQ(b->buses[0].pan, -1.0f);
    EXPECT_EQ(b->buses[1].pan, 0.5f);
    EXPECT_EQ(b->buses[1].gain, 0.0f) << "muted bus";
    ASSERT_EQ(b->sendCount, 2u) << "the sixteenth track shares channel 15 with the fifteenth";
    EXPECT_EQ(b->sends[0].channel, 15);
    EXPECT_EQ(b->sends[0].bus, 0);
    EXPECT_EQ(b->sends[1].channel, 0);
    // One bit per channel that has a send: channels 15 and 0.
    EXPECT_EQ(b->sendChannels, (1u << 15) | 1u);
    ASSERT_EQ(b->layerCount, 1u);
    EXPECT_EQ(b->layers[0].rampTime, 1.5f);
    EXPECT_EQ(b->layers[0].gains[15], 1.5f) << "the largest gain on the shared channel";
    // Channel 0 has no track in the layer, so its gain there is 0.
    EXPECT_EQ(b->layers[0].gains[0], 0.0f);
    // Channel 9 is left out for melodic tracks, so the tenth track gets 10 and each later one is
    // shifted by one. That shift is why the last two of the sixteen tracks have to share channel
    // 15.
    EXPECT_EQ(b->routes.items[9].channel, 10);
}

TEST(BuildSnapshot, AReleaseLaneEndsItsCurveAtEachClipEnd) {
    Song song;
    u32 track = song.guitar();
    u32 lane = 0;
    ASSERT_EQ(addAutomationLane(song.ed(), track, 0, 7, 0, &lane), kEditDone);
    ASSERT_EQ(addAutomationPoint(song.ed(), lane, 0, 100, 1, 0, nullptr), kEditDone);
    ASSERT_EQ(addAutomationPoint(song.ed(), lane, 960, 20, 1, 0, nullptr), kEditDone);
    AutomationLane row = *song.doc().automationLane(lane);
    // Bit 4 makes this a release lane. The build then adds a third point that closes the curve,
    // with the value of the point before it.
    row.flags |= 4;
    song.ed().history.begin("release");
    song.ed().history.writeRow(&song.doc(), 9, row.id, static_cast<const AutomationRow*>(&row));
    song.ed().history.commit();
    Built b(song.build());
    ASSERT_EQ(b->curves.count, 1u);
    const CurveRoute& c = b->curves.items[0];
    EXPECT_EQ(c.target.kind, kCurveCc);
    EXPECT_EQ(c.target.number, 7);
    ASSERT_EQ(c.pointCount, 3u);
    const CurvePoint* p = b->curvePoints.items + c.firstPoint;
    EXPECT_EQ(p[2].shape, kShapeRelease);
    EXPECT_EQ(p[2].value, 20) << "a release keeps the value before it";
    double v = 0;
    ASSERT_TRUE(curveValue(p, 3, 0.25, &v));
    // 0.25 s is half way between the points at 0 and 0.5 s: (100 + 20) / 2 = 60.
    EXPECT_NEAR(v, 60.0, 1e-9);
    // The curve has no value from the release point on, that exact time included, so playback
    // stops sending the controller there.
    EXPECT_FALSE(curveValue(p, 3, p[2].time, &v));
    EXPECT_FALSE(curveValue(p, 3, p[2].time + 10, &v)) << "no value after the clip";
}

// Stands in for the list of connected MIDI ports: destination 77 is the first, and -1 means not
// present.
i32 firstDestination(u32 destinationId) { return destinationId == 77 ? 0 : -1; }

TEST(BuildSnapshot, TracksSharingAMidiChannelMakeOneOutChannel) {
    Song song;
    u32 a = song.guitar();
    u32 b2 = song.guitar();
    ASSERT_EQ(setTrackProgram(song.ed(), a, 30), kEditDone);
    ASSERT_EQ(setTrackProgram(song.ed(), b2, 40), kEditDone);
    song.note(song.clip(a, 0, 1920), 0, 480, 0, 3);
    song.note(song.clip(b2, 0, 1920), 480, 480, 0, 5);
    // Both tracks name destination 77 and channel 3. Channels count from 1 in the document and
    // from 0 in the snapshot, hence the 2 below.
    song.doc().outputs.push(TrackOutput{a, 77, 3, 0, 1, 0});
    song.doc().outputs.push(TrackOutput{b2, 77, 3, 0, 1, 0});
    SnapshotOptions o{};
    o.midiOut = 1;
    o.destinationIndex = firstDestination;
    Built b(song.build(&o));
    ASSERT_EQ(b->outChannels.count, 1u);
    // The two tracks ask for different programs, but a MIDI channel can hold just one. The first
    // track's wins.
    EXPECT_EQ(b->outChannels.items[0].program, 30);
    EXPECT_EQ(b->outChannels.items[0].channel, 2);
    ASSERT_EQ(b->outNotes.count, 2u);
    EXPECT_LT(b->outNotes.items[0].start, b->outNotes.items[1].start);
    for (const Span& s : b->spans) EXPECT_EQ(s.toMidiOut, 1);
    // The document still has both outputs. Without `midiOut` they are ignored, and the spans are
    // left for the built-in sound.
    SnapshotOptions none{};
    Built plain(song.build(&none));
    EXPECT_EQ(plain->outNotes.count, 0u);
    for (const Span& s : plain->spans) EXPECT_EQ(s.toMidiOut, 0);
}

TEST(BuildSnapshot, RoutesFollowSoloOnlyAndMutedOptions) {
    Song song;
    u32 t[3] = {song.guitar(), song.guitar(), song.guitar()};
    struct Case {
        const char* what;
        u32 solo, only0, muted;
        // Silent flags by track. The last row solos and mutes the same track: the mute is applied
        // on top of the solo, so nothing is left to play.
        u8 want[3];
    } cases[] = {
        {"all play", 0, 0, 0, {0, 0, 0}},
        {"soloTrack", t[1], 0, 0, {1, 0, 1}},
        {"onlyTracks", 0, t[2], 0, {1, 1, 0}},
        {"mutedTracks after the rest", t[1], 0, t[1], {1, 1, 1}},
    };
    for (const Case& c : cases) {
        SnapshotOptions o{};
        o.soloTrack = c.solo;
        if (c.only0) {
            o.onlyCount = 1;
            o.onlyTracks[0] = c.only0;
        }
        // Slot 5 is used with the slots before it at zero, so the build has to look past empty
        // entries instead of stopping at the first. A zero here mutes nothing.
        o.mutedTracks[5] = c.muted;
        Built b(song.build(&o));
        for (int i = 0; i < 3; ++i) EXPECT_EQ(b->routes.items[i].silent, c.want[i]) << c.what << " " << i;
    }
}

TEST(BuildSnapshot, ThePlaylistKeepsAtMost64StepsAndNoneOffline) {
    Song song;
    u32 track = song.guitar();
    song.note(song.clip(track, 0, 1920), 0, 480, 0, 3);
    Playlist list{};
    list.id = song.doc().newId();
    std::strcpy(list.name, "Set");
    list.flags = 1;
    song.row(20, list);
    for (u32 i = 0; i < 70; ++i) {
        PlaylistStep step{};
        step.id = song.doc().newId();
        step.playlistId = list.id;
        // Step 69 gets order 1 and step 0 gets order 70. Of the 70 steps the 64 with the lowest
        // order are kept, 69 down to 6.
        step.order = 70 - i;  // played in the reverse of table order
        step.start = i64(i) * 1920;
        step.end = step.start + 960;
        // Thousandths of normal speed: 500 becomes a rate of 0.5.
        step.speed = 500;
        step.repeats = 2;
        if (i == 0) step.muted[0] = track;
        song.row(21, step);
    }
    song.doc().activePlaylist = list.id;
    Built b(song.build());
    ASSERT_EQ(b->stepCount, 64u);
    EXPECT_EQ(b->playlistLoops, 1);
    // Step 69 starts at 69 · 1920 ticks, 69 s, and its 960 ticks last 0.5 s.
    EXPECT_NEAR(b->steps[0].start, 69.0, 1e-9) << "the lowest order first";
    EXPECT_NEAR(b->steps[0].end - b->steps[0].start, 0.5, 1e-9);
    EXPECT_EQ(b->steps[0].rate, 0.5);
    EXPECT_EQ(b->steps[0].repeats, 2u);
    SnapshotOptions offline{};
    offline.offline = 1;
    Built off(song.build(&offline));
    EXPECT_EQ(off->stepCount, 0u);
}

TEST(BuildSnapshot, HostileSizesStayBounded) {
    Song song;
    u32 track = song.guitar();
    u32 inst = song.clip(track, 0, 10);
    song.note(inst, 0, 5, 0, 3);
    // The content is 10 ticks long, so this asks for 1,000,000 passes. The build must stop at
    // 65,535.
    ASSERT_EQ(setClipSpan(song.ed(), inst, 10'000'000), kEditDone);  // a million passes asked for
    // Placed after the first clip's end at 10,000,000, so the two do not overlap.
    u32 inst2 = song.clip(track, 20'000'000, 240 * 960);
    Ornament fast{};
    // A 1/64 note is 60 ticks, so 230,400 ticks would make 3,840 copies. The build must stop at
    // 1,024.
    fast.tremolo = 64;
    song.ornament(song.note(inst2, 0, 240 * 960, 1, 3), fast);  // two minutes of 1/64 notes
    Bend bend{};
    bend.count = 8;
    for (u32 k = 0; k < 8; ++k) bend.points[k] = NoteCurvePoint{u16(k * 100), i16(k % 2 ? 200 : 0)};
    Handle bent = song.note(inst2, 1000, 500, 2, 3);
    song.ed().history.begin("bend");
    ASSERT_EQ(setBend(song.ed(), bent, &bend), kEditDone);
    Modifier pitch{};
    pitch.kind = 0;
    pitch.pointCount = 6;
    // These points fall between the bend's points, which lie on multiples of 100. Bend and
    // modifier together ask for more points than either alone, which puts the limit on a span's
    // curve to the test.
    for (u32 k = 0; k < 6; ++k) pitch.points[k] = NoteCurvePoint{u16(50 + k * 150), i16(k * 30)};
    ASSERT_EQ(setModifier(song.ed(), bent, 0, 0, &pitch), kEditDone);
    song.ed().history.commit();

    // Made without a limit, so it refuses nothing and only keeps count.
    test::FailingAllocator counting;
    PlaybackSnapshot* s = song.build(nullptr, counting.get());
    ASSERT_NE(s, nullptr);
    u32 passes = 0, copies = 0;
    for (const Span& span : s->spans) {
        if (span.instanceId == inst) ++passes;
        // The bent note is in the same clip on string 2, so the string is checked to count the
        // tremolo copies alone.
        if (span.instanceId == inst2 && span.string == 1) ++copies;
        EXPECT_LE(span.bendCount, 16u);
        EXPECT_LE(span.levelCount, 10u);
    }
    EXPECT_EQ(passes, 65535u);
    EXPECT_EQ(copies, 1024u);
    // What the build held at its peak is a small multiple of what it keeps.
    i64 kept = i64(s->spans.count) * i64(sizeof(Span));
    // Allows six times the memory of the finished spans plus 1 MiB. A build that reserved room for
    // the million passes asked for could not stay within it.
    EXPECT_LT(counting.peakBytes, 6 * kept + (i64(1) << 20));
    // Must come before the two checks below, which expect all the memory back, and while the
    // allocator still exists.
    destroySnapshot(s);
    EXPECT_EQ(counting.liveBytes, 0);
    EXPECT_EQ(counting.liveBlocks, 0);
}

TEST(BuildSnapshot, OutOfMemoryForTheRecordGivesNullAndKeepsNothing) {
    Song song;
    song.note(song.clip(song.guitar(), 0, 1920), 0, 480, 0, 3);
    // The very first allocation fails, the one for the snapshot record itself, so the build has
    // nothing to return and must leave nothing behind.
    test::FailingAllocator failing(1);
    EXPECT_EQ(song.build(nullptr, failing.get()), nullptr);
    EXPECT_EQ(failing.liveBytes, 0);
    EXPECT_EQ(failing.liveBlocks, 0);
    test::FailingAllocator counting;
    destroySnapshot(song.build(nullptr, counting.get()));
    // More than one allocation was made, so the check below covers the snapshot's arrays as well
    // as its record.
    EXPECT_GT(counting.calls, 1u);
    EXPECT_EQ(counting.liveBytes, 0) << "destroySnapshot gives every byte back";
}

// FNV-64 over every field of every span and curve, field by field so that
// padding plays no part.
struct Fnv {
    // The starting value and the multiplier are the standard 64-bit FNV constants.
    u64 h = 0xCBF29CE484222325ull;
    template <class T>
    void add(const T& v) {
        // Hashes the bytes as they lie in memory, so the result depends on byte order and on the
        // exact bits of a float, where +0 and -0 differ. Compare hashes only between processes on
        // the same machine.
        const auto* p = reinterpret_cast<const unsigned char*>(&v);
        for (size_t i = 0; i < sizeof v; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
    }
};

// Leaves out `generation`, which differs between builds of the same song. Routes, buses and media
// regions are not covered either; a field added to a span or curve has to be added here to be
// compared.
u64 snapshotHash(const PlaybackSnapshot& s) {
    Fnv f;
    for (const Span& x : s.spans) {
        f.add(x.start), f.add(x.end), f.add(x.startTick), f.add(x.endTick), f.add(handleValue(x.note));
        f.add(x.instanceId), f.add(x.pitch), f.add(x.velocity), f.add(x.string), f.add(x.channel), f.add(x.route);
        f.add(x.sub), f.add(x.pass), f.add(x.slot), f.add(x.fret), f.add(x.element), f.add(x.toMidiOut);
        f.add(x.repeat), f.add(x.slap), f.add(x.flags), f.add(x.bendCount), f.add(x.levelCount);
        // The counts were hashed above, so only the used entries are read here and whatever lies
        // in the unused ones has no effect.
        for (u32 k = 0; k < x.bendCount; ++k) f.add(x.bends[k].time), f.add(x.bends[k].value);
        for (u32 k = 0; k < x.levelCount; ++k) f.add(x.levels[k].time), f.add(x.levels[k].value);
    }
    for (const CurveRoute& c : s.curves) {
        f.add(c.target.route), f.add(c.target.kind), f.add(c.target.number), f.add(c.target.lane);
        f.add(c.firstPoint), f.add(c.pointCount), f.add(c.targetDetail), f.add(c.minimum), f.add(c.maximum);
    }
    for (const CurvePoint& p : s.curvePoints) f.add(p.time), f.add(p.value), f.add(p.shape), f.add(p.tension);
    f.add(s.end);
    return f.h;
}

std::string selfPath() {
    char buf[4096];
    // `readlink` writes no terminating zero, so the string is built from the returned length. On
    // failure the path is empty, and the caller then skips the second process.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// A band template with Smart drums and bass over two minutes of guitar.
VXDocument* smartBand() {
    // Everything here is fixed, with no clock or random input, because the child process has to
    // arrive at the same song on its own.
    VXDocument* song = vx_document_create_template(1);
    vx_add_smart_track(song, 0, 1);
    vx_add_smart_track(song, 1, 1);
    Document& doc = song->document;
    u32 guitar = doc.tracks.items[0].id;
    u32 voice = 0;
    for (const Voice& v : doc.voices)
        if (v.trackId == guitar) voice = v.id;
    u32 inst = 0;
    EXPECT_EQ(addClip(song->editor, voice, 0, 240 * 960, &inst), kEditDone);
    song->editor.history.begin("notes");
    // One note every 480 ticks makes 480 notes. The string moves on with each note through 0 to 5,
    // and the fret with every second note through 0 to 4.
    for (i64 t = 0; t < 240 * 960; t += 480)
        addNote(song->editor, doc.instance(inst)->contentId, t, 480, u8(t / 480 % 6), int(t / 960 % 5), 90, nullptr);
    song->editor.history.commit();
    return song;
}

TEST(BuildSnapshot, BuildsOfOneSongAreByteIdenticalWithinAndAcrossProcesses) {
    VXDocument* song = smartBand();
    std::vector<VXDocument*> songs = {song};
    // A MIDI file from Debian's openttd-openmsx (scripts/deps --test installs it).
    std::string midi = "/usr/share/games/openttd/baseset/openmsx/chuggachugga.mid";
    // A file that cannot be read gives an empty string, and the test then goes on with the Smart
    // band alone.
    std::string bytes = midi.empty() ? "" : test::readText(midi);
    if (!bytes.empty()) {
        int result = 0;
        if (VXDocument* imported = vx_midi_import(bytes.data(), bytes.size(), &result, nullptr)) songs.push_back(imported);
    } else {
        std::printf("skipping the imported MIDI song: %s not found (openttd-openmsx is not installed)\n",
                    midi.c_str());
    }
    for (VXDocument* doc : songs) {
        // The two builds get different generations, which the hash does not include, so equal
        // songs still give equal hashes.
        PlaybackSnapshot* a = buildSnapshot(&doc->document, nullptr, 1, nullptr);
        PlaybackSnapshot* b = buildSnapshot(&doc->document, nullptr, 2, nullptr);
        ASSERT_GT(a->spans.count, 100u);
        if (doc == song) {
            u32 smart = 0;
            for (const Span& x : a->spans) smart += x.sub == kSubSmartNote;
            EXPECT_GT(smart, 100u) << "the Smart parts play";
        }
        u64 ha = snapshotHash(*a);
        EXPECT_EQ(ha, snapshotHash(*b));
        // A second process: the same song made and built afresh.
        std::string self = selfPath();
        // Only the Smart band can be rebuilt by the child. The environment variable marks a
        // process that is itself a child, so it does not start another.
        if (doc == song && !self.empty() && !std::getenv("VX_SNAPSHOT_CHILD")) {
            std::string out;
            // The child runs one test whole, whatever shard this process is.
            int status = test::runCommand("env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX VX_SNAPSHOT_CHILD=1 " + self +
                                              " --gtest_filter=BuildSnapshot.PrintsTheSmartBandHash 2>/dev/null",
                                          &out);
            EXPECT_EQ(status, 0);
            char want[32];
            // The text must match the format printed by `PrintsTheSmartBandHash` to the letter. It
            // is searched for within the output because the test runner prints lines of its own
            // around it.
            std::snprintf(want, sizeof want, "hash=%016llx", static_cast<unsigned long long>(ha));
            EXPECT_NE(out.find(want), std::string::npos) << out;
        }
        destroySnapshot(a);
        destroySnapshot(b);
    }
    for (VXDocument* doc : songs) vx_document_destroy(doc);
}

// The second process of the test above: it builds the same song afresh and
// prints its hash for the first process to compare. Run on its own it has
// nothing to compare with, so it skips.
TEST(BuildSnapshot, PrintsTheSmartBandHash) {
    if (!std::getenv("VX_SNAPSHOT_CHILD")) GTEST_SKIP() << "the second process of BuildsOfOneSong...; nothing to compare alone";
    VXDocument* song = smartBand();
    PlaybackSnapshot* s = buildSnapshot(&song->document, nullptr, 1, nullptr);
    ASSERT_GT(s->spans.count, 100u) << "the song built afresh plays";
    // Printed to standard output, which the first process captures; the child's standard error is
    // thrown away.
    std::printf("hash=%016llx\n", static_cast<unsigned long long>(snapshotHash(*s)));
    destroySnapshot(s);
    vx_document_destroy(song);
}

}  // namespace
}  // namespace vx
