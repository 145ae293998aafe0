// "sources", "clips" and "placements": clip contents with every member, their
// chord symbols, slurs and rhythm cells, placements and media sources survive a
// save and an open; bad items are counted alone or with their clip.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/model/RowRules.h"
#include "core/model/Sounding.h"
#include "tests/io/song/SongJsonCheck.h"
#include "tests/model/EntityFixture.h"
#include "tests/support/TestSupport.h"

namespace vx::test {
namespace {

// Holds a document with three tracks of one voice each, which the tests fill by hand instead of
// opening from text. The riff, audioClip, chart and takeSource ids stay 0 until fillClips sets
// them, so a test that skips fillClips has to add its own clip, as the source path test does.
struct ClipSong {
    Document doc;
    u32 guitar = 0, audio = 0, chords = 0;
    u32 guitarVoice = 0, audioVoice = 0, chordsVoice = 0;
    u32 riff = 0, audioClip = 0, chart = 0;
    u32 takeSource = 0;

    // Tracks and voices are made in one fixed order. The audio and chords rows are pushed straight
    // into the track list, and each id is taken from the pushed row in the same statement, so no
    // row pointer is kept across the next push.
    ClipSong() {
        doc.init(nullptr);
        guitar = doc.addTrack("Guitar", kTuningStandard);
        guitarVoice = doc.addVoice(guitar);
        audio = doc.tracks.push(doc.makeAudioTrack("Audio"))->id;
        audioVoice = doc.addVoice(audio);
        chords = doc.tracks.push(doc.makeChordsTrack("Chords"))->id;
        chordsVoice = doc.addVoice(chords);
    }
    ~ClipSong() { doc.destroy(); }

