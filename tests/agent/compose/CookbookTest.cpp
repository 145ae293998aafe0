// The worked examples: their table (ids, jobs, the record shape, the tools
// they name) and the cookbook tool's text, through the assistant's
// dispatcher.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/agent/compose/Cookbook.h"
#include "core/agent/mcp/AgentTools.h"
#include "core/base/Arena.h"
#include "core/io/Json.h"
#include "tests/agent/SmallSong.h"

namespace vx::test {
namespace {

// Checks the cookbook's examples from two sides: the JSON table is parsed and walked, and the
// tool's printed text is fetched with a call through runAgentTool. kJobs is the expectation the
// tests share: its order must match the order of the table, of the ids in the tool's schema and of
// the list in the error text. A change to an example's id, job or place therefore has to be made
// here as well. The tests of the text make a CookbookCall for each case, which ties an AgentSong
// to the small song's document and editor and hands back the answer as a string.
struct Job {
    const char* id;
    const char* job;
};
const Job kJobs[] = {
    {"busier-bass", "A busier bass in one section (more notes, denser), locked with the kick: write the line, never a Smart setting"},
    {"slap-bass", "Slap the verse bass, pop the octaves (the thumb on the low notes, the pop on the octave above)"},
    {"drum-fill", "A drum fill with ghost notes and a flam, into the next section (Smart drums written out first)"},
    {"reharmonise", "Reharmonise a few bars with tasteful substitutions"},
    {"simplify-solo", "Simplify a solo for a beginner: fewer notes, no fast runs, same feel"},
    {"strummed-guitar", "A strummed guitar part over the song's chords"},
    {"piano-comp", "A piano comp in the chorus, over the song's chords"},
    {"verse-lyrics", "Add lyrics to the verse, a syllable a note"},
    {"smart-to-written", "Make a Smart part really busier or more sophisticated (drums, bass): write it out, then refine it"},
    {"compose-then-refine", "Compose a song, read it back, then write a lead in one section"},
    {"gritty-808", "A gritty, sliding 808 for trap or phonk: the Synth's own drive and glide, a Drive device, measured before and after"},
    {"sidechain", "A sidechain: the pad (or the bass) ducking under the kick"},
    {"phonk-from-scratch", "A phonk track from nothing: the recipe, the drums pushed in the second drop, the master made dirtier and louder, measured"},
    {"cowbell-hook", "A phonk cowbell hook: a tuned 808 cowbell melody on a Synth track"},
    {"dynamics", "Dynamics and expression on a written part: a crescendo over bars, the phrase's peak accented, a looser feel, then checked"},
    {"tempo-and-automation", "Tempo and level over time: a ritardando into the outro, the keys swelling in the bridge, read back"},
    {"rearrange", "Rearranging a song with parts: a section repeated, two swapped, a track out of a section, the form's energy changed, checked"},
    {"double-and-revoice", "Arranging written parts: a melody doubled an octave up on another instrument, a pattern moved onto another section's chords, a motif varied"},
    {"medieval-loop", "A medieval or fantasy loop (a village theme, a tavern, a cathedral): the recipe, its mode or variant, the idioms read, the seam checked"},
    {"game-intensities", "One intensity of a game theme as a song of its own (explore, tension or combat): one form, key, tempo and motif across the songs"},
    {"game-layers", "A game theme whose intensities (explore, tension, combat) are layers of one song: tracks added and taken out by intensity, crossfading on any bar, each exported as a loop"},
    {"reference-theme", "A theme like a reference the person attached (a MIDI, MusicXML or Guitar Pro file): its harmony and rhythm kept, new pitches in the song's key"},
    {"reference-hum", "From a hummed or sung idea (a voice memo the person attached): its tune heard, written as a part in the song's key, chords under it"},
    {"seamless-loop", "Make a song loop seamlessly (game music, a practice loop): the turnaround, the band playing on, the seam checked"},
    {"two-versions", "Two versions to choose from (A/B) when the choice is one of taste: a busy and a sparse drum fill into the next section, the person hears both and picks"},
    {"players-under-melody", "Strings and a fingerpicked guitar (or a choir, a pad, a drone) under a melody: Smart players from the chords, sparse in the verse and fuller in the chorus, kept under the tune"},
};

// The tools a step may call.
const char* const kStepTools[] = {"edit", "compose_song", "read_bars", "check", "measure", "write_out_smart",
                                  "song_recipe", "add_part", "read_smart", "read_chords", "read_song", "read_sound",
                                  "set_smart", "set_form", "set_sound", "read_mix", "read_reference",
                                  "show_alternative", "read_layers", "set_layers", "play_layer", "offer",
                                  "write_part", "set_chords"};

// Each step must be one of three shapes: an accept marker, a reference marker, or a call of a tool
// named in kStepTools. A step that names a tool outside that list fails here, so a new tool has to
// be listed before an example may use it.
TEST(Cookbook, TheExamplesAreTheJobsInOrderInTheRecordShape) {
    Arena arena;
    arena.init(nullptr, 16 * 1024);
    JsonValue* root = jsonParse(kCookbook, std::strlen(kCookbook), &arena);
    ASSERT_NE(root, nullptr);
    JsonValue* examples = root->get("examples");
    ASSERT_NE(examples, nullptr);
    // Asserted before the walk because the loop indexes kJobs by position: with a 27th example in
    // the table, kJobs[i] would read past its 26 rows.
    ASSERT_EQ(examples->count, 26u);
    u32 i = 0, accepting = 0, referencing = 0;
    for (JsonValue* e = examples->child; e; e = e->next, ++i) {
        SCOPED_TRACE(kJobs[i].id);
        EXPECT_STREQ(e->str("id", ""), kJobs[i].id);
        EXPECT_STREQ(e->str("job", ""), kJobs[i].job);
        // A missing field reads as the empty default, so this one check catches both an absent and
        // an empty string.
        EXPECT_GT(std::strlen(e->str("song", "")), 0u);
        EXPECT_GT(std::strlen(e->str("made_on", "")), 0u);
        EXPECT_GT(std::strlen(e->str("then", "")), 0u);
        JsonValue* steps = e->get("steps");
        // The walk below goes through the children, so an example whose steps are missing, not an
        // array or empty stops the test here.
        ASSERT_TRUE(steps && steps->kind == kJsonArray && steps->count > 0);
        bool accepts = false, references = false;
        u32 tools = 0;
        for (JsonValue* s = steps->child; s; s = s->next) {
            ASSERT_EQ(s->kind, kJsonObject);
            // The branch is taken when the key is there, whatever its value; an accept of false
            // still lands here and then fails the flag check.
            if (s->get("accept")) {
                EXPECT_TRUE(s->flag("accept", false));
                // A marker stands alone in its step: a tool, an input or a why beside it would
                // make the count 2 or more.
                EXPECT_EQ(s->count, 1u);
                accepts = true;
            } else if (JsonValue* ref = s->get("reference")) {
                EXPECT_EQ(ref->kind, kJsonString);
                EXPECT_EQ(s->count, 1u);
                references = true;
            } else {
                const char* tool = s->str("tool", "");
                bool known = false;
                // Once a name has matched, known stays true for the rest of the list. A step
                // without a tool reads as "", which matches no entry and fails.
                for (const char* t : kStepTools) known = known || std::strcmp(t, tool) == 0;
                EXPECT_TRUE(known) << tool;
                JsonValue* input = s->get("input");
                EXPECT_TRUE(input && input->kind == kJsonObject) << tool;
                JsonValue* why = s->get("why");
                EXPECT_TRUE(!why || why->kind == kJsonString);
                // tool and input are both required above, so a limit of three leaves room for why
                // and nothing beside it.
                EXPECT_LE(s->count, 3u);
                ++tools;
            }
        }
        // An example made of accept and reference markers alone would tell the reader to do
        // nothing, so at least one call is required.
        EXPECT_GT(tools, 0u);
        // The bool adds 0 or 1, so an example with two accept steps still counts once: the totals
        // below count examples, not steps.
        accepting += accepts;
        referencing += references;
    }
    // 20 of the 26 examples hold an accept step and 2 hold a reference. Adding or removing such an
    // example means changing these totals too.
    EXPECT_EQ(accepting, 20u);
    EXPECT_EQ(referencing, 2u);
    arena.destroy();
}

// The catalogue offers exactly the examples' ids, in their order.
TEST(Cookbook, TheCataloguesJobsAreTheExamplesIds) {
    Arena arena;
    arena.init(nullptr, 16 * 1024);
    JsonValue* jobs = nullptr;
    // The loop ends as soon as jobs is set, so the schema is parsed for the cookbook tool alone.
    for (u32 i = 0; i < agentToolCount() && !jobs; ++i)
        if (std::strcmp(agentToolName(i), "cookbook") == 0) {
            const char* schema = agentToolSchema(i);
            JsonValue* root = jsonParse(schema, std::strlen(schema), &arena);
            ASSERT_NE(root, nullptr);
            // The ids are offered as the enum of the job property, so that is where the list is
            // read from.
            jobs = root->get("properties")->get("job")->get("enum");
        }
    ASSERT_NE(jobs, nullptr);
    // Both sides are copied into std::string so that the comparison is of the text and not of
    // pointers; comparing the vectors checks count and order at once.
    std::vector<std::string> offered, written;
    for (JsonValue* j = jobs->child; j; j = j->next) offered.push_back(j->string);
    for (const Job& j : kJobs) written.push_back(j.id);
    EXPECT_EQ(offered, written);
    arena.destroy();
}

// The song is destroyed in the destructor's body, which runs before the SmallSong base is torn
// down, so the document and editor it points to are still there.
struct CookbookCall : SmallSong {
    AgentSong song{};
    CookbookCall() { song.init(&doc, &editor, nullptr, nullptr); }
    ~CookbookCall() { song.destroy(); }
    std::string call(const std::string& input, AgentToolOutcome* outcome) {
        *outcome = runAgentTool(song, "cookbook", input.c_str());
        // items may be null when nothing was written, and a std::string can't be built from a null
        // pointer. The length comes from count, so the exact comparisons below would also notice a
        // stray byte at the end.
        return std::string(song.answer.items ? song.answer.items : "", song.answer.count);
    }
};

TEST(Cookbook, StrummedGuitarIsPrintedAsWritten) {
    EXPECT_TRUE(agentToolRuns("cookbook"));
    CookbookCall f;
    AgentToolOutcome out{};
    std::string text = f.call(R"({"job":"strummed-guitar"})", &out);
    EXPECT_EQ(out.error, 0);
    // The one example compared in full, so it pins the layout: the heading, the made-on line,
    // numbered calls with their input as compact JSON, each why indented by three spaces, and the
    // closing Then. The strum pattern shows the 16 steps the text speaks of: D.DU .UDU D.DU .UDU
    // is four groups of four.
    EXPECT_EQ(text,
              "example \xC2\xB7 strummed-guitar: A strummed guitar part over the song's chords\n"
              "made on the rock demo's Verse (bars 3-6); your song differs: read it, and use its bars, tracks and "
              "chords\n"
              "1. read_chords {\"bars\":\"3-6\"}\n"
              "   The strum op voices the song's chords: check what they are first.\n"
              "2. edit {\"title\":\"Strummed guitar in the Verse\",\"mode\":\"propose\",\"ops\":[{\"op\":\"add_track\","
              "\"name\":\"Acoustic\",\"instrument\":\"guitar\"},{\"op\":\"strum\",\"track\":\"Acoustic\",\"bars\":"
              "\"3-6\",\"pattern\":\"3-6 | D.DU .UDU D.DU .UDU |\"}]}\n"
              "   A track and its part in one proposal (add_track takes guitar, bass, drums, keys…; add_part has the "
              "named sounds). The pattern is 16 steps: D down, U up, . the chord rings.\n"
              "Then: Say the pattern in words (down, down-up, up-down-up) and offer a busier or sparser one.\n");
}

TEST(Cookbook, AcceptAndReferenceStepsTakeNoNumber) {
    struct Case {
        const char* job;
        const char* holds;
    };
    // The numbers in the fragments carry the proof. In busier-bass the call after the acceptance
    // is 4, so the marker used up no number; in reference-theme the marker comes before step 1.
    // The two-versions row shows that show_alternative is an ordinary numbered call.
    const Case cases[] = {
        {"busier-bass", "   (the person accepts the proposal)\n4. read_bars {\"bars\":\"9-10\""},
        {"reference-theme",
         "   (the person keeps theme.mid with the song as a reference: read_song lists it)\n1. read_song {}\n"},
        {"reference-hum",
         "(the person keeps hummed idea.m4a with the song as a reference: read_song lists it)\n1. read_reference "},
        {"two-versions", "4. show_alternative {\"alternative\":\"busy\"}\n"},
    };
    for (const Case& c : cases) {
        CookbookCall f;
        AgentToolOutcome out{};
        // The id is put into the JSON without escaping, which works because these ids hold no
        // quote or backslash.
        std::string text = f.call(std::string("{\"job\":\"") + c.job + "\"}", &out);
        EXPECT_EQ(out.error, 0) << c.job;
        EXPECT_NE(text.find(c.holds), std::string::npos) << c.job << "\n" << text;
        // A reference is printed by its bare file name, such as theme.mid; a path under a home
        // directory must not show up in the text.
        EXPECT_EQ(text.find("/home/"), std::string::npos) << c.job;
    }
}

// Where the AI app decides alone (a song file, no application), a step for a
// tool only the application runs is printed as the window's, with no call;
// beside an application it is a numbered call.
TEST(Cookbook, AnApplicationsStepIsTheWindowsWhereNoApplicationRunsIt) {
    struct Case {
        bool alone;
        const char* holds;
        const char* lacks;
    };
    // Both rows ask for the same example. Beside an application the offer is call 6; alone, the
    // numbers end at 5 and the step's reason is kept in brackets. The second row looks for the
    // absence of "offer" with its brace, since the bare word still occurs in "offer the button".
    const Case cases[] = {
        {false, "6. offer {\"command_id\":\"file.export-audio\"", "in Kivo's window"},
        {true, "5. measure {\"layer\":\"all\"}\n   Each layer's loudness: they should rise in intensity.\n"
               "   (in Kivo's window, not here: Exporting is the person's: offer the button.)\nThen: ",
         "offer {"},
    };
    for (const Case& c : cases) {
        CookbookCall f;
        // Set before the call, because the text is made during it.
        f.song.alone = c.alone;
        AgentToolOutcome out{};
        std::string text = f.call(R"({"job":"game-layers"})", &out);
        EXPECT_EQ(out.error, 0) << c.alone;
        EXPECT_NE(text.find(c.holds), std::string::npos) << c.alone << "\n" << text;
        EXPECT_EQ(text.find(c.lacks), std::string::npos) << c.alone << "\n" << text;
    }
}

TEST(Cookbook, AnUnknownOrMissingJobListsEveryExampleAsAnError) {
    std::string list;
    // Builds the list as the tool prints it, "id (job)" joined by a comma and a space. The
    // separator goes in front of each entry but the first, so none trails at the end.
    for (const Job& j : kJobs) list += std::string(list.empty() ? "" : ", ") + j.id + " (" + j.job + ")";
    struct Case {
        const char* input;
        const char* said;
    };
    // A missing job and a job that is a number are both quoted as an empty id, so a value of the
    // wrong type is treated like none at all. The last row shows that ids are matched with their
    // case: the capitals make a known id unknown.
    const Case cases[] = {{R"({"job":"unknown"})", "unknown"}, {"{}", ""}, {R"({"job":7})", ""},
                          {R"({"job":"STRUMMED-GUITAR"})", "STRUMMED-GUITAR"}};
    for (const Case& c : cases) {
        CookbookCall f;
        AgentToolOutcome out{};
        std::string text = f.call(c.input, &out);
        EXPECT_EQ(out.error, 1) << c.input;
        EXPECT_EQ(text, std::string("no example \"") + c.said + "\": " + list) << c.input;
    }
    // A long asked-for id is cut where it is quoted.
    CookbookCall f;
    AgentToolOutcome out{};
    std::string text = f.call("{\"job\":\"" + std::string(100000, 'x') + "\"}", &out);
    EXPECT_EQ(out.error, 1);
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    // Of the 100000 letters 63 are quoted, and the list follows as usual with its first example.
    EXPECT_EQ(text.rfind("no example \"" + std::string(63, 'x') + "\": busier-bass", 0), 0u);
}

}  // namespace
}  // namespace vx::test
