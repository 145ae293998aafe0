/*
 * Checks the command table both as written and as callers see it. Tests of the written data index
 * kCommandRows directly with a position from commandFind, while the feature test goes through
 * commandAt, which returns rows whose states depend on the features shown at that moment. Titles
 * come from commandTitle and follow the current l10n catalogue. Feature probes, gForReport and the
 * catalogue are shared by the whole process, so a test that changes them relies on the fixture to
 * put them back. Expected counts and positions are literals, so adding or removing a row means
 * updating them here too.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "core/app/Commands.h"
#include "core/app/Features.h"
#include "core/app/Help.h"
#include "core/l10n/L10n.h"

namespace vx {
namespace {

struct Commands : ::testing::Test {
    // Runs even when an ASSERT ends a test early, so a German catalogue or an installed probe
    // can't leak into the next test in the same process.
    void TearDown() override {
        gForReport = 0;
        setFeatureProbes(nullptr, nullptr, nullptr);
        l10nSetCurrent(0, nullptr);
    }
};

bool yes() { return true; }

// Null and empty both come out as a dash, so a rendered row can't tell them apart.
// EveryRowIsWellFormed covers that difference where it matters, for instance by requiring a
// non-null shortcut.
std::string orDash(const char* text) { return text && *text ? text : "–"; }

// A row written the way rows are read aloud: "kind views title [keywords]"
// and then each platform as state/label/shortcut/place.
std::string render(const CommandRow& row) {
    std::string out = std::to_string(row.action) + " " + orDash(row.actionName) + " k" + std::to_string(row.kind) +
                      " v" + std::to_string(row.views) + " " + row.title + " [" + orDash(row.keywords) + "]";
    // Platforms are written in array order, which is Mac, Windows, iPad, iPhone, Android, Web. In
    // "1/–/cmd+,/Kivo" the state is 1, there is no label, the shortcut is cmd+, and the place is
    // Kivo.
    for (const CommandPlace& p : row.platforms)
        out += " | " + std::to_string(p.state) + "/" + orDash(p.label) + "/" + orDash(p.shortcut) + "/" + orDash(p.place);
    return out;
}

TEST_F(Commands, GivenRowsHoldAsWritten) {
    static const struct {
        const char* id;
        const char* expected;
    } kCases[] = {
        {"app.settings",
         "-1 – k1 v31 Settings… [preferences; options] | 1/–/cmd+,/Kivo | 1/–/ctrl+,/Settings | 1/Settings/–/home | "
         "1/Settings/–/home | 1/Settings/–/home | 1/–/–/Settings"},
        {"help.search-commands",
         "76 COMMAND_PALETTE k0 v31 Search Commands… [command palette; find a command; search; go to; jump bar] | "
         "1/–/cmd+K/Help | 1/–/ctrl+K/Help; title bar | 1/–/cmd+K/toolbar › ⋯ | 1/–/–/more-sheet | "
         "1/–/ctrl+K/more-sheet | 1/–/mod+K/Help; title bar"},
        {"edit.undo",
         "0 UNDO k0 v31 Undo [–] | 1/–/cmd+Z/Edit | 1/–/ctrl+Z/Edit | 1/–/cmd+Z/toolbar | 1/–/cmd+Z/top bar | "
         "1/(↶)/ctrl+Z/top bar | 1/–/mod+Z/Edit"},
        {"edit.next-version",
         "-1 – k3 v31 Next Version [a/b; ab; alternative; compare versions; switch version; other version] | "
         "1/–/opt+A/keys; proposal bar | 1/–/alt+A/keys; proposal bar | 1/–/opt+A/keys; proposal bar | "
         "1/–/opt+A/keys; proposal bar | 1/–/alt+A/keys; proposal bar | 1/–/alt+A/keys; proposal bar"},
        {"listen.find-beats",
         "-1 – k4 v1 Find the Beats [beat detection; tempo map] | "
         "1/–/–/context: recording; context: audio clip; action bar | "
         "1/–/–/context: recording; context: audio clip; action bar | "
         "1/–/–/context: recording; context: audio clip; action bar | "
         "1/–/–/context: recording; context: audio clip; action bar | "
         "1/–/–/context: recording; context: audio clip; action bar | 3/–/–/–"},
        {"view.assistant",
         "-1 – k1 v31 Assistant [ask; ai; compose with the assistant] | 0/–/–/– | 0/–/–/– | 0/–/–/– | 3/–/–/– | "
         "3/–/–/– | 1/–/–/View"},
        {"transport.play",
         "6 TOGGLE_PLAY k0 v31 Play [start; stop; pause] | 1/–/Space/Transport | 1/–/Space/Transport | "
         "1/–/Space/toolbar | 1/–/Space/Transport strip | 1/–/Space/Transport strip | 1/–/Space/Transport"},
        {"editor.fret",
         "-1 – k3 v1 Fret on the caret’s string [–] | 1/–/0..9/keys; keypad | 1/–/0..9/keys; keypad | "
         "1/–/0..9/keys; keypad | 1/–/0..9/keys; keypad | 1/–/0..9/keys; keypad | 1/–/0..9/keys; keypad"},
        {"mark.palm-mute",
         "-1 – k3 v3 Palm Mute [pm; palm muting] | 1/–/P/context: note › Articulation; keypad | "
         "1/–/P/context: note › Articulation; keypad | 1/–/P/context: note › Articulation; keypad | "
         "1/–/P/context: note › Articulation; keypad | 1/–/P/context: note › Articulation; keypad | "
         "1/–/P/context: note › Articulation; keypad"},
    };
    for (const auto& c : kCases) {
        const i32 at = commandFind(c.id);
        // Must stop the test here: a missing id gives -1, and the next line would index before the
        // start of the table.
        ASSERT_GE(at, 0) << c.id;
        EXPECT_EQ(render(kCommandRows[at]), c.expected) << c.id;
    }
}

// Every row keeps the table's rules, so the finder and the menus can trust them.
TEST_F(Commands, EveryRowIsWellFormed) {
    // Pins the table size. The last valid index, 320, and the first invalid one, 321, are spelled
    // out in later tests and have to move with it.
    ASSERT_EQ(commandCount(), 321u);
    std::set<std::string> ids;
    std::set<i32> actions;
    for (u32 i = 0; i < commandCount(); ++i) {
        const CommandRow& row = kCommandRows[i];
        SCOPED_TRACE(row.id);
        EXPECT_TRUE(ids.insert(row.id).second) << "duplicate id";
        const char* dot = std::strchr(row.id, '.');
        // Fatal because the next checks read through dot. Together they require text on both sides
        // of the first dot, so ".save" and "file." both fail.
        ASSERT_NE(dot, nullptr);
        EXPECT_GT(dot, row.id);
        EXPECT_NE(dot[1], '\0');
        ASSERT_NE(row.title, nullptr);
        EXPECT_GT(std::strlen(row.title), 0u);
        ASSERT_NE(row.note, nullptr);
        EXPECT_LE(row.kind, kCommandContext);
        EXPECT_NE(row.views, 0);
        // An action number of zero or more marks an engine action, which needs the matching kind
        // and a name. Other rows must hold exactly -1, another kind and a null name, so the three
        // fields can't disagree.
        if (row.action >= 0) {
            EXPECT_EQ(row.kind, kCommandEngineAction);
            ASSERT_LT(row.action, static_cast<i32>(kCommandActionCount));
            EXPECT_NE(row.actionName, nullptr);
            EXPECT_TRUE(actions.insert(row.action).second) << "action " << row.action << " twice";
        } else {
            EXPECT_EQ(row.action, -1);
            EXPECT_NE(row.kind, kCommandEngineAction);
            EXPECT_EQ(row.actionName, nullptr);
        }
        for (const CommandPlace& p : row.platforms) {
            EXPECT_LE(p.state, kCommandNotHere);
            ASSERT_NE(p.shortcut, nullptr);
            // Only an offered state demands a place; with the other states it may be null.
            if (p.state == kCommandOffered) { EXPECT_NE(p.place, nullptr) << "an offered command sits somewhere"; }
        }
        // Null is the way to say a row has no keywords; an empty string fails below.
        if (row.keywords) {
            // Words separated by "; ", none empty.
            const std::string words = row.keywords;
            EXPECT_FALSE(words.empty());
            EXPECT_EQ(words.find(";;"), std::string::npos);
            EXPECT_NE(words.back(), ';');
            EXPECT_NE(words.front(), ' ');
            // Each semicolon must be followed by a space. "a; b" passes, while "a;b" fails because
            // the two characters compared are ";b".
            for (size_t at = words.find(';'); at != std::string::npos; at = words.find(';', at + 1))
                EXPECT_EQ(words.compare(at, 2, "; "), 0) << words;
        }
        // Looking up the row's own id must lead back to this index, which ties commandFind to the
        // table order.
        EXPECT_EQ(commandFind(row.id), static_cast<i32>(i));
    }
    // The actions in the set are distinct and lie between 0 and kCommandActionCount - 1, so
    // reaching the full count means no number was skipped.
    EXPECT_EQ(actions.size(), kCommandActionCount) << "every action 0-85 has its row";
}

TEST_F(Commands, FindPlatformNamesAndTitles) {
    const i32 undo = commandFind("edit.undo");
    ASSERT_GE(undo, 0);
    EXPECT_EQ(kCommandRows[undo].action, 0);
    EXPECT_STREQ(kCommandRows[undo].actionName, "UNDO");
    // Matching is case-sensitive and needs the whole id; a prefix finds nothing.
    EXPECT_EQ(commandFind("edit.Undo"), -1);
    EXPECT_EQ(commandFind("edit.und"), -1);
    EXPECT_EQ(commandFind(""), -1);
    EXPECT_EQ(commandFind(nullptr), -1);
    EXPECT_EQ(commandFind("app.about"), 0);
    EXPECT_EQ(commandFind("chart.palette"), 320);

    static const char* const kNames[] = {"Mac", "Windows", "iPad", "iPhone", "Android", "Web", "?"};
    // Runs one past the six platforms on purpose, so index 6 checks the "?" fallback.
    for (u32 p = 0; p < 7; ++p) EXPECT_STREQ(commandPlatformName(p), kNames[p]) << p;
    EXPECT_STREQ(commandPlatformName(0xFFFFFFFF), "?");

    EXPECT_STREQ(commandTitle(static_cast<u32>(undo)), "Undo");
    EXPECT_STREQ(commandTitle(321), "");
    // This is what -1 from commandFind becomes when cast to u32, so a failed lookup passed
    // straight on gives an empty title.
    EXPECT_STREQ(commandTitle(0xFFFFFFFF), "");
}

TEST_F(Commands, TitlesFollowTheLocaleById) {
    const u32 save = static_cast<u32>(commandFind("file.save"));
    const u32 open = static_cast<u32>(commandFind("file.open"));
    // The leading NUL takes offset 0, so the German text starts at offset 1, the number in the
    // entry's last form slot. The other five slots are marked as having no form.
    static const char kTexts[] = "\0Sichern";
    // The entry is keyed by "cmd." plus the command id, and also carries the key of the English
    // title.
    const L10nEntry entry = {l10nKeyC("cmd.file.save"), l10nKeyC("Save"),
                             {kL10nNoForm, kL10nNoForm, kL10nNoForm, kL10nNoForm, kL10nNoForm, 1}};
    const L10nCatalogue german = {&entry, 1, kTexts, sizeof(kTexts)};
    ASSERT_TRUE(l10nSetCurrent(1, &german));
    EXPECT_STREQ(commandTitle(save), "Sichern");
    EXPECT_STREQ(commandTitle(open), "Open…") << "an untranslated title stays English";
    EXPECT_STREQ(commandTitle(save), "Sichern") << "cached";

    // A new catalogue changes the generation, so the cached title is looked up again.
    const L10nCatalogue empty = {nullptr, 0, kTexts, sizeof(kTexts)};
    ASSERT_TRUE(l10nSetCurrent(1, &empty));
    EXPECT_STREQ(commandTitle(save), "Save");
    ASSERT_TRUE(l10nSetCurrent(0, nullptr));
    EXPECT_STREQ(commandTitle(save), "Save");
}

// Fetches the row as commandAt presents it now, so tests call it again after each feature change.
// An unknown id records a failure and falls back to row 0, because commandAt ends the process on
// an index past the end.
const CommandRow& row(const char* id) {
    const i32 at = commandFind(id);
    EXPECT_GE(at, 0) << id;
    return commandAt(static_cast<u32>(at < 0 ? 0 : at));
}

TEST_F(Commands, HiddenFeaturesTurnOfferedIntoNotOffered) {
    // kivo-mcp installs no probe, so the assistant is not enabled.
    ASSERT_FALSE(featureShown(kFeatureAssistant));
    EXPECT_EQ(featureForCommand("view.assistant"), static_cast<i32>(kFeatureAssistant));
    // Differs from the written row in the last entry alone: Web drops from 1 to 2. States 0 and 3
    // stay as they are, since hiding a feature affects offered places only.
    static const u8 kAssistantOff[kCommandPlatformCount] = {0, 0, 0, 3, 3, 2};
    for (u32 p = 0; p < kCommandPlatformCount; ++p)
        EXPECT_EQ(row("view.assistant").platforms[p].state, kAssistantOff[p]) << commandPlatformName(p);
    // This command depends on the same probe as the assistant, though its id doesn't say so; all
    // six of its offered places turn to not offered.
    for (const CommandPlace& p : row("edit.next-version").platforms) EXPECT_EQ(p.state, kCommandNotOffered);
    for (const CommandPlace& p : row("listen.find-beats").platforms) EXPECT_NE(p.state, kCommandNotOffered);

    // A command without a help topic is never hidden.
    EXPECT_EQ(helpForCommandId("app.about"), -1);
    EXPECT_EQ(featureForCommand("app.about"), -1);
    EXPECT_EQ(row("app.about").platforms[kPlatformMac].state, kCommandOffered);

    // The copy is rebuilt when the shown features change, both ways.
    setFeatureProbes(yes, nullptr, nullptr);
    EXPECT_EQ(row("view.assistant").platforms[kPlatformWeb].state, kCommandOffered);
    EXPECT_EQ(row("edit.next-version").platforms[kPlatformIPhone].state, kCommandOffered);
    setFeatureProbes(nullptr, nullptr, nullptr);
    EXPECT_EQ(row("view.assistant").platforms[kPlatformWeb].state, kCommandNotOffered);
    // Setting the report flag shows the assistant with no probe installed, and the rows must
    // follow that switch as well.
    gForReport = 1;
    EXPECT_EQ(row("view.assistant").platforms[kPlatformWeb].state, kCommandOffered);
    gForReport = 0;

    // The cloud is hidden in this build; its commands read 2 wherever they were 1.
    EXPECT_EQ(featureForCommand("cloud.sign-out"), static_cast<i32>(kFeatureCloud));
    for (const CommandPlace& p : row("cloud.sign-out").platforms) EXPECT_EQ(p.state, kCommandNotOffered);
    // The table itself is untouched.
    const i32 assistant = commandFind("view.assistant");
    EXPECT_EQ(kCommandRows[assistant].platforms[kPlatformWeb].state, kCommandOffered);
}

// Builds the regular expression for a failed assertion's message. Characters with a special
// meaning get a backslash, so "f(x)" becomes "f\(x\)", while "index < kCount" passes through
// unchanged.
std::string assertionFailed(const std::string& expression) {
    std::string pattern = "assertion failed: ";
    for (char c : expression) {
        if (std::strchr("\\^$.|?*+()[]{}", c)) pattern += '\\';
        pattern += c;
    }
    return pattern;
}

TEST_F(Commands, IndexPastTheEndIsABrokenInvariant) {
    // The call runs in a child process, so its death doesn't end the test run. The pattern accepts
    // any line number, but it does fix the file name and the asserted expression; renaming either
    // breaks this test.
    EXPECT_DEATH(commandAt(321), "Commands\\.cpp:[0-9]+: " + assertionFailed("index < kCount"));
    EXPECT_DEATH(helpAt(427), "Help\\.cpp:[0-9]+: " + assertionFailed("index < kCount"));
}

}  // namespace
}  // namespace vx