    // Writes one note or chord symbol under a freshly reserved handle. The validity check is
    // EXPECT because a fatal ASSERT can't be used in a function that returns a value; a bad record
    // therefore fails the test but is still written. The order of calls matters, since
    // expectSameSong compares the handle values of notes.
    Handle add(const EntityRecord& r) {
        EXPECT_TRUE(doc.isRecordValid(r));
        Handle h = doc.reserveEntityId();
        doc.writeEntity(h, &r, nullptr);
        return h;
    }
    // Writes one table row after asking the table's own rule. A refused row makes ASSERT return
    // from put alone: the row is not written, the test is marked failed and the caller goes on.
    // The key passed by the callers is the row's own id.
    void put(u32 table, u32 key, const void* row) {
        ASSERT_TRUE(rowValid(&doc, table, key, static_cast<const u8*>(row))) << "table " << table;
        doc.writeRow(table, key, row, nullptr, nullptr, 0xFFFFFFFFu);
    }
};

// A clip with a name, modifiers, a sheet source, notes, chord symbols, slurs and
// rhythm cells; a chords clip with a six-string diagram; an audio clip of a
// recorded take; placements, one muted and one spanning repeats.
void fillClips(ClipSong& s) {
    Document& doc = s.doc;
    // 7680 ticks is the length the numbers below are fitted to: the modifiers, the end of the
    // rhythm cells and the start of the second placement.
    s.riff = doc.addClipContent(s.guitar, 7680);
    DocContent* riff = doc.content(s.riff);
    // strcpy checks no length, so the text must fit the name field. In UTF-8 this one takes 20
    // bytes and a terminator, with ü as two bytes, so a letter outside ASCII goes through the save
    // as well.
    std::strcpy(riff->name, "Intro riff ünd mehr");
    // The values sit on the edge of what is accepted. A gain of -601 is refused in the case table,
    // so -600 is the lowest that passes, and 2000 + 5680 = 7680 fills the clip exactly, where
    // fades that add up to more than the length are refused.
    riff->mods = {-600, -24, -100, 100, {0, 0, 0}, 2000, 5680};
    // 0.2, 0.9 and 0.55 have no exact binary form. As expectSameSong compares clip rows byte for
    // byte, the text must carry enough digits to give back the very same floats; 0.125 is exact
    // and would not show a loss.
    riff->read = {3, 65535, 255, 3, 4, 0, {0.125f, 0.2f, 0.9f, 0.55f}};
    // Entities in the order a reader makes them: the clip's notes in their
    // sorted order, then its chord symbols.
    Handle n0 = s.add(fretted(s.riff, 0, 0, 3));
    Handle n1 = s.add(fretted(s.riff, 0, 5, 0));
    Handle n2 = s.add(fretted(s.riff, 480, 1, 1));
    Handle n3 = s.add(fretted(s.riff, 960, 2, 2));
    EntityRecord c = chordSymbol(s.riff, 0, "E5");
    c.chord.diagram = 1;
    c.chord.baseFret = 1;
    // 255 in the record stands as -1 in the text, which the round trip test looks for. There are
    // six entries because the guitar has six strings; a seventh is refused for this track.
    const u8 frets[6] = {255, 255, 255, 9, 7, 0};
    std::memcpy(c.chord.frets, frets, 6);
    // The nudges take both ends of the range: 127 is accepted here, while the case table has a dy
    // of 128 refused.
    c.chord.dx = -127;
    c.chord.dy = 127;
    s.add(c);
    // A chord symbol with an empty name and no diagram is still a valid record and has to come
    // back as one.
    s.add(chordSymbol(s.riff, 960, ""));
    // The notes n0 to n3 stand at places 0 to 3 of the clip, so this slur is written as from 0 to
    // 3. Its kind 1 and placement 2 come out as "phrasing" and "below".
    Slur slur = {doc.newId(), s.riff, n0, n3, 1, 2, {}};
    s.put(kTableSlurs, slur.id, &slur);
    // Runs backwards in the list, from place 2 to place 1, which is allowed as long as the two
    // notes differ. Kind 0 and placement 0 are the defaults, and the text leaves both members out.
    slur = {doc.newId(), s.riff, n2, n1, 0, 0, {}};
    s.put(kTableSlurs, slur.id, &slur);
    // The cell covers ticks 960 to 1920 and the next one starts at 1920. Cells may touch but not
    // overlap: in the case table a cell at 480 is refused because the one before it runs to 960.
    RhythmCell cell = {doc.newId(), s.riff, 960, 960, 3, 2, 3, {}};
    s.put(kTableRhythmCells, cell.id, &cell);
    // The last number, 6, is the highest value that passes; a cell of value 7 is refused in the
    // case table.
    cell = {doc.newId(), s.riff, 1920, 1920, 16, 16, 6, {}};
    s.put(kTableRhythmCells, cell.id, &cell);

    s.chart = doc.addClipContent(s.chords, 3840);
    EntityRecord g = chordSymbol(s.chart, 1920, "G/B");
    g.chord.diagram = 1;
    // 99 is tried both as the base fret and as a fret of the diagram below. It is the top of the
    // fret range, as a diagram fret of 100 is refused.
    g.chord.baseFret = 99;
    const u8 gFrets[6] = {3, 0, 0, 0, 2, 99};
    std::memcpy(g.chord.frets, gFrets, 6);
    s.add(g);

    // The library numbers the records an open makes from 1 in file order: a
    // record no clip plays, which is not written, comes last so that ids agree.
    s.takeSource = doc.media.addPlaceholder("Take 1", "/songs/a/rec/take.wav");
    doc.media.addPlaceholder("Unused", "/elsewhere/unused.wav");
    MediaSource* take = doc.media.find(s.takeSource);
    // The take id is new on every run, so the tests compare it with what this document holds and
    // not with a fixed text.
    Uuid id = newUuid();
    formatUuid(id, take->take);
    take->takeInSong = 1;
    s.audioClip = doc.addClipContent(s.audio, 3840);
    doc.content(s.audioClip)->source = s.takeSource;
    doc.content(s.audioClip)->offset = 1.25;

    doc.addClipInstance(s.guitarVoice, s.riff, 0);
    // Starts at 7680, where the first placement of the riff ends. The span of 7680 * 3 + 5 = 23045
    // ticks gives three whole passes and 5 ticks of a fourth, so a span that is no multiple of the
    // clip length is covered too.
    u32 repeat = doc.addClipInstance(s.guitarVoice, s.riff, 7680);
    doc.instance(repeat)->span = 7680 * 3 + 5;
    u32 muted = doc.addClipInstance(s.chordsVoice, s.chart, 960);
    // Flag 1 is the muted state; a placement read with "muted": true gets the same value in the
    // case table.
    doc.instance(muted)->flags = 1;
    doc.addClipInstance(s.audioVoice, s.audioClip, 0);
}

// Compares the filled document with its reopened copy through expectRoundTrip, then looks at parts
// of the text and at the media record, which expectSameSong does not compare. The inner block
// makes both documents go out of scope before the leak check, which would otherwise count their
// memory as still live.
TEST(SongJsonClips, EveryMemberRoundTripsAndFreesItsMemory) {
    LiveCheck live;
    {
        ClipSong s;
        fillClips(s);
        expectRoundTrip(s.doc);

        std::string text = songJsonOf(s.doc);
        // Slurs name their notes by place among the clip's notes.
        EXPECT_NE(text.find("\"from\": 0, \"to\": 3, \"kind\": \"phrasing\", \"placement\": \"below\"}"),
                  std::string::npos)
            << text;
        // The closing brace right after the 1 is part of the search: it shows that a slur with
        // default kind and placement gets neither member.
        EXPECT_NE(text.find("\"from\": 2, \"to\": 1}"), std::string::npos) << text;
        EXPECT_NE(text.find("\"frets\": [-1, -1, -1, 9, 7, 0]"), std::string::npos) << text;
        EXPECT_EQ(text.find("Unused"), std::string::npos) << "a source no clip plays is not written";

        // The media record comes back with its take.
        SongFromJson loaded(text);
        // The document held two sources, but just the one a clip plays reaches the file.
        ASSERT_EQ(loaded.doc.media.sources.count, 1u);
        const MediaSource* was = s.doc.media.find(s.takeSource);
        const MediaSource* got = loaded.doc.media.sources.items[0];
        EXPECT_STREQ(got->name, was->name);
        EXPECT_STREQ(got->path, was->path);
        EXPECT_STREQ(got->take, was->take);
        EXPECT_EQ(got->takeInSong, 1);
        // The clip keeps its id through the open, so it can be looked up by the old one. Its
        // source is compared with the id of the loaded record because an open numbers media
        // records anew.
        EXPECT_EQ(loaded.doc.content(s.audioClip)->source, got->id);
    }
    live.expectNoLeak();
}

// A path inside the song's folder is written relative to it, with the full
// path beside it; a save of the opened song into the same folder writes the
// same text.
TEST(SongJsonClips, SourcePathsRelativeToTheSongFolder) {
    struct Case {
        const char* folder;
        const char* path;
        const char* written;
    };
    // The folder may end in a slash or not, and backslashes turn into slashes in the relative path
    // while "at" keeps the path as it was. "/songs/ab" begins with the letters of "/songs/a" but
    // lies outside it, so a plain prefix match would be wrong. The folder itself and a null folder
    // also leave the path whole; the closing brace in those texts shows that no "at" follows.
    const Case cases[] = {
        {"/songs/a", "/songs/a/rec/take.wav", R"("path": "rec/take.wav", "at": "/songs/a/rec/take.wav")"},
        {"/songs/a/", "/songs/a/rec/take.wav", R"("path": "rec/take.wav", "at": "/songs/a/rec/take.wav")"},
        {"C:\\music", "C:\\music\\rec\\t.wav", R"("path": "rec/t.wav", "at": "C:\\music\\rec\\t.wav")"},
        {"/songs/a", "/songs/ab/take.wav", R"("path": "/songs/ab/take.wav"})"},
        {"/songs/a", "/songs/a", R"("path": "/songs/a"})"},
        {nullptr, "/songs/a/rec/take.wav", R"("path": "/songs/a/rec/take.wav"})"},
    };
    for (const Case& c : cases) {
        ClipSong s;
        u32 source = s.doc.media.addPlaceholder("Take", c.path);
        // The source needs a clip that plays it, since a source without one is not written and
        // there would be no path to search for.
        s.doc.content(s.doc.addClipContent(s.audio, 960))->source = source;
        std::string first = songJsonOf(s.doc, c.folder);
        EXPECT_NE(first.find(c.written), std::string::npos) << c.path << " in " << (c.folder ? c.folder : "null")
                                                            << "\n  expected " << c.written << "\n  got " << first;
        SongFromJson loaded(first);
        // Gives the same text only if the open brings back the full path; a document left with
        // "rec/take.wav" would be written without "at".
        EXPECT_EQ(songJsonOf(loaded.doc, c.folder), first);
    }
}

// A take id in small letters is stored and written in capitals. A take that is no id does not cost
// the source: both sources load, but the second has an empty take and takeInSong 0, although its
// "in" says song.
TEST(SongJsonClips, TakeIdsReadInEitherCase) {
    SongFromJson song(songOf(R"("tracks": [{"id": 1, "kind": "audio"}],
        "sources": [{"id": 7, "name": "T", "path": "", "take": "0123abcd-ef01-4234-8567-89abcdef0123", "in": "song"},
                    {"id": 8, "take": "not a take", "in": "song"}],
        "clips": [{"id": 2, "track": 1, "length": 960, "audio": {"source": 7}},
                  {"id": 3, "track": 1, "length": 960, "audio": {"source": 8}}])"));
    ASSERT_EQ(song.doc.media.sources.count, 2u);
    EXPECT_STREQ(song.doc.media.sources.items[0]->take, "0123ABCD-EF01-4234-8567-89ABCDEF0123");
    EXPECT_EQ(song.doc.media.sources.items[0]->takeInSong, 1);
    EXPECT_STREQ(song.doc.media.sources.items[1]->take, "");
    EXPECT_EQ(song.doc.media.sources.items[1]->takeInSong, 0);
    std::string text = songJsonOf(song.doc);
    EXPECT_NE(text.find(R"("take": "0123ABCD-EF01-4234-8567-89ABCDEF0123", "in": "song"})"), std::string::npos)
        << text;
}

// Three tracks with a voice each: a guitar (1, voice 2), an audio track (3,
// voice 4) and a chords track (5, voice 6).
const char* const kTracks = R"("tracks": [{"id": 1, "tuning": [64, 59, 55, 50, 45, 40], "voices": [2]},
    {"id": 3, "kind": "audio", "voices": [4]}, {"id": 5, "kind": "chords", "voices": [6]}])";

// One row of the case table. The members are put after kTracks, so they can use tracks 1, 3 and 5
// and voices 2, 4 and 6. Checking the skipped count together with one number taken from the
// document tells a dropped item from a repaired one. As got is a plain function pointer, a lambda
// used for it can't capture anything.
struct ClipCase {
    const char* what;
    std::string members;  // members of the song object after the tracks
    u32 skipped;
    i64 expected;
    i64 (*got)(const Document&);
};

i64 clipCount(const Document& d) { return d.contents.count; }
const DocContent* clip10(const Document& d) { return d.content(10); }
// Gives the length in bytes, not letters: a name of twelve two-byte letters is cut to 22 bytes,
// eleven letters, because the limit of 23 would split the twelfth. Without clip 10 or with other
// than one chord it gives -1, which can't be taken for an empty name.
i64 chordNameLength(const Document& d) {
    const DocContent* c = clip10(d);
    if (!c || c->chords.count != 1) return -1;
    EntityRecord r = emptyRecord();
    d.entities.read(c->chords.items[0], &r);
    return i64(std::strlen(r.chord.name));
}
// Gives -1 when clip 10 is gone, so a case that expects 0 also proves that the clip outlived its
// refused chord. The slur, cell and placement counts below look at the whole document and don't
// tell this.
i64 chordCount(const Document& d) { return clip10(d) ? clip10(d)->chords.count : -1; }
i64 slurCount(const Document& d) { return d.slurs.count; }
i64 cellCount(const Document& d) { return d.rhythmCells.count; }
i64 placementCount(const Document& d) { return d.instances.count; }
// Saves the opened document again and searches that text, so a case can check what is written as
// well as what was read.
bool written(const Document& d, const char* text) { return songJsonOf(d).find(text) != std::string::npos; }

// Gives sources with ids 1 to n and no other member: for 2 it is "sources": [{"id": 1}, {"id":
// 2}]. The caller adds the comma before the next member.
std::string sourcesUpTo(u32 n) {
    std::string s = "\"sources\": [";
    for (u32 i = 1; i <= n; ++i) s += (i > 1 ? ", " : "") + std::string("{\"id\": ") + std::to_string(i) + "}";
    return s + "]";
}

// A guitar clip 10 of 3840 ticks whose other members are `rest`.
std::string guitarClip(const std::string& rest) {
    // An empty rest adds no comma, which would break the JSON. The text closes the clip and the
    // list but not the song, so a case can append ", " and its placements.
    return R"("clips": [{"id": 10, "track": 1, "length": 3840)" + (rest.empty() ? "" : ", " + rest) + "}]";
}

// `count` placements of a one-tick clip, each repeating it `passes` times.
std::string manyPlacements(u32 count, u32 passes) {
    // The clip is one tick long, so the span in ticks is also the number of passes. With 17
    // placements of 65536 passes, the first 16 use up 16 * 65536 = 1048576 = 2^20 exactly, and the
    // 17th is the one skipped. Ids start at 100 to stay clear of clip 10 and the tracks and
    // voices.
    std::string s = R"("clips": [{"id": 10, "track": 1, "length": 1}], "placements": [)";
    for (u32 i = 0; i < count; ++i) {
        s += (i ? ", " : "") + std::string("{\"id\": ") + std::to_string(100 + i) +
             ", \"voice\": 2, \"clip\": 10, \"start\": 0, \"span\": " + std::to_string(passes) + "}";
    }
    return s + "]";
}

// Both notes are on string 0 and touch at tick 10 without overlapping. They hold places 0 and 1,
// so a slur to place 2 is the first one past the end.
const char* const kTwoNotes = R"("notes": [{"start": 0, "length": 10, "string": 0, "fret": 0},
    {"start": 10, "length": 10, "string": 0, "fret": 1}])";

