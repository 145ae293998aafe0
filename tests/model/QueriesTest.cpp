/*
 * Checks the lookups a Document answers from its own tables, such as where the clips or recordings
 * end, how often a clip has played, which steps a playlist has, and which default applies when a
 * row is absent. The tests build a Song, fill tables through the document's add methods or by
 * pushing rows straight in, and compare the answers with values worked out by hand. Positions are
 * in ticks, 3840 to a bar of 4/4, while recordings are measured in seconds.
 */
#include <cstring>

#include "core/model/Document.h"
#include "core/model/Markers.h"
#include "core/model/Queries.h"
#include "tests/model/MediaFixture.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// A document with one guitar track and one voice on it. The destructor destroys the document, so a
// test that leaves early through an ASSERT still cleans up.
struct Song {
    Document doc;
    u32 guitar = 0;
    u32 voice = 0;
    Song() {
        doc.init(nullptr);
        guitar = doc.addTrack("Guitar", kTuningStandard);
        voice = doc.addVoice(guitar);
    }
    ~Song() { doc.destroy(); }

    // addClipInstance takes no span, so it is written into the new row afterwards. A span of 0
    // makes the placement last as long as its content.
    u32 place(u32 content, i64 start, i64 span) {
        u32 id = doc.addClipInstance(voice, content, start);
        doc.instance(id)->span = span;
        return id;
    }
    // Pushes onto the end of the table without sorting, so callers add markers in tick order; the
    // tests rely on markers[0] being the one at 3840.
    void addMarker(i64 tick) {
        Marker m = {};
        m.id = doc.newId();
        m.tick = tick;
        setMarkerName(&m, "Section");
        doc.markers.push(m);
    }
};

// --- Placements ------------------------------------------------------------------------

TEST(DocumentQueries, ContentEndAndSpan) {
    struct Case {
        i64 start, span, length, end;
    };
    // Without a span of its own the first placement ends at 960 + 3840 = 4800; a span of 1920 cuts
    // the second short at 960 + 1920 = 2880.
    static const Case kCases[] = {
        {960, 0, 3840, 4800},
        {960, 1920, 3840, 2880},
        {0, 1, 3840, 1},
    };
    for (const Case& c : kCases) {
        Song s;
        u32 content = s.doc.addClipContent(s.guitar, c.length);
        u32 id = s.place(content, c.start, c.span);
        EXPECT_EQ(s.doc.contentEnd(), c.end) << "start " << c.start << " span " << c.span;
        EXPECT_EQ(s.doc.spanOf(*s.doc.instance(id)), c.end - c.start);
    }

    Song s;
    EXPECT_EQ(s.doc.contentEnd(), 0);
    // A placement whose content is gone counts for nothing.
    ClipInstance orphan = {99, s.voice, 98, 0, 100000, 0};
    s.doc.instances.push(orphan);
    EXPECT_EQ(s.doc.contentEnd(), 0);
    EXPECT_EQ(s.doc.spanOf(orphan), 0);
}

// A pass counts once it has begun before the tick: by tick 2000 passes have begun at 0, 960 and
// 1920, which makes 3, while tick 960 gives 1 and 961 gives 2. The span limits the count, and a
// partial pass counts in full, so 3841 ticks give 5.
TEST(DocumentQueries, PassesBeforeATick) {
    struct Case {
        i64 span, tick;
        u32 passes;
    };
    // A content of 960 ticks placed at 0.
    static const Case kCases[] = {
        {3840, 2000, 3}, {0, 2000, 1}, {3840, 0, 0}, {3840, 1, 1}, {3840, 960, 1},
        {3840, 961, 2},  {3840, 1000000000, 4}, {3841, 1000000000, 5}, {0, 1000000000, 1},
    };
    for (const Case& c : kCases) {
        Song s;
        u32 content = s.doc.addClipContent(s.guitar, 960);
        s.place(content, 0, c.span);
        EXPECT_EQ(s.doc.passOf(s.voice, content, c.tick), c.passes) << "span " << c.span << " tick " << c.tick;
    }

    Song s;
    u32 content = s.doc.addClipContent(s.guitar, 960);
    s.place(content, 0, 1920);
    // The first placement adds 1920 / 960 = 2 passes and this one, begun at 3840, adds 1, for a
    // total of 3 by tick 5000.
    s.place(content, 3840, 0);
    EXPECT_EQ(s.doc.passOf(s.voice, content, 5000), 3u);
    EXPECT_EQ(s.doc.passOf(s.voice + 1000, content, 5000), 0u);
    EXPECT_EQ(s.doc.passOf(s.voice, 12345, 5000), 0u);
}

