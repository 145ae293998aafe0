// Making songs through the C interface: documents, templates, song settings (VXSongSpec),
// the building functions and the link to the assistant.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/agent/proposals/AgentLoop.h"
#include "core/agent/proposals/AgentSong.h"
#include "core/api/VxDocument.h"
#include "core/edit/ChordTimeline.h"
#include "core/model/Rows.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// Lets a unique_ptr destroy the document through the C interface, also when an ASSERT leaves the
// test early.
struct DocumentDeleter {
    void operator()(VXDocument* doc) const { vx_document_destroy(doc); }
};
using DocPtr = std::unique_ptr<VXDocument, DocumentDeleter>;

// Track names in table order, joined by commas; a song without tracks gives an empty string.
std::string trackNames(const VXDocument* doc) {
    std::string out;
    for (const Track& t : doc->document.tracks) out += std::string(out.empty() ? "" : ",") + t.name;
    return out;
}

// The chord names of the song's timeline in tick order, space-separated.
std::string chordLine(const VXDocument* doc) {
    Array<SongChord> chords;
    chords.init(nullptr);
    // songChords takes positions in the track table, not track ids, so every index is listed to
    // cover the whole song.
    std::vector<u32> all;
    for (u32 i = 0; i < doc->document.tracks.count; ++i) all.push_back(i);
    songChords(doc->document, all.data(), u32(all.size()), false, &chords);
    std::string out;
    for (const SongChord& c : chords) out += std::string(out.empty() ? "" : " ") + c.name;
    // The names have been copied into the string by now, so the array can be released by hand.
    chords.release();
    return out;
}

// Smart parts as "role-track-name:style", in table order.
std::string smartParts(const VXDocument* doc) {
    std::string out;
    for (const SmartPart& p : doc->document.smartParts) {
        // A part whose track is no longer in the song shows as "?" instead of stopping the test.
        const Track* t = doc->document.track(p.track);
        out += std::string(out.empty() ? "" : ",") + (t ? t->name : "?") + ":" + std::to_string(p.style);
    }
    return out;
}

// The first Document::init builds process-wide tables; leak checks start after it.
void warmUp() { vx_document_destroy(vx_document_create()); }

TEST(Documents, CreateAndDestroyGiveEverythingBack) {
    warmUp();
    test::LiveCheck live;
    {
        VXDocument* doc = vx_document_create();
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(doc->commandState, 255);
        // The session points back into the document that holds it.
        EXPECT_EQ(doc->session.extras, &doc->extras);
        EXPECT_EQ(doc->session.vxDocument, doc);
        EXPECT_FALSE(doc->opened);
        EXPECT_EQ(doc->openedHash, 0u);
        EXPECT_EQ(doc->agent, nullptr);
        // What an embedding application may hang on a document goes with it.
        Allocator* alloc = defaultAllocator();
        // Display and carried come from the default allocator because vx_document_destroy is what
        // has to give them back.
        doc->display = alloc->alloc(alloc->ctx, kVxDisplayBytes, 16);
        auto* carried = static_cast<Array<Transaction>*>(alloc->alloc(alloc->ctx, sizeof(Array<Transaction>), 8));
        carried->init(alloc);
        Transaction* t = carried->pushZeroed(1);
        // The transaction owns arrays of its own: freeing only the outer array would leave the two
        // diffs behind and fail the leak check.
        t->diffs.init(alloc);
        t->diffs.pushZeroed(2);
        t->marks.init(alloc);
        doc->carried = carried;
        doc->companion = vx_document_create_template(1);
        // The agent is made on first request, so asking here gives destroy one to take down.
        ASSERT_NE(documentAgent(doc), nullptr);
        vx_document_destroy(doc);
    }
    vx_document_destroy(nullptr);
    live.expectNoLeak();
}