// Skipped counts add up along what depends on a bad item. With 257 sources, the last source and
// clip 10 that plays it make 2, and 256 * 1000 + 1 stands for 256 sources and the one clip left. A
// note on string 9 of a six-string guitar is skipped and takes its slur with it, again 2. Bad
// modifiers, sheet sources, chords, slurs and cells cost themselves alone and the clip stays.
// Slurs count places in the file, skipped notes included: when note 0 is refused, from 2 to 1 is
// written back as from 1 to 0.
const ClipCase kClipCases[] = {
    {"length 0", R"("clips": [{"id": 10, "track": 1, "length": 0}])", 1, 0, clipCount},
    {"length 2^40", R"("clips": [{"id": 10, "track": 1, "length": 1099511627776}])", 0, 1, clipCount},
    {"length past 2^40", R"("clips": [{"id": 10, "track": 1, "length": 1099511627777}])", 1, 0, clipCount},
    {"a taken id", R"("clips": [{"id": 10, "track": 1, "length": 5}, {"id": 10, "track": 1, "length": 6}])", 1, 5,
     [](const Document& d) -> i64 { return clip10(d)->length; }},
    {"a track that is none", R"("clips": [{"id": 10, "track": 2, "length": 5}])", 1, 0, clipCount},
    {"a name cut at a character", guitarClip(R"("name": "123456789012345678901234567890éx")"), 0, 30,
     [](const Document& d) -> i64 { return i64(std::strlen(clip10(d)->name)); }},
    {"an audio clip of no source", R"("clips": [{"id": 10, "track": 3, "length": 5, "audio": {"source": 1}}])", 1, 0,
     clipCount},
    {"an audio clip of a source not in the file",
     sourcesUpTo(1) + R"(, "clips": [{"id": 10, "track": 3, "length": 5, "audio": {"source": 2}}])", 1, 0,
     clipCount},
    {"an audio clip on a guitar",
     sourcesUpTo(1) + R"(, "clips": [{"id": 10, "track": 1, "length": 5, "audio": {"source": 1}}])", 1, 0,
     clipCount},
    {"an offset before the audio",
     sourcesUpTo(1) + R"(, "clips": [{"id": 10, "track": 3, "length": 5, "audio": {"source": 1, "offset": -1}}])", 1,
     0, clipCount},
    {"an offset past a million seconds",
     sourcesUpTo(1) +
         R"(, "clips": [{"id": 10, "track": 3, "length": 5, "audio": {"source": 1, "offset": 1000000.5}}])",
     1, 0, clipCount},
    {"the 257th source is counted",
     sourcesUpTo(257) + R"(, "clips": [{"id": 10, "track": 3, "length": 5, "audio": {"source": 257}},
        {"id": 11, "track": 3, "length": 5, "audio": {"source": 256, "offset": 1000000}}])",
     2, 256 * 1000 + 1, [](const Document& d) -> i64 { return d.media.sources.count * 1000 + d.contents.count; }},
    {"a source without an id",
     R"("sources": [{"name": "x"}, {"id": 1}], "clips": [{"id": 10, "track": 3, "length": 5, "audio": {"source": 1}}])",
     1, 1, [](const Document& d) -> i64 { return d.media.sources.count; }},
    {"the later of two sources with one id",
     R"("sources": [{"id": 1, "name": "a"}, {"id": 1, "name": "b"}],
        "clips": [{"id": 10, "track": 3, "length": 5, "audio": {"source": 1}}])",
     0, 'b', [](const Document& d) -> i64 { return d.media.find(clip10(d)->source)->name[0]; }},
    {"a fade in longer than the clip", guitarClip(R"("mods": {"gain": -6, "fadeIn": 3841})"), 1, 1,
     [](const Document& d) -> i64 { return clip10(d) && clipModsNeutral(clip10(d)->mods); }},
    {"fades longer than the clip together", guitarClip(R"("mods": {"fadeIn": 2000, "fadeOut": 2000})"), 1, 1,
     [](const Document& d) -> i64 { return clip10(d) && clipModsNeutral(clip10(d)->mods); }},
    {"a gain of -601", guitarClip(R"("mods": {"gain": -601})"), 1, 1,
     [](const Document& d) -> i64 { return clip10(d) && clipModsNeutral(clip10(d)->mods); }},
    {"empty modifiers are not written", guitarClip(R"("mods": {})"), 0, 0,
     [](const Document& d) -> i64 { return written(d, "\"mods\""); }},
    {"a sheet voice of 4", guitarClip(R"("read": {"sheet": 1, "voice": 4, "region": [0, 0, 1, 1]})"), 1, 0,
     [](const Document& d) -> i64 { return clip10(d) ? clip10(d)->read.sheet : -1; }},
    {"a sheet source without a sheet", guitarClip(R"("read": {"region": [0, 0, 1, 1]})"), 1, 0,
     [](const Document& d) -> i64 { return clip10(d) ? clip10(d)->read.sheet : -1; }},
    {"a sheet region of three numbers", guitarClip(R"("read": {"sheet": 1, "region": [0, 0, 1]})"), 1, 0,
     [](const Document& d) -> i64 { return clip10(d) ? clip10(d)->read.sheet : -1; }},
    {"a sheet region that is no number", guitarClip(R"("read": {"sheet": 1, "region": [0, 0, "1", 1]})"), 1, 0,
     [](const Document& d) -> i64 { return clip10(d) ? clip10(d)->read.sheet : -1; }},
    {"a sheet source", guitarClip(R"("read": {"sheet": 4, "page": 1, "region": [0, 0, 1, 1]})"), 0, 4 * 1000 + 1,
     [](const Document& d) -> i64 { return clip10(d)->read.sheet * 1000 + clip10(d)->read.reads; }},
    {"a slur to a skipped note",
     guitarClip(R"("notes": [{"start": 0, "length": 10, "string": 0, "fret": 0},
        {"start": 10, "length": 10, "string": 9, "fret": 0}], "slurs": [{"id": 20, "from": 0, "to": 1}])"),
     2, 0, slurCount},
    {"a slur past the notes", guitarClip(std::string(kTwoNotes) + R"(, "slurs": [{"id": 20, "from": 0, "to": 2}])"),
     1, 0, slurCount},
    {"a slur of one note", guitarClip(std::string(kTwoNotes) + R"(, "slurs": [{"id": 20, "from": 1, "to": 1}])"), 1,
     0, slurCount},
    {"a slur of an unknown kind",
     guitarClip(std::string(kTwoNotes) + R"(, "slurs": [{"id": 20, "from": 0, "to": 1, "kind": "wavy"}])"), 1, 0,
     slurCount},
    {"a slur under a taken id gets a new one",
     guitarClip(std::string(kTwoNotes) + R"(, "slurs": [{"id": 20, "from": 0, "to": 1},
        {"id": 20, "from": 1, "to": 0, "placement": "above"}, {"from": 0, "to": 1}])"),
     0, 3, [](const Document& d) -> i64 {
         // The second slur repeats id 20 and the third has none; both must load under an id of
         // their own. Nothing counts as skipped, since clashing slur ids are replaced, unlike
         // those of clips and placements, where the later item is refused.
         bool fresh = d.slurs.count == 3 && d.slurs.items[1].id != 20 && d.slurs.items[2].id != 0 &&
                      d.slurs.items[1].placement == 1;
         return fresh ? i64(d.slurs.count) : -1;
     }},
    {"slur notes written by their place among the notes loaded",
     guitarClip(R"("notes": [{"start": 0, "length": 10, "velocity": 0, "string": 0, "fret": 0},
        {"start": 0, "length": 10, "string": 0, "fret": 0}, {"start": 10, "length": 10, "string": 0, "fret": 1}],
        "slurs": [{"id": 20, "from": 2, "to": 1}])"),
     1, 1, [](const Document& d) -> i64 { return written(d, R"({"id": 20, "from": 1, "to": 0})"); }},
    {"a chord name of 30 letters keeps 23",
     guitarClip(R"("chords": [{"start": 0, "name": "abcdefghijklmnopqrstuvwxyzabcd"}])"), 0, 23, chordNameLength},
    {"a chord name of 12 two-byte letters keeps 11",
     guitarClip(R"("chords": [{"start": 0, "name": "éééééééééééé"}])"), 0, 22, chordNameLength},
    {"a chord before the clip", guitarClip(R"("chords": [{"start": -1, "name": "A"}])"), 1, 0, chordCount},
    {"a chord nudged by 128", guitarClip(R"("chords": [{"start": 0, "name": "A", "dy": 128}])"), 1, 0, chordCount},
    {"a diagram of base fret 0", guitarClip(R"("chords": [{"start": 0, "name": "A", "fret": 0, "frets": [0]}])"), 1,
     0, chordCount},
    {"a diagram fret of 100", guitarClip(R"("chords": [{"start": 0, "name": "A", "frets": [0, 100]}])"), 1, 0,
     chordCount},
    {"a diagram fret that is no number", guitarClip(R"("chords": [{"start": 0, "name": "A", "frets": ["x"]}])"), 1,
     0, chordCount},
    {"a diagram of more strings than the guitar's",
     guitarClip(R"("chords": [{"start": 0, "name": "A", "frets": [0, 0, 0, 0, 0, 0, 1]}])"), 1, 0, chordCount},
    {"a diagram's frets past eight are ignored",
     R"("clips": [{"id": 10, "track": 5, "length": 960, "chords": [{"start": 0, "name": "A",
        "frets": [-1, 0, 2, 2, 2, 0, 0, 0, "z"]}]}])",
     0, 1, chordCount},
    {"a rhythm cell", guitarClip(R"("rhythm": [{"id": 30, "start": 0, "length": 960, "count": 3, "normal": 2,
        "value": 3}])"), 0, 1, cellCount},
    {"a rhythm cell of one note", guitarClip(R"("rhythm": [{"id": 30, "start": 0, "length": 960, "count": 1,
        "normal": 2, "value": 3}])"), 1, 0, cellCount},
    {"a rhythm cell of value 7", guitarClip(R"("rhythm": [{"id": 30, "start": 0, "length": 960, "count": 3,
        "normal": 2, "value": 7}])"), 1, 0, cellCount},
    {"overlapping rhythm cells",
     guitarClip(R"("rhythm": [{"id": 30, "start": 0, "length": 960, "count": 3, "normal": 2, "value": 3},
        {"id": 31, "start": 480, "length": 960, "count": 3, "normal": 2, "value": 3}])"),
     1, 1, cellCount},
    {"a rhythm cell under a taken id gets a new one",
     guitarClip(R"("rhythm": [{"id": 30, "start": 0, "length": 960, "count": 3, "normal": 2, "value": 3},
        {"id": 30, "start": 960, "length": 960, "count": 3, "normal": 2, "value": 3}])"),
     0, 2, cellCount},
    {"a placement", guitarClip("") + R"(, "placements": [{"id": 40, "voice": 2, "clip": 10, "start": 0,
        "span": 0, "muted": true}])", 0, 1,
     [](const Document& d) -> i64 { return d.instances.count ? d.instances.items[0].flags : -1; }},
    {"a placement on another track's voice",
     guitarClip("") + R"(, "placements": [{"id": 40, "voice": 4, "clip": 10, "start": 0}])", 1, 0, placementCount},
    {"a placement of no voice", guitarClip("") + R"(, "placements": [{"id": 40, "clip": 10, "start": 0}])", 1, 0,
     placementCount},
    {"a placement of no clip", guitarClip("") + R"(, "placements": [{"id": 40, "voice": 2, "start": 0}])", 1, 0,
     placementCount},
    {"a placement without a start", guitarClip("") + R"(, "placements": [{"id": 40, "voice": 2, "clip": 10}])", 1,
     0, placementCount},
    {"a placement of a negative span",
     guitarClip("") + R"(, "placements": [{"id": 40, "voice": 2, "clip": 10, "start": 0, "span": -1}])", 1, 0,
     placementCount},
    {"a placement past 2^40",
     guitarClip("") + R"(, "placements": [{"id": 40, "voice": 2, "clip": 10, "start": 1099511627777}])", 1, 0,
     placementCount},
    {"a placement of a span past 2^40",
     guitarClip("") + R"(, "placements": [{"id": 40, "voice": 2, "clip": 10, "start": 0, "span": 1099511627777}])",
     1, 0, placementCount},
    // Walks over a clip's repeats are bounded by what the file may lay out.
    {"a one-tick clip repeated over 2^40 ticks",
     R"("clips": [{"id": 10, "track": 1, "length": 1}],
        "placements": [{"id": 40, "voice": 2, "clip": 10, "start": 0, "span": 1099511627776}])",
     1, 0, placementCount},
    {"a one-tick clip repeated 65536 times",
     R"("clips": [{"id": 10, "track": 1, "length": 1}],
        "placements": [{"id": 40, "voice": 2, "clip": 10, "start": 0, "span": 65536}])",
     0, 1, placementCount},
    {"a one-tick clip repeated 65537 times",
     R"("clips": [{"id": 10, "track": 1, "length": 1}],
        "placements": [{"id": 40, "voice": 2, "clip": 10, "start": 0, "span": 65537}])",
     1, 0, placementCount},
    {"passes past the song's 2^20", manyPlacements(17, 65536), 1, 16, placementCount},
    {"a placement under a taken id",
     guitarClip("") + R"(, "placements": [{"id": 40, "voice": 2, "clip": 10, "start": 0},
        {"id": 40, "voice": 2, "clip": 10, "start": 960}])",
     1, 1, placementCount},
};