// One tick of content in a span of 2^40 would mean 2^40 passes, more than a u32 holds, so each
// placement stops at kMaxPlacementPasses and the two add up to twice that.
TEST(DocumentQueries, PassesOfAHugeSpanAreBounded) {
    Song s;
    u32 content = s.doc.addClipContent(s.guitar, 1);
    s.place(content, 0, i64(1) << 40);
    s.place(content, 0, i64(1) << 40);
    EXPECT_EQ(s.doc.passOf(s.voice, content, i64(1) << 41), u32(2 * kMaxPlacementPasses));
}

// --- Playlists -----------------------------------------------------------------------------

TEST(DocumentQueries, StepRange) {
    struct Case {
        const char* what;
        bool marker;   // the step names the marker at 3840
        i64 nextMarker; // 0: it is the last marker
        i64 clipsEnd;
        i64 ownStart, ownEnd;
        bool ok;
        i64 start, end;
    };
    // A marker step runs from its marker to the next one. After the last marker it ends on the bar
    // line that closes the clips, at least one bar on: clips ending at 5000 give 7680, and so do
    // clips ending at 3000. A step without a marker uses its own ticks and fails unless they end
    // after they start.
    static const Case kCases[] = {
        {"last marker, clips end later", true, 0, 5000, 0, 0, true, 3840, 7680},
        {"last marker, clips end before it", true, 0, 3000, 0, 0, true, 3840, 7680},
        {"last marker at the clips' end", true, 0, 3840, 0, 0, true, 3840, 7680},
        {"marker followed by another", true, 11520, 5000, 0, 0, true, 3840, 11520},
        {"no marker, empty span", false, 0, 5000, 0, 0, false, 0, 0},
        {"no marker, own span", false, 0, 5000, 960, 1920, true, 960, 1920},
        {"no marker, reversed span", false, 0, 5000, 1920, 960, false, 1920, 960},
    };
    for (const Case& c : kCases) {
        Song s;
        s.addMarker(3840);
        if (c.nextMarker) s.addMarker(c.nextMarker);
        u32 content = s.doc.addClipContent(s.guitar, c.clipsEnd);
        s.place(content, 0, 0);
        PlaylistStep step = {};
        step.marker = c.marker ? s.doc.markers[0].id : 0;
        step.start = c.ownStart;
        step.end = c.ownEnd;
        // Values no case expects, so the checks show that both outputs are written even when
        // stepRange returns false: the reversed span still comes back as 1920 and 960.
        i64 start = -7, end = -7;
        EXPECT_EQ(s.doc.stepRange(step, &start, &end), c.ok) << c.what;
        EXPECT_EQ(start, c.start) << c.what;
        EXPECT_EQ(end, c.end) << c.what;
    }

    // A marker id that no marker has leaves the step's own ticks.
    Song s;
    PlaylistStep step = {};
    step.marker = 4242;
    step.start = 100;
    step.end = 200;
    i64 start, end;
    EXPECT_TRUE(s.doc.stepRange(step, &start, &end));
    EXPECT_EQ(start, 100);
    EXPECT_EQ(end, 200);
}