// Checks what each template index promises in flags against the tracks it makes. A null track list
// means that only the flags are compared: -1 and 1000 are out of range and give 0, and the chord
// chart has a test of its own.
TEST(Documents, TemplateTable) {
    struct Case {
        int index;
        u32 flags;
        const char* tracks;
    } cases[] = {
        {-1, 0, nullptr},
        {0, VX_SONG_GUITAR, "Guitar"},
        {1, VX_SONG_GUITAR | VX_SONG_BASS | VX_SONG_DRUMS, "Guitar,Bass,Drums"},
        {2, VX_SONG_BASS, "Bass"},
        {3, VX_SONG_DRUMS, "Drums"},
        {4, VX_SONG_PIANO, "Piano"},
        {5, 0, ""},
        {6, VX_SONG_CHORDS | VX_SONG_SMART_BAND, nullptr},  // checked on its own below
        {7, VX_SONG_GUITAR | VX_SONG_BASS, "Guitar,Bass"},
        {8, 0, ""},  // no instruments: an empty song
        {1000, 0, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vx_template_tracks(c.index), c.flags) << c.index;
        if (!c.tracks) continue;
        DocPtr doc(vx_document_create_template(c.index));
        ASSERT_NE(doc, nullptr) << c.index;
        EXPECT_EQ(trackNames(doc.get()), c.tracks) << c.index;
        // Building the template must leave no undo steps, or the user's first undo would take the
        // new song apart.
        EXPECT_EQ(doc->editor.history.undoStack.count, 0u) << c.index;
        // Every instrument track gets one voice to play on.
        EXPECT_EQ(doc->document.voices.count, doc->document.tracks.count) << c.index;
    }
    DocPtr band(vx_document_create_template(1));
    // Index 1 is the bass, since this template makes Guitar, Bass, Drums in that order.
    const Track& bass = band->document.tracks[1];
    EXPECT_EQ(bass.volume, 90);
}

TEST(Documents, ChordChartTemplateHasChartAndSmartBand) {
    DocPtr doc(vx_document_create_template(6));
    ASSERT_NE(doc, nullptr);
    ASSERT_GE(doc->document.tracks.count, 1u);
    EXPECT_EQ(std::string(doc->document.tracks[0].name), "Chords");
    EXPECT_EQ(doc->document.tracks[0].kind, kKindChords);
    EXPECT_EQ(chordLine(doc.get()), "C Am F G C Am F G");
    // Smart drums, bass and keys, no Smart guitar, all in style 2.
    EXPECT_EQ(doc->document.smartParts.count, 3u);
    std::string parts = smartParts(doc.get());
    // Each part is written with one colon, so counting colons counts the parts.
    EXPECT_EQ(std::count(parts.begin(), parts.end(), ':'), 3) << parts;
    for (const SmartPart& p : doc->document.smartParts) EXPECT_EQ(p.style, 2) << parts;
    // Counts the parts by the kind of track they play on. Three parts with one each on drums, keys
    // and strings leave no room for a Smart guitar: the single strings track is the bass.
    u32 kinds[5] = {};
    for (const SmartPart& p : doc->document.smartParts) kinds[doc->document.track(p.track)->kind]++;
    EXPECT_EQ(kinds[kKindDrums], 1u) << parts;
    EXPECT_EQ(kinds[kKindKeys], 1u) << parts;
    EXPECT_EQ(kinds[kKindStrings], 1u) << parts;
    EXPECT_EQ(doc->editor.history.undoStack.count, 0u);
    EXPECT_EQ(doc->editor.history.redoStack.count, 0u);
}

