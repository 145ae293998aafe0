// The recipe table and song_recipe: every recipe's shape, every recipe (and
// every variant of one) built part by part with the compose tools in its own
// chart set and its charts read in every other set, and the tool's scoring,
// variants and errors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/agent/compose/Compose.h"
#include "core/agent/compose/Keys.h"
#include "core/agent/compose/Recipes.h"
#include "core/base/Arena.h"
#include "core/base/Text.h"
#include "core/io/Json.h"
#include "tests/agent/compose/ComposeSong.h"

namespace vx::compose {
namespace {

using test::ToolAnswer;

// Turns a parsed value back into JSON text, so a piece of a recipe can be handed to a tool or
// compared as a string. The characters are copied by count before the array is released, so the
// result doesn't depend on a terminator or on the array living on.
std::string text(const JsonValue* v) {
    Array<char> out;
    out.init(nullptr);
    jsonValueText(out, v);
    std::string s(out.items, out.count);
    out.release();
    return s;
}

// Owns the arena that holds the parsed tree, so root and every node reached from it are valid only
// while the Parsed lives. Copying is deleted because two owners would destroy the same arena
// twice. The tests check root for null before reading it, which is how text that isn't JSON shows
// up.
struct Parsed {
    Arena arena{};
    JsonValue* root = nullptr;
    explicit Parsed(const char* json) {
        arena.init(nullptr, 64 * 1024);
        root = jsonParse(json, std::strlen(json), &arena);
    }
    ~Parsed() { arena.destroy(); }
    Parsed(const Parsed&) = delete;
    Parsed& operator=(const Parsed&) = delete;
};

// What the table fixes of each recipe.
struct Fixed {
    // The row's place matters as well as its id: row i is compared with recipe i, and the id must
    // look up to i again.
    const char* id;
    const char* name;
    const char* key;
    int tempo;
    const char* meter;
    const char* mix;
    int sections;
};
// Sized by kRecipeCount, so a surplus row doesn't compile, while a forgotten one is filled with
// null pointers and zeros and then fails the comparisons. Adding or moving a recipe means making
// the same change at the same place here. The last number is the length of the recipe's form
// array.
const Fixed kFixed[kRecipeCount] = {
    {"funk", "Funk", "E", 100, "4/4", "band_room", 8},
    {"indie", "Indie", "D", 120, "4/4", "band_room", 8},
    {"pop", "Pop", "C", 104, "4/4", "band_room", 8},
    {"rock", "Rock", "A", 126, "4/4", "wide_rock", 8},
    {"punk", "Punk", "D", 176, "4/4", "wide_rock", 8},
    {"metal", "Metal", "Em", 150, "4/4", "wide_rock", 8},
    {"metalcore", "Metalcore", "Cm", 150, "4/4", "wide_rock", 8},
    {"math_rock", "Math Rock", "A", 150, "7/8", "band_room", 6},
    {"blues", "Blues", "A", 96, "4/4", "band_room", 6},
    {"jazz", "Jazz", "F", 160, "4/4", "club", 6},
    {"jazz_waltz", "Jazz Waltz", "F", 152, "3/4", "club", 6},
    {"bossa", "Bossa Nova", "D", 140, "4/4", "intimate", 6},
    {"reggae_dub", "Reggae Dub", "Am", 76, "4/4", "dub", 7},
    {"soul", "Soul", "G", 100, "4/4", "band_room", 6},
    {"disco", "Disco", "Am", 118, "4/4", "band_room", 6},
    {"country", "Country", "G", 112, "4/4", "band_room", 6},
    {"folk", "Folk", "D", 96, "4/4", "intimate", 6},
    {"ballad", "Piano Ballad", "C", 72, "4/4", "hall", 8},
    {"six_eight", "6/8 Ballad", "D", 96, "6/8", "hall", 6},
    {"film_cue", "Film Cue", "Dm", 72, "4/4", "hall", 5},
    {"ambient", "Ambient", "E", 70, "4/4", "ambient", 5},
    {"lofi", "Lo-Fi", "Dm", 78, "4/4", "lofi", 5},
    {"synthwave", "Synthwave", "Am", 100, "4/4", "electronic", 6},
    {"house", "House", "Am", 124, "4/4", "electronic", 6},
    {"acid_house", "Acid House", "Am", 126, "4/4", "electronic", 5},
    {"trap", "Trap", "C#m", 140, "4/4", "electronic", 5},
    {"phonk", "Phonk", "Fm", 150, "4/4", "phonk", 5},
    {"funk_carioca", "Funk Carioca", "F#m", 130, "4/4", "phonk", 5},
    {"drum_and_bass", "Drum and Bass", "Fm", 174, "4/4", "electronic", 5},
    {"chiptune", "Chiptune", "C", 150, "4/4", "intimate", 6},
    {"medieval", "Medieval / Fantasy", "Dm", 72, "4/4", "hall", 5},
    {"game_loop", "Game Loop", "Am", 120, "4/4", "hall", 2},
};

// Members a recipe must have. Together with kOptional this is a closed list: a member found in
// neither fails the table test, so a new kind of member has to be entered in one of the two.
const char* const kFirstThirteen[] = {"id",   "name",   "about",  "words", "from",  "key", "tempo",
                                      "meter", "form", "chords", "colour", "parts", "mix"};
const char* const kOptional[] = {"vary", "balance", "loop", "final", "modes", "idioms", "layers", "variants"};

TEST(Recipes, TableRowsAreTheFixedRecipesInOrder) {
    // Stops the test on a mismatch, since the loop below indexes both tables up to kRecipeCount.
    ASSERT_EQ(composeRecipeCount(), kRecipeCount);
    for (u32 i = 0; i < kRecipeCount; ++i) {
        SCOPED_TRACE(kFixed[i].id);
        EXPECT_STREQ(composeRecipeId(i), kFixed[i].id);
        EXPECT_EQ(composeRecipeIndex(kFixed[i].id), i32(i));
        Parsed p(composeRecipeJson(i));
        ASSERT_NE(p.root, nullptr) << "the recipe isn't JSON";
        ASSERT_EQ(p.root->kind, kJsonObject);
        for (const char* key : kFirstThirteen) EXPECT_NE(member(p.root, key), nullptr) << key;
        // The check in the other direction: after making sure the required members are there, walk
        // what is really there, so that a misspelled optional member is reported instead of
        // passing unnoticed.
        for (JsonValue* m = p.root->child; m; m = m->next) {
            bool known = false;
            for (const char* key : kFirstThirteen) known = known || std::strcmp(key, m->key) == 0;
            for (const char* key : kOptional) known = known || std::strcmp(key, m->key) == 0;
            EXPECT_TRUE(known) << m->key;
        }
        EXPECT_STREQ(p.root->str("id", ""), kFixed[i].id);
        EXPECT_STREQ(p.root->str("name", ""), kFixed[i].name);
        EXPECT_STREQ(p.root->str("key", ""), kFixed[i].key);
        EXPECT_EQ(p.root->integer("tempo", 0), kFixed[i].tempo);
        EXPECT_STREQ(p.root->str("meter", ""), kFixed[i].meter);
        // A mix without a template compares as an empty string, which matches no row, so it fails
        // with a readable message.
        EXPECT_STREQ(member(p.root->get("mix"), "template") ? p.root->get("mix")->str("template", "") : "",
                     kFixed[i].mix);
        // The length of the form array is what the sections column fixes, not the number of bars
        // or of different section names.
        EXPECT_EQ(p.root->get("form")->count, u32(kFixed[i].sections));
        EXPECT_GT(std::strlen(p.root->str("about", "")), 40u);
        EXPECT_GE(p.root->get("words")->count, 4u);
        JsonValue* chords = p.root->get("chords");
        // Both modes are required whatever the recipe's own key is, because the build test picks
        // one by the key and then reads the other on the same tonic.
        EXPECT_NE(member(chords, "major"), nullptr);
        EXPECT_NE(member(chords, "minor"), nullptr);
        JsonValue* colour = p.root->get("colour");
        EXPECT_NE(member(colour, "major"), nullptr);
        EXPECT_NE(member(colour, "minor"), nullptr);
        KeyRef key{};
        // Only whether the key can be read matters here; the parsed result isn't used.
        EXPECT_TRUE(keyRefOf(p.root->str("key", ""), &key));
    }
    // The table lookup is case-sensitive, while song_recipe accepts "FUNK" as an id (see the tool
    // test below), so folding case is not this function's job.
    EXPECT_EQ(composeRecipeIndex("FUNK"), -1);
    EXPECT_EQ(composeRecipeIndex(nullptr), -1);
    // With 32 recipes the last index is 31, so 32 is the first one out of range. It gives an empty
    // id and an empty object, not null, so the result can still be compared or parsed.
    EXPECT_STREQ(composeRecipeId(32), "");
    EXPECT_STREQ(composeRecipeJson(32), "{}");
}

// Builds the set_form arguments from the recipe, with the key passed in separately so that one
// form can be tried in several keys. Tempo, meter and form are already JSON text and keep their
// own quotes; the key is a plain string, so it gets its quotes here and must contain nothing that
// needs escaping.
std::string withKey(JsonValue* recipe, const std::string& key) {
    std::string args = "{\"key\":\"" + key + "\",\"tempo\":" + text(recipe->get("tempo")) +
                       ",\"meter\":" + text(recipe->get("meter")) + ",\"form\":" + text(recipe->get("form")) + "}";
    return args;
}

// The key on the same tonic in the other mode, or in a mode by name.
std::string keyIn(const char* recipeKey, bool minor) {
    // Parsing is just a check that the recipe's key is valid; the tonic itself is taken from the
    // text.
    KeyRef key{};
    EXPECT_TRUE(keyRefOf(recipeKey, &key));
    std::string tonic = recipeKey;
    // Drops the minor sign and puts it back only if asked: "C#m" gives "C#", then "C#m" for minor
    // or "C#" for major, and "E" gives "Em" for minor. The length check keeps at least one letter.
    if (tonic.size() > 1 && tonic.back() == 'm') tonic.pop_back();
    return minor ? tonic + "m" : tonic;
}

// Builds a recipe part by part on a new song: its form, one chart set, every
// part, its variations and its mix; every call must succeed and every part
// stay in range.
void buildOn(JsonValue* recipe, const std::string& key, JsonValue* chartSet, bool withParts) {
    // A new song for each call, so nothing from an earlier recipe, key or chart set can make this
    // one pass.
    test::EmptySong song;
    ToolAnswer form;
    test::callTool(song.editor, "set_form", withKey(recipe, key), form);
    // A failed ASSERT leaves this helper, not the test that called it: the rest of this build is
    // skipped, and the caller goes on to its next chart set or recipe. The parts and the mix use
    // EXPECT instead, so one run lists every part that fails.
    ASSERT_TRUE(form.ok) << form.text;
    ToolAnswer chords;
    test::callTool(song.editor, "set_chords", "{\"sections\":" + text(chartSet) + "}", chords);
    ASSERT_TRUE(chords.ok) << chords.text;
    // For sets in another key, the question is whether the charts can be read, so the build ends
    // once set_chords has accepted them.
    if (!withParts) return;
    u32 n = 0;
    // n numbers the parts for the failure text, counting from 0 as in the recipe's array.
    for (JsonValue* part = recipe->get("parts")->child; part; part = part->next, ++n) {
        ToolAnswer added;
        test::callTool(song.editor, "add_part", text(part), added);
        EXPECT_TRUE(added.ok) << "parts[" << n << "]: " << added.text;
    }
    JsonValue* vary = recipe->get("vary");
    // vary is one of the optional members, hence the null check. Its entries run after all the
    // parts have been added, so they act on the finished tracks.
    for (JsonValue* entry = vary ? vary->child : nullptr; entry; entry = entry->next) {
        ToolAnswer varied;
        test::callTool(song.editor, "vary", text(entry), varied);
        EXPECT_TRUE(varied.ok) << varied.text;
    }
    ToolAnswer mix;
    test::callTool(song.editor, "mix_template", text(recipe->get("mix")), mix);
    EXPECT_TRUE(mix.ok) << mix.text;
}

// Gives null both when there are no variants and when the member isn't an object, so callers need
// one check before looping.
JsonValue* variantsOf(JsonValue* recipe) {
    JsonValue* v = member(recipe, "variants");
    return v && v->kind == kJsonObject ? v : nullptr;
}

TEST(Recipes, EveryRecipeBuildsInItsOwnKeyWithItsPartsAndEveryChartSetReads) {
    for (u32 i = 0; i < kRecipeCount; ++i) {
        SCOPED_TRACE(kRecipes[i].id);
        Parsed p(kRecipes[i].json);
        ASSERT_NE(p.root, nullptr);
        const char* key = p.root->str("key", "");
        // A trailing "m" marks a minor key: "C#m" picks the minor set, "F" the major one. The key
        // must not be empty, because its last character is read.
        bool minor = key[std::strlen(key) - 1] == 'm';
        JsonValue* chords = p.root->get("chords");
        buildOn(p.root, key, member(chords, minor ? "minor" : "major"), true);
        // Every other set (the other mode, sets by mode) reads on its tonic.
        JsonValue* modes = p.root->get("modes");
        // The walk passes the recipe's own set a second time, now with chords alone.
        for (JsonValue* set = chords->child; set; set = set->next) {
            SCOPED_TRACE(set->key);
            bool setMinor = std::strcmp(set->key, "minor") == 0;
            // A set that is neither "major" nor "minor" stands for a mode. The recipe's modes
            // member may map the set's name to a mode name; without such an entry the set's name
            // is itself the mode. A zero scale means the mode isn't known, and modeScale also
            // tells whether the tonic is written as minor.
            if (std::strcmp(set->key, "major") != 0 && !setMinor) {
                bool modeMinor = false;
                const char* mode = member(modes, set->key) ? modes->str(set->key, "") : set->key;
                ASSERT_NE(modeScale(mode, &modeMinor), 0u) << mode;
                setMinor = modeMinor;
            }
            buildOn(p.root, keyIn(key, setMinor), set, false);
        }
        // Each variant put over the recipe builds too.
        JsonValue* variants = variantsOf(p.root);
        for (JsonValue* v = variants ? variants->child : nullptr; v; v = v->next) {
            SCOPED_TRACE(v->key);
            EXPECT_GT(std::strlen(v->str("about", "")), 20u);
            // The merged recipe is made in p's arena, so it must not be used after p is gone.
            JsonValue* merged = recipeVariant(p.arena, p.root, v);
            // A variant may change the key, so the mode and the chart set are worked out again
            // from the merged recipe instead of being taken from the base one.
            const char* vkey = merged->str("key", key);
            bool vminor = vkey[std::strlen(vkey) - 1] == 'm';
            JsonValue* vchords = merged->get("chords");
            buildOn(merged, vkey, member(vchords, vminor ? "minor" : "major"), true);
        }
    }
}

TEST(Recipes, VariantMergesMembersAndPartsByName) {
    Parsed p(R"({"id":"x","about":"a","form":[1],"parts":[{"name":"A","v":1},{"name":"B","v":1},{"name":"C"}],)"
             R"("variants":{"v":{"about":"b","drop_parts":["C"],"parts":[{"name":"B","v":2},{"name":"D"},{"name":"B","v":3}],"extra":true}}})");
    ASSERT_NE(p.root, nullptr);
    JsonValue* v = p.root->get("variants")->child;
    // Shows the merge rules at once: "about" is replaced where it stood, B keeps its place and
    // takes the later of its two entries (v 3, not 2), C is dropped, the new D goes to the end,
    // and "extra" is appended. Neither drop_parts nor variants is left in the result.
    EXPECT_EQ(text(recipeVariant(p.arena, p.root, v)),
              R"({"id":"x","about":"b","form":[1],"parts":[{"name":"A","v":1},{"name":"B","v":3},{"name":"D"}],"extra":true})");
    // Without a variant the recipe stays as it was, except that its variants member is left out.
    EXPECT_EQ(text(recipeVariant(p.arena, p.root, nullptr)),
              R"({"id":"x","about":"a","form":[1],"parts":[{"name":"A","v":1},{"name":"B","v":1},{"name":"C"}]})");
}

TEST(Recipes, ScoreCountsIdNameAndOwnWords) {
    Parsed p(R"({"id":"funk","name":"Funk","words":["funky","tight drums","slap"]})");
    // The id and the name count 6 each and an own word 2, wherever they occur inside the request.
    // The first case finds "funk" inside "funky" for both id and name, plus "funky" and "tight
    // drums": 16. "FUNK" gets 12, since "funky" isn't contained in it.
    struct Case {
        const char* words;
        i32 score;
    };
    const Case cases[] = {
        {"funky indie, tight drums", 6 + 6 + 2 + 2}, {"slap", 2}, {"", 0}, {"ballad", 0}, {"FUNK", 12},
    };
    for (const Case& c : cases) EXPECT_EQ(recipeScore(p.root, c.words), c.score) << c.words;
    // An empty search text matches nothing, although it is formally part of any string; otherwise
    // an empty word would score for every request.
    EXPECT_FALSE(containsNoCase("abc", ""));
    EXPECT_TRUE(containsNoCase("ABC", "bc"));
    EXPECT_FALSE(containsNoCase(nullptr, "a"));
}

// song_recipe is offered once compose_song, which its texts name, is; the
// tests run it as built either way.
struct SongRecipeRuns : ::testing::Test {
    // The row is set before each test and cleared in TearDown, which also runs after a failed
    // ASSERT, so the change doesn't leak into other tests.
    void SetUp() override { setRowForTest("song_recipe", songRecipe); }
    void TearDown() override { setRowForTest("song_recipe", nullptr); }
};

// Keeps the order of the answer, which the tests rely on to see which recipe ranks first. An
// answer without recipes gives an empty list.
std::vector<std::string> ids(ToolAnswer& a) {
    std::vector<std::string> out;
    for (JsonValue* r = a.get("recipes") ? a.get("recipes")->child : nullptr; r; r = r->next)
        out.push_back(r->str("id", ""));
    return out;
}

TEST_F(SongRecipeRuns, ListsFindsScoresAndMergesVariants) {
    test::EmptySong song;
    {
        ToolAnswer a;
        test::callTool(song.editor, "song_recipe", "{}", a);
        ASSERT_TRUE(a.ok) << a.text;
        std::vector<std::string> all = ids(a);
        ASSERT_EQ(all.size(), 32u);
        // With no words there is nothing to rank by: the list is in table order, without scores
        // and without a full recipe.
        for (u32 i = 0; i < kRecipeCount; ++i) EXPECT_EQ(all[i], kRecipes[i].id);
        EXPECT_EQ(a.get("recipes")->child->get("score"), nullptr);
        EXPECT_EQ(a.get("recipe"), nullptr);
        EXPECT_EQ(a.get("notes"), nullptr);
    }
    {
        ToolAnswer a;
        test::callTool(song.editor, "song_recipe", R"({"words":"drift phonk beat"})", a);
        ASSERT_TRUE(a.ok) << a.text;
        // A single match is enough for the answer to carry the whole recipe as well as its row in
        // the list.
        ASSERT_EQ(ids(a), std::vector<std::string>{"phonk"});
        EXPECT_EQ(a.get("recipes")->child->integer("score", 0), 10);
        EXPECT_STREQ(member(a.get("recipe"), "id")->string, "phonk");
    }
    {
        ToolAnswer a;
        test::callTool(song.editor, "song_recipe", R"({"words":"808 trap"})", a);
        ASSERT_TRUE(a.ok) << a.text;
        // Other recipes may match these words too, so just the first place and a lower bound for
        // its score are fixed.
        ASSERT_FALSE(ids(a).empty());
        EXPECT_EQ(ids(a)[0], "trap");
        EXPECT_GE(a.get("recipes")->child->integer("score", 0), 10 + 12);
    }
    {
        ToolAnswer a;
        test::callTool(song.editor, "song_recipe", R"({"id":"FUNK"})", a);
        ASSERT_TRUE(a.ok) << a.text;
        EXPECT_EQ(ids(a), std::vector<std::string>{"funk"});
        // Asking by id gives the fixed score 100, whatever its words would have scored.
        EXPECT_EQ(a.get("recipes")->child->integer("score", 0), 100);
        EXPECT_STREQ(member(a.get("recipe"), "id")->string, "funk");
        EXPECT_EQ(member(a.get("recipe"), "variants"), nullptr);
        // The recipe comes back as its table text has it.
        Parsed p(kRecipes[0].json);
        // Both sides go through the same writer, so spacing in the table text makes no difference,
        // while the order of members does.
        EXPECT_EQ(text(a.get("recipe")), text(p.root));
    }
    {
        ToolAnswer a;
        // "funky" would score for funk as words, but an id has to name a recipe in full, so the
        // call is refused instead of guessing.
        test::callTool(song.editor, "song_recipe", R"({"id":"funky"})", a);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.error(), "id: no recipe \"funky\" (song_recipe with no words lists them)");
    }
    {
        ToolAnswer a;
        // Two different refusals for a wrong variant: funk has none at all, while medieval in the
        // next block has some and points to where they are listed.
        test::callTool(song.editor, "song_recipe", R"({"id":"funk","variant":"tavern"})", a);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.error(), "variant: funk has no variants");
    }
    {
        ToolAnswer a;
        test::callTool(song.editor, "song_recipe", R"({"id":"medieval","variant":"combat"})", a);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.error(), "variant: medieval has other variants (listed in recipes)");
    }
    {
        ToolAnswer a;
        test::callTool(song.editor, "song_recipe", R"({"words":"zzz qqq"})", a);
        ASSERT_TRUE(a.ok) << a.text;
        // Words that match nothing are not an error: the full list comes back with a note on how
        // to go on.
        EXPECT_EQ(ids(a).size(), 32u);
        EXPECT_EQ(a.note(), "no recipe matches those words: pick one by id (song_recipe {\"id\": …}) or write the spec");
    }
}