// With no clips, the step lasts one bar from the marker. The meter counts bars from 0: bar 0 is
// 4/4 and takes 3840 ticks, bar 1 is 3/4 and takes 3 * 960 = 2880.
TEST(DocumentQueries, StepRangeRoundsToTheMeter) {
    Song s;
    ASSERT_TRUE(s.doc.meter.set(1, 3, 4, false));
    s.addMarker(3840);  // bar 1, 3/4
    PlaylistStep step = {};
    step.marker = s.doc.markers[0].id;
    i64 start, end;
    EXPECT_TRUE(s.doc.stepRange(step, &start, &end));
    EXPECT_EQ(start, 3840);
    EXPECT_EQ(end, 3840 + 2880);
}

// Steps come back by order, then by id where orders are equal, as with 9, 12 and 13 at order 16.
// The return value counts the playlist's steps even when the array holds fewer.
TEST(DocumentQueries, StepsOfAPlaylist) {
    Song s;
    struct Row {
        u32 id, playlist, order;
    };
    static const Row kRows[] = {{10, 1, 48}, {11, 2, 0}, {12, 1, 16}, {13, 1, 16}, {9, 1, 16}, {14, 1, 0}, {15, 1, 32}};
    for (const Row& r : kRows) {
        PlaylistStep step = {};
        step.id = r.id;
        step.playlistId = r.playlist;
        step.order = r.order;
        s.doc.playlistSteps.push(step);
    }
    const PlaylistStep* out[8] = {};
    // With room for 2, the first two rows stored for playlist 1, ids 10 and 12, are taken and then
    // sorted, so step 14 is absent although it has the lowest order. A caller that needs the true
    // start of the list has to pass an array large enough for all its steps.
    EXPECT_EQ(s.doc.stepsOf(1, out, 2), 6u);
    EXPECT_EQ(out[0]->id, 12u);
    EXPECT_EQ(out[1]->id, 10u);
    EXPECT_EQ(out[2], nullptr);

    EXPECT_EQ(s.doc.stepsOf(1, out, 8), 6u);
    const u32 sorted[] = {14, 9, 12, 13, 15, 10};
    for (u32 k = 0; k < 6; ++k) EXPECT_EQ(out[k]->id, sorted[k]) << "position " << k;
    EXPECT_EQ(s.doc.stepsOf(3, out, 8), 0u);
}

// --- Layers --------------------------------------------------------------------------------

TEST(DocumentQueries, LayersByName) {
    Song s;
    Layer verse = {};
    verse.id = 1;
    std::strcpy(verse.name, "verse");
    Layer full = {};
    full.id = 2;
    std::memset(full.name, 'A', 32);  // no terminator in the field
    s.doc.layers.push(verse);
    s.doc.layers.push(full);
    // Names match without regard to case but as a whole, so "vers" and "verses" find nothing. At
    // most 32 characters are compared, the length of the name field, which is why the 35-character
    // name still finds layer 2.
    struct Case {
        const char* name;
        u32 id;
    };
    const std::string thirtyTwo(32, 'a');
    const std::string longer = thirtyTwo + "bbb";
    const Case cases[] = {
        {"VERSE", 1}, {"verse", 1}, {"vers", 0}, {"verses", 0}, {"", 0}, {thirtyTwo.c_str(), 2}, {longer.c_str(), 2},
        {nullptr, 0},
    };
    for (const Case& c : cases) {
        const Layer* got = s.doc.layerNamed(c.name);
        EXPECT_EQ(got ? got->id : 0u, c.id) << (c.name ? c.name : "(null)");
    }
}

// Gains are stored in thousandths, so 1500 reads as 1.5. A track without a counted entry gets 0,
// not 1.
TEST(DocumentQueries, LayerGain) {
    Layer layer = {};
    layer.trackCount = 2;
    layer.tracks[0] = 5;
    layer.gains[0] = 1500;
    layer.tracks[1] = 6;
    layer.gains[1] = 250;
    layer.tracks[2] = 7;  // beyond the track count
    layer.gains[2] = 1000;
    EXPECT_FLOAT_EQ(layerGain(layer, 5), 1.5f);
    EXPECT_FLOAT_EQ(layerGain(layer, 6), 0.25f);
    EXPECT_FLOAT_EQ(layerGain(layer, 7), 0.0f);
    layer.trackCount = 40;
    layer.tracks[31] = 8;
    layer.gains[31] = 2000;
    EXPECT_FLOAT_EQ(layerGain(layer, 8), 2.0f);
}