TEST(Documents, SongSettings) {
    struct Case {
        const char* what;
        u32 flags;
        float tempo;
        u8 numerator, denominator;
        u8 keyGiven;
        i8 fifths;
        u8 minor;
        bool made;
        double bpm;         // at tick 0 when made
        const char* chart;  // the chord timeline when made
    } cases[] = {
        {"tempo 0 keeps the default", 0, 0.0f, 0, 0, 0, 0, 0, true, 120, ""},
        {"tempo 19.5", 0, 19.5f, 0, 0, 0, 0, 0, false, 0, nullptr},
        {"tempo 20", 0, 20.0f, 0, 0, 0, 0, 0, true, 20, ""},
        {"tempo 400", 0, 400.0f, 0, 0, 0, 0, 0, true, 400, ""},
        {"tempo 400.5", 0, 400.5f, 0, 0, 0, 0, 0, false, 0, nullptr},
        {"tempo NaN", 0, NAN, 0, 0, 0, 0, 0, false, 0, nullptr},
        {"tempo negative", 0, -90.0f, 0, 0, 0, 0, 0, false, 0, nullptr},
        {"meter 7/8", 0, 0.0f, 7, 8, 0, 0, 0, true, 120, ""},
        {"meter with no denominator", 0, 0.0f, 4, 0, 0, 0, 0, false, 0, nullptr},
        {"meter 4/3", 0, 0.0f, 4, 3, 0, 0, 0, false, 0, nullptr},
        {"fifths 8", 0, 0.0f, 0, 0, 1, 8, 0, false, 0, nullptr},
        {"fifths -8", 0, 0.0f, 0, 0, 1, -8, 0, false, 0, nullptr},
        {"fifths 8 without a key", 0, 0.0f, 0, 0, 0, 8, 0, true, 120, ""},
        {"chart in C", VX_SONG_CHORDS, 0.0f, 0, 0, 0, 0, 0, true, 120, "C Am F G C Am F G"},
        {"chart in A minor", VX_SONG_CHORDS, 0.0f, 0, 0, 1, 0, 1, true, 120, "Am F C G Am F C G"},
        {"chart in C minor", VX_SONG_CHORDS, 96.0f, 3, 4, 1, -3, 1, true, 96, "Cm Ab Eb Bb Cm Ab Eb Bb"},
        {"chart in C flat", VX_SONG_CHORDS, 0.0f, 0, 0, 1, -7, 0, true, 120, "Cb Abm Fb Gb Cb Abm Fb Gb"},
        {"chart in A sharp minor", VX_SONG_CHORDS, 0.0f, 0, 0, 1, 7, 1, true, 120, "A#m F# C# G# A#m F# C# G#"},
        {"minor without a key is C major", VX_SONG_CHORDS, 0.0f, 0, 0, 0, 0, 1, true, 120, "C Am F G C Am F G"},
    };
    for (const Case& c : cases) {
        VXSongSpec spec = {};
        spec.flags = c.flags;
        spec.tempo = c.tempo;
        spec.meterNumerator = c.numerator;
        spec.meterDenominator = c.denominator;
        spec.keyGiven = c.keyGiven;
        spec.keyFifths = c.fifths;
        spec.minor = c.minor;
        DocPtr doc(vx_document_create_song(&spec));
        // This is an ASSERT so that a row whose song is wrongly made or refused does not go on to
        // the comparisons below.
        ASSERT_EQ(doc != nullptr, c.made) << c.what;
        if (!doc) continue;
        EXPECT_DOUBLE_EQ(doc->document.tempo.bpmAt(0), c.bpm) << c.what;
        EXPECT_EQ(chordLine(doc.get()), c.chart) << c.what;
        // The settings and the chart are part of making the song, so none of them may be undone.
        EXPECT_EQ(doc->editor.history.undoStack.count, 0u) << c.what;
        // A numerator of 0 left the meter alone, so there is nothing from the row to compare.
        if (c.numerator) {
            EXPECT_EQ(doc->document.meter.events[0].numerator, c.numerator) << c.what;
            EXPECT_EQ(doc->document.meter.events[0].denominator, c.denominator) << c.what;
        }
        if (c.keyGiven) {
            ASSERT_GE(doc->document.keys.count, 1u) << c.what;
            EXPECT_EQ(doc->document.keys[0].fifths, c.fifths) << c.what;
            EXPECT_EQ(doc->document.keys[0].minor, c.minor) << c.what;
        } else {
            // Without keyGiven no key is written at all, even when the row carries fifths or
            // minor.
            EXPECT_EQ(doc->document.keys.count, 0u) << c.what;
        }
    }
    // No settings at all is allowed and gives an empty song.
    DocPtr plain(vx_document_create_song(nullptr));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->document.tracks.count, 0u);
    EXPECT_EQ(plain->editor.history.undoStack.count, 0u);
}