TEST_F(SongRecipeRuns, GameLoopWithCombatMergesItAndListsEveryVariant) {
    test::EmptySong song;
    // Three ways to the same variant: by its name, by intensity with case ignored, and by words
    // that mention both the recipe and the variant.
    for (const char* args : {R"({"id":"game_loop","variant":"combat"})", R"({"id":"game_loop","intensity":"Combat"})",
                             R"({"words":"a game loop for combat"})"}) {
        SCOPED_TRACE(args);
        ToolAnswer a;
        test::callTool(song.editor, "song_recipe", args, a);
        ASSERT_TRUE(a.ok) << a.text;
        EXPECT_EQ(ids(a)[0], "game_loop");
        EXPECT_STREQ(a.get("variant") ? a.get("variant")->string : "", "combat");
        JsonValue* recipe = a.get("recipe");
        // The merged recipe no longer carries its variants, so the answer lists them beside it;
        // that list still includes the chosen one.
        EXPECT_EQ(member(recipe, "variants"), nullptr);
        EXPECT_EQ(member(recipe, "form")->child->integer("energy", 0), 5);
        std::vector<std::string> parts;
        for (JsonValue* p = member(recipe, "parts")->child; p; p = p->next) parts.push_back(p->str("name", ""));
        EXPECT_EQ(parts, (std::vector<std::string>{"Pad", "Melody", "Ostinato", "Drums"}));
        // The second part is Melody, whose instrument must be the one the combat variant ends up
        // with.
        EXPECT_STREQ(member(recipe, "parts")->child->next->str("instrument", ""), "trumpet");
        std::vector<std::string> listed;
        for (JsonValue* v = a.get("variants")->child; v; v = v->next) listed.push_back(v->str("variant", ""));
        EXPECT_EQ(listed, (std::vector<std::string>{"explore", "tension", "combat"}));
        EXPECT_STREQ(a.get("recipes")->child->str("variants", ""), "explore, tension, combat");
    }
}

TEST_F(SongRecipeRuns, LongAndHostileWordsAreCutAndStillAnswer) {
    test::EmptySong song;
    std::string words(1 << 20, 'a');
    for (u32 i = 0; i < words.size(); i += 7) words[i] = ' ';
    // The request is 1,048,576 characters with a space at every seventh. The replacement covers
    // the first five, so the text starts "phonkaa " and the match is found inside a longer word.
    // It stands at the front so that it survives when the words are cut.
    words.replace(0, 5, "phonk");
    ToolAnswer a;
    test::callTool(song.editor, "song_recipe", "{\"words\":\"" + words + "\"}", a);
    ASSERT_TRUE(a.ok) << a.text.substr(0, 200);
    EXPECT_EQ(ids(a)[0], "phonk");
    ToolAnswer b;
    // Members of the wrong type count as not given, so the answer is the plain list of all 32.
    test::callTool(song.editor, "song_recipe", R"({"words":7,"id":[1],"variant":{}})", b);
    EXPECT_TRUE(b.ok);
    EXPECT_EQ(ids(b).size(), 32u);
}

}  // namespace
}  // namespace vx::compose