// --- Song-wide settings ----------------------------------------------------------------------

TEST(DocumentQueries, SettingsWithDefaults) {
    Song s;
    ScoreStyle builtIn = defaultScoreStyle();
    EXPECT_EQ(std::memcmp(s.doc.scoreStyle(), &builtIn, sizeof builtIn), 0);
    EXPECT_EQ(s.doc.masterVolume(), 100u);

    ScoreStyle other = builtIn;
    other.key = 2;
    other.staffSize = 700;
    s.doc.scoreStyles.push(other);
    // The row with key 2 is passed over, so the staff size is still the default 500 and not 700.
    EXPECT_EQ(s.doc.scoreStyle()->staffSize, 500);
    ScoreStyle own = builtIn;
    own.staffSize = 800;
    s.doc.scoreStyles.push(own);
    // Compared by address: the call returns the row in the table, not a copy.
    EXPECT_EQ(s.doc.scoreStyle(), &s.doc.scoreStyles[1]);

    MasterRow master = {1, 80, {}};
    s.doc.masterRows.push(master);
    EXPECT_EQ(s.doc.masterVolume(), 80u);
}

TEST(DocumentQueries, TracksSongIdAndSmartParts) {
    Song s;
    EXPECT_EQ(s.doc.chordsTrackIndex(), -1);
    s.doc.tracks.push(s.doc.makeChordsTrack("Chords"));
    s.doc.tracks.push(s.doc.makeChordsTrack("Chords 2"));
    // This is an index, not an id, with -1 for none because 0 is valid. The guitar is at 0, so the
    // first chords track is at 1, and the second is ignored.
    EXPECT_EQ(s.doc.chordsTrackIndex(), 1);

    EXPECT_FALSE(s.doc.hasSongId());
    s.doc.songId.bytes[15] = 1;
    EXPECT_TRUE(s.doc.hasSongId());

    SmartPart intro = {};
    intro.id = 1;
    intro.track = s.guitar;
    SmartPart whole = {};
    whole.id = 2;
    whole.track = s.guitar;
    // Flag 1 marks the part that smartTrack looks for: the intro belongs to the same track and is
    // stored first, but it lacks the flag and is passed over.
    whole.flags = 1;
    s.doc.smartParts.push(intro);
    s.doc.smartParts.push(whole);
    ASSERT_NE(s.doc.smartTrack(s.guitar), nullptr);
    EXPECT_EQ(s.doc.smartTrack(s.guitar)->id, 2u);
    EXPECT_EQ(s.doc.smartTrack(999), nullptr);
    EXPECT_EQ(s.doc.smartPart(1), &s.doc.smartParts[0]);
    EXPECT_EQ(s.doc.smartPart(3), nullptr);
}

// An instance names its content and the content names the lane: 30 leads to 20, which leads to
// lane 7. Content 21 has no row, so the orphan gives 0.
TEST(DocumentQueries, AutomationInstanceLane) {
    Song s;
    DocAutoContent c = {};
    c.id = 20;
    c.laneId = 7;
    c.length = 960;
    s.doc.autoContents.push(c);
    AutoInstance placed = {30, 20, 0, 0};
    AutoInstance orphan = {31, 21, 0, 0};
    EXPECT_EQ(s.doc.laneOfAutoInstance(placed), 7u);
    EXPECT_EQ(s.doc.laneOfAutoInstance(orphan), 0u);
}

// --- Recording lanes --------------------------------------------------------------------------