TEST(Documents, BuildingFunctionsRefuseWhatTheSongCannotTake) {
    DocPtr doc(vx_document_create());
    ASSERT_NE(doc, nullptr);
    Document& d = doc->document;

    // The building functions answer with the new id, and 0 means refused. The last argument runs
    // from 0 to 12 here: 13 and -1 are turned away, and 12 is taken below.
    EXPECT_EQ(vx_add_track(doc.get(), "Too many strings", 13), 0u);
    EXPECT_EQ(vx_add_track(doc.get(), "Negative", -1), 0u);
    EXPECT_EQ(d.tracks.count, 0u);
    u32 guitar = vx_add_track(doc.get(), "Seven", 12);
    EXPECT_NE(guitar, 0u);
    // An id that no track in this song has.
    EXPECT_EQ(vx_add_voice(doc.get(), guitar + 1000), 0u);
    EXPECT_EQ(vx_add_voice(doc.get(), 0), 0u);
    EXPECT_NE(vx_add_voice(doc.get(), guitar), 0u);

    // A negative program is not refused but becomes 0, and the track gets the range 48 to 83,
    // which is 36 keys or three octaves.
    u32 keys = vx_add_keys_track(doc.get(), "Organ", -5);
    ASSERT_NE(d.track(keys), nullptr);
    EXPECT_EQ(d.track(keys)->kind, kKindKeys);
    EXPECT_EQ(d.track(keys)->program, 0);
    EXPECT_EQ(d.track(keys)->range[0], 48);
    EXPECT_EQ(d.track(keys)->range[1], 83);
    u32 drums = vx_add_drum_track(doc.get(), "Kit");
    ASSERT_NE(d.track(drums), nullptr);
    EXPECT_EQ(d.track(drums)->kind, kKindDrums);

    // Remembered to show that a refusal leaves no half-made track behind. The first two calls fail
    // on the part number (4 and -1), the next two on the style (32 and 0).
    u32 tracks = d.tracks.count;
    EXPECT_EQ(vx_add_smart_track(doc.get(), 4, 2), 0u);
    EXPECT_EQ(vx_add_smart_track(doc.get(), -1, 2), 0u);
    EXPECT_EQ(vx_add_smart_track(doc.get(), 0, 32), 0u);
    EXPECT_EQ(vx_add_smart_track(doc.get(), 0, 0), 0u);
    EXPECT_EQ(d.tracks.count, tracks);
    u32 smart = vx_add_smart_track(doc.get(), 1, 5);
    ASSERT_NE(smart, 0u);
    EXPECT_NE(d.smartTrack(smart), nullptr);

    // Tempo: a negative tick, a bpm of 0 or one the song's rule refuses change
    // nothing.
    struct TempoCase {
        i64 tick;
        double bpm;
        bool taken;
    } tempos[] = {
        {-1, 100, false}, {0, 0, false},      {0, -5, false},       {0, NAN, false},
        {0, INFINITY, false}, {0, 10000, false}, {i64(1) << 40, 90, false}, {0, 9999, true},
        {0, 75.5, true},
    };
    for (const TempoCase& c : tempos) {
        // A negative tick has no tempo of its own to read, so those rows compare the tempo at tick
        // 0.
        double before = d.tempo.bpmAt(c.tick < 0 ? 0 : c.tick);
        u32 revision = d.revision;
        // Asks for the hash before the change so that a kept value exists; if the change failed to
        // renew it, the comparison with a fresh hash() below would show it.
        d.keptHash();
        vx_set_tempo(doc.get(), c.tick, c.bpm);
        EXPECT_EQ(d.tempo.bpmAt(c.tick < 0 ? 0 : c.tick), c.taken ? c.bpm : before) << c.tick << " " << c.bpm;
        // A tempo taken is a change of the song: its revision and kept hash follow.
        EXPECT_EQ(d.revision != revision, c.taken) << c.tick << " " << c.bpm;
        EXPECT_EQ(d.keptHash(), d.hash()) << c.tick << " " << c.bpm;
    }
    vx_set_tempo(doc.get(), 1920, 140);
    // Both accepted rows above wrote at tick 0 and replaced the same event, so only the one at
    // 1920 is new.
    EXPECT_EQ(d.tempo.events.count, 2u);
    EXPECT_DOUBLE_EQ(d.tempo.bpmAt(1920), 140);

    // A null document is refused everywhere.
    EXPECT_EQ(vx_add_track(nullptr, "x", 0), 0u);
    EXPECT_EQ(vx_add_drum_track(nullptr, "x"), 0u);
    EXPECT_EQ(vx_add_keys_track(nullptr, "x", 0), 0u);
    EXPECT_EQ(vx_add_voice(nullptr, 1), 0u);
    EXPECT_EQ(vx_add_smart_track(nullptr, 0, 2), 0u);
    // These three return nothing; the test is that they come back at all.
    vx_set_tempo(nullptr, 0, 100);
    vx_apply_default_sound(nullptr);
    vx_clear_history(nullptr);
}

TEST(Documents, SongIdIsMadeOnceAndKept) {
    DocPtr doc(vx_document_create());
    // A new song has no id until someone asks for one.
    EXPECT_FALSE(doc->document.hasSongId());
    // An id is 36 characters and the terminator.
    char first[37], second[37];
    vx_document_song_id(doc.get(), first);
    EXPECT_EQ(std::strlen(first), 36u);
    EXPECT_TRUE(doc->document.hasSongId());
    vx_document_song_id(doc.get(), second);
    EXPECT_STREQ(first, second);
    DocPtr other(vx_document_create());
    vx_document_song_id(other.get(), second);
    EXPECT_STRNE(first, second);
}