// Runs each case as a song of its own. A bad item must not fail the open, so result 0 is demanded
// first; as that check is fatal, a case that doesn't open ends the whole table there.
TEST(SongJsonClips, BadItemsAreCountedAloneOrWithTheirClip) {
    for (const ClipCase& c : kClipCases) {
        SongFromJson song(songOf(std::string(kTracks) + ", " + c.members));
        ASSERT_EQ(song.result, 0) << c.what;
        i64 got = c.got(song.doc);
        // Both numbers are tested in one expectation so that a failure prints a single message
        // with the input, the expected pair and the pair found.
        EXPECT_TRUE(song.extras.skipped == c.skipped && got == c.expected)
            << c.what << "\n  input: " << c.members << "\n  expected skipped " << c.skipped << ", value "
            << c.expected << "\n  got skipped " << song.extras.skipped << ", value " << got;
    }
}

// The first item a rule of the song refused names the rule's reason; a song
// loaded whole names none.
TEST(SongJsonClips, TheFirstRefusalSaysWhy) {
    struct Case {
        const char* what;
        std::string members;
        const char* reason;  // null: none
    };
    // The last case has two items to refuse, the slur and the placement with span -1. The slur's
    // reason must be the one kept, which shows that a later refusal doesn't replace the first.
    const Case cases[] = {
        {"a clean clip", guitarClip(kTwoNotes), nullptr},
        {"a slur of one note", guitarClip(std::string(kTwoNotes) + R"(, "slurs": [{"id": 20, "from": 1, "to": 1}])"),
         "a slur joins two different notes"},
        {"a placement of a negative span, then a slur of one note",
         guitarClip(std::string(kTwoNotes) + R"(, "slurs": [{"id": 20, "from": 1, "to": 1}])") +
             R"(, "placements": [{"id": 40, "voice": 2, "clip": 10, "start": 0, "span": -1}])",
         "a slur joins two different notes"},
    };
    for (const Case& c : cases) {
        SongFromJson song(songOf(std::string(kTracks) + ", " + c.members));
        ASSERT_EQ(song.result, 0) << c.what;
        const char* got = song.extras.firstRefusal;
        // A null on either side becomes the same "(none)", so a song without a refusal matches a
        // case without a reason, and a mismatch prints as readable text.
        EXPECT_STREQ(got ? got : "(none)", c.reason ? c.reason : "(none)") << c.what;
    }
}

}  // namespace
}  // namespace vx::test
