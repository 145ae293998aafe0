/*
 * Checks how the facts about a shared session become what the user reads: role labels, peer
 * colours, initials, codes, and the full summary with its chip, pane, avatars and peer rows. The
 * helpers build a SessionFacts, often starting from hostAlone(), a test changes a few fields, and
 * summarizeSession turns the result into a VXSessionSummary. The language and the join page are
 * process-wide, so the tests that set them put them back before they end; other tests compare
 * English texts and bare links.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "core/app/Together.h"
#include "core/l10n/L10n.h"

namespace vx {
namespace {

// An unknown role gives an empty string and not a null pointer; EXPECT_STREQ tells the two apart.
TEST(Together, RoleLabels) {
    static const struct {
        u32 role;
        const char* label;
    } kCases[] = {
        {0, "Can Edit"}, {1, "Player"}, {2, "Student"}, {3, "Can View"}, {4, "Custom"},
        {5, ""},         {255, ""},     {0xFFFFFFFF, ""},
    };
    for (const auto& c : kCases) EXPECT_STREQ(sessionRoleLabel(c.role), c.label) << "role " << c.role;
}

TEST(Together, RoleLabelsFollowTheLocale) {
    // The leading zero makes offset 0 an empty text, so "Spieler" starts at offset 1, the number
    // in the entry's last form slot. The other five slots are marked as having no form.
    static const char kTexts[] = "\0Spieler";
    const L10nEntry entry = {l10nKeyC("Player"), l10nKeyC("Player"), {kL10nNoForm, kL10nNoForm, kL10nNoForm,
                                                                       kL10nNoForm, kL10nNoForm, 1}};
    const L10nCatalogue german = {&entry, 1, kTexts, sizeof(kTexts)};
    ASSERT_TRUE(l10nSetCurrent(1, &german));
    EXPECT_STREQ(sessionRoleLabel(1), "Spieler");
    EXPECT_STREQ(sessionRoleLabel(2), "Student") << "untranslated labels stay English";
    // Back to English, with no catalogue; the texts expected elsewhere depend on it.
    ASSERT_TRUE(l10nSetCurrent(0, nullptr));
    EXPECT_STREQ(sessionRoleLabel(1), "Player");
}

// Eight colours repeat, picked by (peer - 1) modulo 8, so 9 matches 1 and 16 matches 8. The
// subtraction wraps for id 0, which lands on the eighth colour, and 0xFFFFFFFF lands on the
// seventh.
TEST(Together, PeerColours) {
    static const struct {
        u32 peer;
        u32 rgba;
    } kCases[] = {
        {1, 0xE5484DFF}, {2, 0x3E8EF7FF}, {3, 0x30A46CFF}, {4, 0xF5A524FF}, {5, 0xAB4ACAFF},
        {6, 0x12A594FF}, {7, 0xD6409FFF}, {8, 0x8D7B4EFF}, {9, 0xE5484DFF}, {16, 0x8D7B4EFF},
        {0, 0x8D7B4EFF}, {0xFFFFFFFF, 0xD6409FFF},
    };
    for (const auto& c : kCases) EXPECT_EQ(peerColor(c.peer), c.rgba) << "peer " << c.peer;
}


// A latency of -1 means not measured; 0 would be a real reading. The role starts as none, so a row
// gets its label from other flags unless a test sets one.
SessionPeer peer(u32 id, const char* name) {
    SessionPeer p{};
    p.id = id;
    p.role = kSessionNoRole;
    p.latencyMs = -1;
    std::strcpy(p.name, name);
    return p;
}

// Copies the peer into the next slot without checking for room, so callers must stay within
// kSessionPeers.
void addPeer(SessionFacts& f, const SessionPeer& p) { f.peers[f.peerCount++] = p; }

// One peer who is both the user and the host, with a six-letter code and neither the wifi nor the
// internet flag set. Many cases copy this and change only what they are about.
SessionFacts hostAlone() {
    SessionFacts f{};
    f.mode = kSessionOfSong;
    f.role = kSessionHost;
    std::strcpy(f.code, "ABCDEF");
    SessionPeer me = peer(1, "Ann Lee");
    me.you = 1;
    me.host = 1;
    addPeer(f, me);
    return f;
}

// Each row builds facts from zero and names the state with four texts derived from it. Several
// rows leave hosting facts in place to show which condition wins.
TEST(Together, ChipAndPaneByState) {
    static const struct {
        const char* name;
        std::function<void(SessionFacts&)> make;
        u32 state;
        const char* chip;
        const char* spoken;
        const char* headline;
        const char* subline;
    } kCases[] = {
        {"nothing", [](SessionFacts&) {}, kSessionInvite, "Play Together", "Play Together", "Play Together",
         "Play and edit this song with others, each on their own device."},
        {"host alone", [](SessionFacts& f) { f = hostAlone(); }, kSessionHostingAlone, "Hosting ABC-DEF",
         "Session: hosting, code ABC-DEF, nobody joined yet", "You’re hosting", "On this Wi-Fi"},
        {"host with guests",
         [](SessionFacts& f) {
             // The count covers guests only, so two added peers give "Hosting · 2" although three
             // people are present. With a start time and both network flags set, the second line
             // names them all.
             f = hostAlone();
             f.internet = 1;
             f.wifi = 1;
             std::strcpy(f.since, "9:30");
             addPeer(f, peer(2, "Bo"));
             addPeer(f, peer(3, "Cy"));
         },
         kSessionHostingGuests, "Hosting · 2", "Session: hosting, 2 guests", "You’re hosting",
         "Since 9:30 · on the Wi-Fi and the internet"},
        {"guest, the only host is you",
         [](SessionFacts& f) {
             // The only peer marked as host is the user, yet the role says guest, so there is no
             // other host to name and the text falls back to "The host".
             f = hostAlone();
             f.role = kSessionGuest;
             addPeer(f, peer(2, "Bo"));
         },
         kSessionLive, "Live · 1", "Session: live, 1 other", "Playing with The host", "The host hosts · code ABC-DEF"},
        {"watching",
         [](SessionFacts& f) {
             // A watcher has no peer list, so the chip carries no number and the name comes from
             // hostName.
             f.mode = kSessionWatching;
             f.role = kSessionWatcher;
             std::strcpy(f.hostName, "Dee");
         },
         kSessionLive, "Watching", "Session: watching", "Watching Dee’s session", "You see the Stage as it plays."},
        {"joining",
         [](SessionFacts& f) {
             // The code being joined is read from joinCode; the session's own code is still empty.
             f.joining = 1;
             std::strcpy(f.joinCode, "XYZ123");
         },
         kSessionJoining, "Joining XYZ-123…", "Session: joining XYZ-123", "Joining XYZ-123…",
         "Waiting for the song to arrive"},
        {"reconnecting",
         [](SessionFacts& f) {
             f = hostAlone();
             // Only the state and the chip texts change; the headline and second line still
             // describe the hosting underneath.
             f.reconnecting = 1;
         },
         kSessionReconnecting, "Reconnecting…", "Session: reconnecting", "You’re hosting", "On this Wi-Fi"},
        {"ended by someone, copy kept",
         [](SessionFacts& f) {
             f = hostAlone();
             // Ending takes precedence over the hosting facts still in place. The name and the
             // kept copy are joined by a dot into one line.
             f.ended = 1;
             f.keptCopy = 1;
             std::strcpy(f.endedBy, "Bo");
         },
         kSessionEnded, "Session ended", "Session ended", "Session ended", "Bo ended the session · you kept a copy"},
        {"two people here, live elsewhere",
         [](SessionFacts& f) {
             // No session of the user's own is set, only people seen in the song. liveElsewhere
             // changes the second line into an invitation to join.
             f.people = 2;
             f.liveElsewhere = 1;
             std::strcpy(f.names[0], "Ann");
             std::strcpy(f.names[1], "Bo");
         },
         kSessionPeopleHere, "Ann and Bo are here", "Session: Ann and Bo are here, not live", "Ann and Bo are here",
         "Editing it live. Join to edit together."},
        {"one person here",
         [](SessionFacts& f) {
             f.people = 1;
             std::strcpy(f.names[0], "Ann");
         },
         kSessionPeopleHere, "Ann is here", "Session: Ann is here, not live", "Ann is here",
         "In the song, not editing it live."},
        {"own devices, guest",
         [](SessionFacts& f) {
             // The only peer is the user, which gives 0 others. Unlike the guest row above, the
             // second line leaves out the code although one is set.
             f = hostAlone();
             f.mode = kSessionOwnDevices;
             f.role = kSessionGuest;
             std::strcpy(f.hostName, "Ann’s Mac");
         },
         kSessionLive, "Live · 0", "Session: live, 0 others", "Editing live · your devices", "Ann’s Mac hosts"},
    };
    for (const auto& c : kCases) {
        // Fresh facts for each row, since some lambdas set single fields and rely on the rest
        // being zero.
        SessionFacts facts{};
        c.make(facts);
        VXSessionSummary s;
        summarizeSession(facts, s);
        EXPECT_EQ(s.state, c.state) << c.name;
        EXPECT_STREQ(s.chipText, c.chip) << c.name;
        EXPECT_STREQ(s.chipSpoken, c.spoken) << c.name;
        EXPECT_STREQ(s.headline, c.headline) << c.name;
        EXPECT_STREQ(s.subline, c.subline) << c.name;
        EXPECT_STREQ(s.paneTitle, c.state == kSessionInvite ? "Play Together" : "Session") << c.name;
    }
}

TEST(Together, HostAloneInvitesWithTheDisplayedCode) {
    SessionFacts facts = hostAlone();
    VXSessionSummary s;
    summarizeSession(facts, s);
    EXPECT_EQ(s.state, kSessionHostingAlone);
    // The user is listed as a peer row further down, but gets no avatar while alone.
    EXPECT_EQ(s.avatarCount, 0u);
    EXPECT_EQ(s.avatarOverflow, 0u);
    EXPECT_STREQ(s.code, "ABCDEF");
    EXPECT_STREQ(s.displayCode, "ABC-DEF");
    // With no join page set the link is only the path, yet it still counts as shareable.
    EXPECT_STREQ(s.link, "/j/ABC-DEF");
    EXPECT_EQ(s.linkShareable, 1u);
    EXPECT_EQ(s.watchShown, 1u);
    EXPECT_STREQ(s.watchLine, "An audience sees the Stage, without joining");
    EXPECT_EQ(s.tabShown, 0u);
    EXPECT_STREQ(s.playbackTitle, "Shared Playback");
    EXPECT_EQ(s.hostView, 1u);
    EXPECT_STREQ(s.endButton, "End Session");
    EXPECT_STREQ(s.leaveButton, "Leave");
    ASSERT_EQ(s.peerCount, 1u);
    EXPECT_STREQ(s.peers[0].name, "Ann Lee (you)");
    EXPECT_STREQ(s.peers[0].roleLabel, "Host");
    EXPECT_STREQ(s.peers[0].initials, "AL");

    // Prefixes the links of the whole process until it is emptied again a few lines down.
    setSessionJoinPage("https://example.test");
    std::strcpy(facts.watchLink, "https://example.test/w/Q1");
    facts.watchers = 3;
    summarizeSession(facts, s);
    EXPECT_STREQ(s.link, "https://example.test/j/ABC-DEF");
    // The scheme is dropped from the watch link for display and the number of watchers is added
    // after it.
    EXPECT_STREQ(s.watchLine, "example.test/w/Q1 · 3 watching");
    setSessionJoinPage("");

    // Hosting from a tab hides the watch section, even though a watch link is still set, and shows
    // the warning about closing the tab in its place.
    facts.tabHost = 1;
    std::strcpy(facts.handsTo, "Bo");
    summarizeSession(facts, s);
    EXPECT_EQ(s.watchShown, 0u);
    EXPECT_EQ(s.tabShown, 1u);
    EXPECT_STREQ(s.tabText, "Your edits and everyone’s are saved from here. Closing the tab hands the session to Bo.");
}

// Each peer varies signal, place and rights. The detail line joins the place, the link, the
// latency and any missing plugins in that order and skips what is absent. 79 ms gives three bars
// and 200 ms one.
TEST(Together, PeerRowsSignalAndDetail) {
    SessionFacts facts = hostAlone();
    SessionPeer near = peer(2, "Bo");
    near.link = kSessionLinkWifi;
    near.latencyMs = 79;
    near.canEditFlag = 1;
    near.role = 0;
    SessionPeer unknown = peer(3, "Cy");
    // Latency stays at -1, so the row shows no bars and no "ms" part although the link is known.
    // With no role set, viewOnly supplies "Can View".
    unknown.link = kSessionLinkWifi;
    std::strcpy(unknown.place, "iPad");
    unknown.missingPlugins = 2;
    unknown.viewOnly = 1;
    // In a peer row id 0 takes the colour of id 1, which differs from calling peerColor(0)
    // directly.
    SessionPeer far = peer(0, "Di");
    far.link = kSessionLinkInternet;
    far.latencyMs = 200;
    std::strcpy(far.place, "Phone");
    addPeer(facts, near);
    addPeer(facts, unknown);
    addPeer(facts, far);
    VXSessionSummary s;
    summarizeSession(facts, s);
    ASSERT_EQ(s.peerCount, 4u);
    EXPECT_EQ(s.peers[1].bars, 3u);
    EXPECT_STREQ(s.peers[1].detail, "Wi-Fi · 79 ms");
    EXPECT_STREQ(s.peers[1].roleLabel, "Can Edit");
    EXPECT_EQ(s.peers[1].canEdit, 1u);
    EXPECT_EQ(s.peers[1].canHear, 1u);
    EXPECT_EQ(s.peers[2].bars, 0u);
    EXPECT_STREQ(s.peers[2].detail, "iPad · Wi-Fi · Hears it without 2 plugins");
    EXPECT_STREQ(s.peers[2].roleLabel, "Can View");
    EXPECT_EQ(s.peers[3].bars, 1u);
    EXPECT_STREQ(s.peers[3].detail, "Phone · Internet · 200 ms");
    EXPECT_EQ(s.peers[3].colour, peerColor(1)) << "id 0 counts as 1";
    EXPECT_EQ(s.avatarCount, 3u);
    // Four people, of whom three get avatars, leave one over.
    EXPECT_EQ(s.avatarOverflow, 1u);
    EXPECT_EQ(s.avatars[0].you, 1u);
}

TEST(Together, TwentyPeersGiveSixteenRowsYouFirstThenTheHost) {
    SessionFacts facts{};
    facts.mode = kSessionOfSong;
    facts.role = kSessionGuest;
    for (u32 i = 0; i < kSessionPeers; ++i) addPeer(facts, peer(i + 1, ("P" + std::to_string(i + 1)).c_str()));
    // Index 9 is id 10 and index 5 is id 6, so the rows run 10, 6, 1, 2 and so on. The others keep
    // their order, and id 16 stays last.
    facts.peers[9].you = 1;
    facts.peers[5].host = 1;
    // The count exceeds the filled array on purpose: summarizeSession has to cap it before
    // reading.
    facts.peerCount = 20;  // more people than the facts can hold
    VXSessionSummary s;
    summarizeSession(facts, s);
    ASSERT_EQ(s.peerCount, 16u);
    EXPECT_EQ(s.peers[0].id, 10u);
    EXPECT_EQ(s.peers[1].id, 6u);
    EXPECT_EQ(s.peers[2].id, 1u);
    EXPECT_EQ(s.peers[15].id, 16u);
    EXPECT_STREQ(s.headline, "Playing with P6");
    EXPECT_EQ(s.others, 15u);
    EXPECT_EQ(s.avatarCount, 3u);
    // Counted from the sixteen rows, not from the claimed 20: 16 less 3 avatars is 13.
    EXPECT_EQ(s.avatarOverflow, 13u);
}

TEST(Together, PeopleHereAndCompactChips) {
    SessionFacts facts{};
    // One more than the four names that follow; the chip and the overflow use this total, so 5
    // less 3 avatars leaves 2.
    facts.people = 5;
    const char* names[4] = {"Ann", "Bo", "Cy", "Di"};
    for (u32 i = 0; i < 4; ++i) {
        std::strcpy(facts.names[i], names[i]);
        facts.colours[i] = i + 8;
    }
    VXSessionSummary s;
    summarizeSession(facts, s);
    EXPECT_EQ(s.state, kSessionPeopleHere);
    EXPECT_STREQ(s.chipText, "Ann and 4 others are here");
    EXPECT_EQ(s.avatarCount, 3u);
    EXPECT_EQ(s.avatarOverflow, 2u);
    // These colours are zero-based palette positions, not peer ids: slot 1 holds 9, which modulo 8
    // is position 1, the colour of peer 2.
    EXPECT_EQ(s.avatars[1].colour, peerColor(2));
    EXPECT_STREQ(s.avatars[2].initials, "C");
    EXPECT_STREQ(s.chipButton, "");

    // In compact form the text shrinks to a badge with the number of people.
    facts.compact = 1;
    summarizeSession(facts, s);
    EXPECT_STREQ(s.badge, "5");
    EXPECT_STREQ(s.chipText, "");

    // With nobody present there is no badge either, but the spoken text remains, so the icon still
    // has a name.
    SessionFacts none{};
    none.compact = 1;
    summarizeSession(none, s);
    EXPECT_STREQ(s.badge, "");
    EXPECT_STREQ(s.chipText, "") << "the invitation chip is an icon when compact";
    EXPECT_STREQ(s.chipSpoken, "Play Together");

    SessionFacts alone = hostAlone();
    alone.compact = 1;
    summarizeSession(alone, s);
    EXPECT_STREQ(s.chipText, "Hosting ABC-DEF") << "hosting alone keeps its text";
}

// Initials are the upper-cased first characters of the first two words; spaces and hyphens
// separate words, and a name without letters or digits gives "?".
TEST(Together, InitialsAndDisplayCodes) {
    static const struct {
        const char* name;
        const char* initials;
    } kInitials[] = {
        {"Ann Lee", "AL"},     {"jean-luc picard", "JL"}, {"anna", "A"},           {"", "?"},
        {"  - ", "?"},         {nullptr, "?"},           {"Émile zola", "ÉZ"},     {"李 小龙", "李小"},
        {"😀 😁", "😀"},        {"a b c", "AB"},          {" 7 up", "7U"},
    };
    for (const auto& c : kInitials) {
        // Eight bytes hold two three-byte characters and a terminator, but two four-byte emoji
        // would need nine, so the second is dropped whole and not split.
        char out[8];
        sessionInitials(c.name, out);
        EXPECT_STREQ(out, c.initials) << (c.name ? c.name : "(null)");
    }
    // Only six-character codes get a dash. Other lengths are shown as they are, cut to what the
    // buffer holds: fourteen letters become eleven plus the terminator. A null code reads as
    // empty.
    static const struct {
        const char* code;
        const char* shown;
    } kCodes[] = {
        {"ABCDEF", "ABC-DEF"}, {"ABC", "ABC"}, {"ABCDEFG", "ABCDEFG"}, {"ABCDEFGHIJKLMN", "ABCDEFGHIJK"},
        {"", ""}, {nullptr, ""},
    };
    for (const auto& c : kCodes) {
        char out[12];
        displayCode(c.code, out);
        EXPECT_STREQ(out, c.shown) << (c.code ? c.code : "(null)");
    }
}

}  // namespace
}  // namespace vx