TEST(Documents, AgentIsMadeOnceAndBound) {
    EXPECT_EQ(documentAgent(nullptr), nullptr);
    DocPtr doc(vx_document_create_template(0));
    // The counter must rise by one in all, although the agent is asked for twice below: the second
    // request returns the existing one.
    u32 counter = doc->session.agentCounter;
    AgentSong* song = documentAgent(doc.get());
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->document, &doc->document);
    EXPECT_EQ(song->editor, &doc->editor);
    EXPECT_EQ(song->session, &doc->session);
    EXPECT_EQ(song->extras, &doc->extras);
    EXPECT_EQ(doc->session.agent, song);
    EXPECT_EQ(doc->agent, song);
    EXPECT_EQ(documentAgent(doc.get()), song);
    EXPECT_EQ(doc->session.agentCounter, counter + 1);
    // The document and its session each hold a pointer to the agent; both must be cleared, or one
    // would be left pointing at a destroyed object.
    destroyDocumentAgent(doc.get());
    EXPECT_EQ(doc->agent, nullptr);
    EXPECT_EQ(doc->session.agent, nullptr);
}

// The capacity includes the terminator, so "hello" needs 6 and in 5 becomes "hell". A cut may not
// split a UTF-8 character: "é" takes two bytes, so "abé" needs 5, and in 4 the whole letter goes
// instead of leaving its first byte. In 6 bytes, one three-byte "…" fits and the two bytes left
// over stay unused.
TEST(Documents, CopyCutsOnCharacterBoundaries) {
    struct Case {
        const char* src;
        u32 capacity;
        const char* expected;
    } cases[] = {
        {"hello", 16, "hello"},
        {"hello", 6, "hello"},
        {"hello", 5, "hell"},
        {nullptr, 8, ""},
        {"", 1, ""},
        {"ab\xc3\xa9", 4, "ab"},              // "é" would not fit whole
        {"ab\xc3\xa9", 5, "ab\xc3\xa9"},
        {"\xe2\x80\xa6\xe2\x80\xa6", 6, "\xe2\x80\xa6"},  // two "…" in room for one and a half
    };
    for (const Case& c : cases) {
        char out[32];
        // Filled with 'x' so that the terminator has to come from copy and not from a buffer that
        // was already zero.
        std::memset(out, 'x', sizeof out);
        copy(out, c.capacity, c.src);
        EXPECT_STREQ(out, c.expected) << (c.src ? c.src : "(null)") << " in " << c.capacity;
    }
    char untouched = 'x';
    // With no room at all, not even a terminator may be written.
    copy(&untouched, 0, "abc");
    EXPECT_EQ(untouched, 'x');
}

// The assistant loop slot through the C API: empty, stopping does nothing;
// a loop there is stopped for its own song, by name or when the song goes.
TEST(Documents, TheAssistantLoopStopsWithItsSong) {
    VXDocument* a = vx_document_create_template(5);
    VXDocument* b = vx_document_create_template(5);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(vx_agent_loop_stop(a), 0);
    EXPECT_EQ(vx_agent_loop_stop(nullptr), 0);

    // The loop is set up by hand, with just the song and the state that stopping looks at, so no
    // conversation has to run.
    AgentLoop loop;
    loop.init(nullptr);
    loop.document = a;
    loop.state = kLoopWaiting;
    agentSetLoopSlot(&loop);
    // The loop belongs to a, so a request for b answers 0 and changes nothing.
    EXPECT_EQ(vx_agent_loop_stop(b), 0);
    EXPECT_EQ(loop.state, kLoopWaiting);
    EXPECT_EQ(vx_agent_loop_stop(a), 1);
    EXPECT_EQ(loop.state, kLoopIdle);

    // The stop above left the loop idle, so it is set waiting again to show what destroying each
    // song does to it.
    loop.state = kLoopWaiting;
    vx_document_destroy(b);
    EXPECT_EQ(loop.document, a);
    EXPECT_EQ(loop.state, kLoopWaiting);
    vx_document_destroy(a);
    // Destroying its song also clears the loop's pointer, which would otherwise outlive the
    // document.
    EXPECT_EQ(loop.document, nullptr);
    EXPECT_EQ(loop.state, kLoopIdle);
    // The slot holds the address of a local, so it is emptied before the loop is destroyed and
    // goes out of scope.
    agentSetLoopSlot(nullptr);
    loop.destroy();
}

}  // namespace
}  // namespace vx