TEST(DocumentQueries, MediaLanesAndPicture) {
    struct Case {
        const char* what;
        u8 flags[3];
        u32 count;
        u32 lanes;
        i32 pictureIndex;  // -1: none
    };
    // A lane with flag 2 is the picture only when it is the last row. In front of another lane it
    // counts as an ordinary one, which is why the second case has 2 lanes and no picture.
    static const Case kCases[] = {
        {"normal, normal, picture", {0, 0, 2}, 3, 2, 2},
        {"picture, normal", {2, 0, 0}, 2, 2, -1},
        {"picture only", {2, 0, 0}, 1, 0, 0},
        {"none", {0, 0, 0}, 0, 0, -1},
    };
    for (const Case& c : kCases) {
        Song s;
        for (u32 k = 0; k < c.count; ++k) {
            MediaTrack lane = {};
            lane.id = 100 + k;
            lane.flags = c.flags[k];
            s.doc.mediaTracks.push(lane);
        }
        EXPECT_EQ(s.doc.mediaLanes(), c.lanes) << c.what;
        EXPECT_EQ(s.doc.pictureMedia(), c.pictureIndex < 0 ? 0u : 100u + u32(c.pictureIndex)) << c.what;
    }
}

TEST(DocumentQueries, RecordingsEnd) {
    Song s;
    EXPECT_EQ(s.doc.recordingsEndSeconds(), 0.0);
    auto addLane = [&](MediaFacts facts, f64 start) {
        MediaTrack lane = {};
        lane.id = s.doc.newId();
        lane.mediaId = test::addMediaWithFacts(s.doc, facts);
        lane.start = start;
        s.doc.mediaTracks.push(lane);
        return lane.id;
    };
    MediaFacts silent = {};
    silent.seconds = 500;  // neither sound nor picture: does not count
    addLane(silent, 0);
    EXPECT_EQ(s.doc.recordingsEndSeconds(), 0.0);

    MediaFacts audio = {};
    audio.audible = 1;
    audio.seconds = 10;
    addLane(audio, 2.0);
    EXPECT_DOUBLE_EQ(s.doc.recordingsEndSeconds(), 12.0);

    MediaFacts picture = {};
    picture.picture = 1;
    picture.seconds = 15;
    // The end is the latest over the lanes: this one ends at 0 + 15 = 15, past the audio lane's 2
    // + 10 = 12.
    addLane(picture, 0.0);
    EXPECT_DOUBLE_EQ(s.doc.recordingsEndSeconds(), 15.0);

    // Through a warp: the lane plays at half speed from its pins.
    u32 slow = addLane(audio, 0.0);
    s.doc.syncLeader = kSyncLeaderTab;
    // The pins tie 3840 ticks, 2 seconds at the song's tempo, to 1 second of the recording, so its
    // 10 seconds take 20 in the song.
    SyncPin a = {s.doc.newId(), slow, 0, 0.0, 0, {}};
    SyncPin b = {s.doc.newId(), slow, 3840, 1.0, 0, {}};
    s.doc.syncPins.push(a);
    s.doc.syncPins.push(b);
    s.doc.recomputeSync();
    EXPECT_DOUBLE_EQ(s.doc.recordingsEndSeconds(), 20.0);
}

// The timing reads the song's own media library: samples attached to a
// recording give its length, and an online video without samples plays as one.
TEST(DocumentQueries, MediaFactsComeFromTheLibrary) {
    Song s;
    u32 recording = s.doc.media.addPlaceholder("take", "take.wav");
    // 48000 frames of 2 channels at a rate of 24000 last 48000 / 24000 = 2 seconds; counting
    // single samples instead of frames would give 4.
    std::vector<f32> samples(48000 * 2, 0.25f);
    ASSERT_TRUE(s.doc.media.attach(recording, samples.data(), 48000, 2, 24000.0));
    u32 video = s.doc.media.addYouTube("video", "abc", 30.0);
    MediaFacts facts;
    ASSERT_TRUE(s.doc.mediaFacts(recording, &facts));
    EXPECT_EQ(facts.audible, 1);
    EXPECT_EQ(facts.playsAsVideo, 0);
    EXPECT_DOUBLE_EQ(facts.seconds, 2.0);
    ASSERT_TRUE(s.doc.mediaFacts(video, &facts));
    EXPECT_EQ(facts.playsAsVideo, 1);
    EXPECT_FALSE(s.doc.mediaFacts(video + 100, &facts));

    MediaTrack lane = {};
    lane.id = s.doc.newId();
    lane.mediaId = recording;
    lane.start = 1.0;
    lane.volume = 100;
    s.doc.mediaTracks.push(lane);
    EXPECT_DOUBLE_EQ(s.doc.recordingsEndSeconds(), 3.0);
    lane.id = s.doc.newId();
    lane.mediaId = video;
    s.doc.mediaTracks.push(lane);
    // Takes the id of the lane, not of the media it plays.
    EXPECT_TRUE(s.doc.isYouTube(lane.id));
}

// --- Drum lanes ---------------------------------------------------------------------------------

TEST(DocumentQueries, DrumLanes) {
    Song s;
    Track strings = *s.doc.track(s.guitar);
    Track drums = s.doc.makeDrumTrack("Drums", kKitStandard);  // crash, ride, hihat, snare, ...
    EXPECT_EQ(Document::drumTechniqueOnRow(strings, 0, 0, 1), -1);
    EXPECT_EQ(Document::drumElement(strings, 0), nullptr);
    EXPECT_EQ(Document::laneOf(strings, 0), -1);

    // In this kit lane 3 holds element 3. laneOf goes the other way, from element to lane, and
    // gives -1 for an element the track does not have.
    EXPECT_EQ(Document::drumElement(drums, 3), drumElementDef(3));
    EXPECT_EQ(Document::drumElement(drums, 9), nullptr);
    EXPECT_EQ(Document::drumElement(drums, 16), nullptr);
    EXPECT_EQ(Document::laneOf(drums, 3), 3);
    EXPECT_EQ(Document::laneOf(drums, 0), 0);
    EXPECT_EQ(Document::laneOf(drums, 35), -1);

    struct Case {
        u32 lane;
        i32 technique;
        u32 otherLane;
        i32 want;
    };
    // A technique moves to another lane by its kind, not its number, and becomes the plain hit 0
    // where the other lane has no match. An unusable source lane or technique also gives 0, but a
    // missing target lane gives -1.
    static const Case kCases[] = {
        {0, 1, 1, 3},    // crash choke -> ride choke
        {1, 2, 0, 0},    // ride edge (ringing) -> crash hit
        {1, 3, 0, 1},    // ride choke -> crash choke
        {1, 1, 0, 0},    // ride bell: the crash has no bell
        {0, 0, 16, -1},  // no such other lane
        {0, 0, 9, -1},   // beyond the lane count
        {0, -1, 1, 0},
        {0, 2, 1, 0},    // the crash has two techniques
        {12, 0, 1, 0},   // not a lane
    };
    for (const Case& c : kCases)
        EXPECT_EQ(Document::drumTechniqueOnRow(drums, c.lane, c.technique, c.otherLane), c.want)
            << "lane " << c.lane << " technique " << c.technique << " other " << c.otherLane;

    // Lanes past the lane count are zero and must not read as crash lanes.
    const u8 three[] = {3, 7, 2};
    Document::setDrumLanes(drums, three, 3);
    EXPECT_EQ(Document::laneOf(drums, 0), -1);
    EXPECT_EQ(Document::laneOf(drums, 2), 2);
}

TEST(DocumentQueries, RowsById) {
    Song s;
    u32 drums = s.doc.addDrumTrack("Drums", kKitStandard);
    EXPECT_EQ(s.doc.track(drums), &s.doc.tracks[1]);
    EXPECT_EQ(s.doc.track(0), nullptr);
    const Document& view = s.doc;
    EXPECT_EQ(view.voice(s.voice), &s.doc.voices[0]);
    // Each lookup searches its own table, so the id of a voice finds no content.
    EXPECT_EQ(view.content(s.voice), nullptr);
    Take first = {5, 0, 0, 1};
    Take second = {5, 0, 0, 2};
    s.doc.takes.push(first);
    s.doc.takes.push(second);
    EXPECT_EQ(s.doc.take(5)->number, 1u);  // the first match
    EXPECT_EQ(s.doc.warpOf(1), nullptr);
}

}  // namespace
}  // namespace vx
