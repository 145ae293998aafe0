/*
 * Turns one snapshot of session facts into the texts, colours, counts and flags that a session
 * chip and pane display. summarizeSession clears the summary, works out a SessionView of shared
 * values, and then lets small helpers fill one section each. The order matters: peer rows give the
 * count of others that the chip reads, and the chip sets the state that the compact form and the
 * pane lines read. Between calls only the label slots and the join page persist, and neither is
 * guarded by a lock here.
 */
#include "core/app/Together.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/l10n/L10n.h"

namespace vx {

namespace {

// Indexed by role number, so the order is fixed. fillPeerRow also asks for entry 3 directly, for a
// view-only peer without a role.
L10nSlot gRoleLabels[kSessionRoleCount] = {
    l10nSlot("Can Edit"), l10nSlot("Player"), l10nSlot("Student"), l10nSlot("Can View"), l10nSlot("Custom"),
};

// The length is tied to the arithmetic elsewhere: peerColor takes the number mod 8, and the
// people's colours are masked with 7.
constexpr u32 kPeerColors[8] = {
    0xE5484DFF, 0x3E8EF7FF, 0x30A46CFF, 0xF5A524FF, 0xAB4ACAFF, 0x12A594FF, 0xD6409FFF, 0x8D7B4EFF,
};

// Plural texts carry the context of where they are shown.
constexpr const char* kSpoken = "the session chip, read aloud";
// The context goes into the lookup key. "{names} is here" is looked up with this context for the
// chip and with the pane's for the headline, so the two can be translated differently.
constexpr const char* kChip = "the title bar’s session chip";
constexpr const char* kPane = "the Session pane";
constexpr const char* kNames = "people’s names";

// The texts of the chip and the pane, looked up once per localisation generation.
L10nSlot tHost = l10nSlot("The host");
L10nSlot tHostRole = l10nSlot("Host");
L10nSlot tWifiAndInternet = l10nSlot("on the Wi-Fi and the internet");
L10nSlot tInternet = l10nSlot("on the internet");
L10nSlot tWifi = l10nSlot("on this Wi-Fi");
// The capitalised forms stand alone as a subline, while the three above follow "Since {when} · "
// in mid-sentence.
L10nSlot tWifiAndInternetCap = l10nSlot("On the Wi-Fi and the internet");
L10nSlot tInternetCap = l10nSlot("On the internet");
L10nSlot tWifiCap = l10nSlot("On this Wi-Fi");
L10nSlot tYou = l10nSlot("{name} (you)");
L10nSlot tLinkWifi = l10nSlot("Wi-Fi");
L10nSlot tLinkInternet = l10nSlot("Internet");
L10nSlot tStatusMs = l10nSlot("{link} · {ms} ms");
L10nSlot tSessionEnded = l10nSlot("Session ended");
// Serves as the pane's headline as well as the chip's text, so a change of wording shows in both
// places.
L10nSlot tJoiningChip = l10nSlot("Joining {code}…");
L10nSlot tJoiningSpoken = l10nSlot("Session: joining {code}");
L10nSlot tReconnecting = l10nSlot("Reconnecting…");
L10nSlot tReconnectingSpoken = l10nSlot("Session: reconnecting");
L10nSlot tHostingCount = l10nSlot("Hosting · {n}");
L10nSlot tHostingCode = l10nSlot("Hosting {code}");
L10nSlot tHostingCodeSpoken = l10nSlot("Session: hosting, code {code}, nobody joined yet");
L10nSlot tHosting = l10nSlot("Hosting");
L10nSlot tHostingSpoken = l10nSlot("Session: hosting, nobody joined yet");
L10nSlot tWatching = l10nSlot("Watching");
L10nSlot tWatchingSpoken = l10nSlot("Session: watching");
L10nSlot tLiveCount = l10nSlot("Live · {n}");
L10nSlot tJoin = l10nSlot("Join");
L10nSlot tPlayTogether = l10nSlot("Play Together");
L10nSlot tSomeone = l10nSlot("Someone");
L10nSlot tTwoNames = l10nSlot("{first} and {second}");
L10nSlot tSession = l10nSlot("Session");
L10nSlot tInviteLine = l10nSlot("Play and edit this song with others, each on their own device.");
L10nSlot tWaitingForSong = l10nSlot("Waiting for the song to arrive");
L10nSlot tEditingItLive = l10nSlot("Editing it live. Join to edit together.");
L10nSlot tNotLive = l10nSlot("In the song, not editing it live.");
L10nSlot tEndedKept = l10nSlot("{person} ended the session · you kept a copy");
L10nSlot tEndedBy = l10nSlot("{person} ended the session");
L10nSlot tOverKept = l10nSlot("The session is over. You kept a copy.");
L10nSlot tOver = l10nSlot("The session is over.");
L10nSlot tWatchingHost = l10nSlot("Watching {host}’s session");
L10nSlot tSeeTheStage = l10nSlot("You see the Stage as it plays.");
L10nSlot tYoureHosting = l10nSlot("You’re hosting");
// A guest of a shared song sees this as the headline; the host sees it as the subline, under
// "You’re hosting".
L10nSlot tSharedSong = l10nSlot("Editing live · a shared song");
L10nSlot tHostHosts = l10nSlot("{host} hosts");
L10nSlot tOwnDevices = l10nSlot("Editing live · your devices");
L10nSlot tThisDeviceHosts = l10nSlot("This device hosts");
L10nSlot tSince = l10nSlot("Since {when} · {where}");
L10nSlot tPlayingWith = l10nSlot("Playing with {host}");
L10nSlot tHostHostsCode = l10nSlot("{host} hosts · code {code}");
L10nSlot tWatchCount = l10nSlot("{link} · {n} watching");
L10nSlot tNobodyWatching = l10nSlot("{link} · nobody watching");
L10nSlot tAudience = l10nSlot("An audience sees the Stage, without joining");
L10nSlot tTabTitle = l10nSlot("You’re hosting: keep this tab open");
L10nSlot tTabHandsTo =
    l10nSlot("Your edits and everyone’s are saved from here. Closing the tab hands the session to {person}.");
L10nSlot tTabHandsOn = l10nSlot("Your edits and everyone’s are saved from here. Closing the tab hands the session on.");
L10nSlot tSharedPlayback = l10nSlot("Shared Playback");
L10nSlot tSharedPlaybackText = l10nSlot("Play and stop for everyone, in time");
L10nSlot tHearHost = l10nSlot("Hear {host}’s Playback");
L10nSlot tHostMovesYours = l10nSlot("{host}’s play and stop move yours");
L10nSlot tGuestsKeep = l10nSlot("{host} lets guests keep a copy when it ends");
L10nSlot tStopEditing = l10nSlot("Stop Editing Together");
L10nSlot tEndSession = l10nSlot("End Session");
L10nSlot tClose = l10nSlot("Close");
L10nSlot tLeave = l10nSlot("Leave");

// Room for 40 bytes and the terminator. Static storage starts zeroed, so it reads as an empty
// string before the first call of setSessionJoinPage.
char gJoinPage[41];

// A fact's text, terminated even when it fills its array.
template <u32 N>
struct Text {
    char s[N + 1];
    explicit Text(const char (&field)[N]) {
        // Copies the whole array, including any bytes after the terminator; readers stop at the
        // first zero. A temporary Text dies at the end of its statement, so its s must not be kept
        // in a pointer beyond that.
        std::memcpy(s, field, N);
        s[N] = '\0';
    }
    bool empty() const { return s[0] == '\0'; }
};

// The capacity is deduced from the destination array, so it can't disagree with the real size. It
// needs a true array: a pointer won't compile.
template <u32 N>
void put(char (&out)[N], L10nSlot& message, std::initializer_list<L10nArg> args = {}) {
    l10nFormatTo(out, N, message.get(), args.begin(), static_cast<u32>(args.size()));
}

template <u32 N>
void putPlural(char (&out)[N], const char* context, const char* singular, const char* plural, i64 n,
               std::initializer_list<L10nArg> args) {
    // Unlike the slots, plural texts are looked up on each call, because the form depends on n.
    // The number is not inserted by itself: a message that shows {n} needs it among the args too.
    const char* message = l10nLookupPlural(l10nKeyOf(singular, context), singular, plural, n);
    l10nFormatTo(out, N, message, args.begin(), static_cast<u32>(args.size()));
}

template <u32 N>
void copy(char (&out)[N], const char* text) {
    l10nCopy(out, N, text, true);
}

// Zero bars means unknown, not bad: a known latency gives at least one bar. The limits are
// exclusive, so 29 ms gives 4 bars, 30 ms gives 3, 80 ms gives 2 and 160 ms gives 1.
u32 signalBars(const SessionPeer& peer) {
    if (peer.link == kSessionLinkUnknown || peer.latencyMs < 0) return 0;
    if (peer.latencyMs < 30) return 4;
    if (peer.latencyMs < 80) return 3;
    if (peer.latencyMs < 160) return 2;
    return 1;
}

// Expects a zeroed row, which the memset in summarizeSession provides. Fields skipped here, such
// as the link and bars of your own row or the label of a peer without a role, keep that zero.
void fillPeerRow(const SessionPeer& peer, bool watching, bool thisHosts, SessionPeerRow& row) {
    const Text name(peer.name);
    row.id = peer.id;
    // Id 0 takes the first colour here, whereas peerColor(0) alone would give the eighth.
    row.colour = peerColor(peer.id == 0 ? 1 : peer.id);
    row.you = peer.you;
    row.host = peer.host;
    row.viewOnly = peer.viewOnly;
    row.flag = peer.flag;
    // Link quality and the per-person controls make sense only for somebody else, so your own row
    // leaves them at zero.
    if (!peer.you) {
        row.link = peer.link;
        row.latencyMs = peer.latencyMs;
        row.bars = signalBars(peer);
        row.canHear = !watching;
        // Only the hosting device may offer this, and not for a peer marked as host.
        row.canEdit = !peer.host && thisHosts && peer.canEditFlag;
    }
    sessionInitials(name.s, row.initials);
    if (peer.you) put(row.name, tYou, {l10nArgText("name", name.s)});
    else copy(row.name, name.s);
    // Being host outranks a role, and a role outranks view-only. kSessionNoRole is 255, so it
    // fails the range test and falls through to the view-only check.
    if (peer.host) copy(row.roleLabel, tHostRole.get());
    else if (peer.role < kSessionRoleCount) copy(row.roleLabel, sessionRoleLabel(peer.role));
    else if (peer.viewOnly) copy(row.roleLabel, sessionRoleLabel(3));

    char status[48] = "";
    // A link with a known latency reads like "Wi-Fi · 24 ms", and one with negative latency just
    // "Wi-Fi". A known link other than Wi-Fi is worded as the internet.
    if (!peer.you && peer.link != kSessionLinkUnknown) {
        const char* link = peer.link == kSessionLinkWifi ? tLinkWifi.get() : tLinkInternet.get();
        if (peer.latencyMs >= 0)
            put(status, tStatusMs, {l10nArgText("link", link), l10nArgSigned("ms", peer.latencyMs)});
        else copy(status, link);
    }
    const Text place(peer.place);
    // Large enough for the longest parts: 48 bytes of place, 4 of separator and 47 of status make
    // 99, and another separator with 95 bytes of plugin text makes 198. The shortening to the
    // row's 96 bytes is left to the copy at the end.
    char detail[256] = "";
    // The separator appears only between two non-empty parts: place "Tablet" and status "Wi-Fi"
    // give "Tablet · Wi-Fi", and either one alone stands without a dot.
    std::snprintf(detail, sizeof detail, "%s%s%s", place.s, !place.empty() && status[0] ? " · " : "", status);
    if (peer.missingPlugins > 0) {
        char missing[96];
        putPlural(missing, kPane, "Hears it without {n} plugin", "Hears it without {n} plugins", peer.missingPlugins,
                  {l10nArgUnsigned("n", peer.missingPlugins)});
        const size_t used = std::strlen(detail);
        std::snprintf(detail + used, sizeof detail - used, " · %s", missing);
    }
    copy(row.detail, detail);
    row.missingPlugins = peer.missingPlugins;
}

}  // namespace

const char* sessionRoleLabel(u32 role) {
    // The check must precede the indexing, since callers may pass any number; kSessionNoRole ends
    // here too.
    if (role >= kSessionRoleCount) return "";
    return gRoleLabels[role].get();
}

// Peer numbers count from 1 and the colours repeat every eight, so peers 1 and 9 share the first
// one.
u32 peerColor(u32 n) {
    // Unsigned wrap-around makes peer 0 the last colour, as (0 - 1) mod 8 = 7.
    return kPeerColors[(n - 1) % 8];
}

void setSessionJoinPage(const char* address) {
    const size_t length = address ? std::strlen(address) : 0;
    // An address of 41 bytes or more is dropped whole and the previous one stays in force. Null
    // has length 0 and so clears the page.
    if (length >= sizeof gJoinPage) return;
    // The empty string stands in for null because memcpy must not be given a null pointer, even
    // for zero bytes.
    std::memcpy(gJoinPage, address ? address : "", length);
    gJoinPage[length] = '\0';
}

// Walks the bytes once, taking a character only where a word starts, and stops after two.
// "anna-lena berg" gives "AL", and the third word is never reached. Comparing single bytes with
// space and "-" works in UTF-8, where every byte of a multi-byte character is 0x80 or above.
void sessionInitials(const char* name, char (&out)[8]) {
    u32 length = 0;
    u32 initials = 0;
    bool wordStart = true;
    for (const char* p = name ? name : ""; *p && initials < 2; ++p) {
        const char c = *p;
        if (c == ' ' || c == '-') {
            wordStart = true;
            continue;
        }
        if (!wordStart) continue;
        wordStart = false;
        const u8 lead = static_cast<u8>(c);
        // The lead byte tells how long a UTF-8 character claims to be. A stray continuation byte
        // is treated as the start of two bytes, and the loop below corrects the claim if the next
        // byte doesn't fit.
        u32 bytes = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        // Lowering bytes also ends this loop. The string's terminator isn't a continuation byte,
        // so a character cut off at the end never leads to a read past it.
        for (u32 i = 1; i < bytes; ++i)
            if ((static_cast<u8>(p[i]) & 0xC0) != 0x80) bytes = i;  // a broken character: keep what is whole
        // One byte of the eight is kept for the terminator. Two 4-byte characters would need 8, so
        // the second is left out whole instead of being split.
        if (length + bytes > 7) break;
        if (bytes == 1) out[length++] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        else for (u32 i = 0; i < bytes; ++i) out[length++] = p[i];
        ++initials;
        // The loop's own ++p covers the last byte, so only the others are skipped here.
        p += bytes - 1;
    }
    if (length == 0) out[length++] = '?';
    out[length] = '\0';
}

void displayCode(const char* code, char (&out)[12]) {
    const char* text = code ? code : "";
    // The length is counted in bytes. Six become seven with the dash, as "ABCDEF" turns into
    // "ABC-DEF"; snprintf cuts anything else to 11 bytes and terminates it.
    if (std::strlen(text) == 6) std::snprintf(out, sizeof out, "%.3s-%.3s", text, text + 3);
    else std::snprintf(out, sizeof out, "%s", text);
}

namespace {

// What every part of the summary reads from the facts, worked out once.
struct SessionView {
    // False once the session has ended, even if mode and role are still set.
    bool live;
    // This and hosting come from the role or mode alone and can be true while nothing is live, so
    // test live as well where that matters.
    bool watching;
    bool hosting;
    // Already limited to the size of the peers array, so loops use this and not the count in the
    // facts.
    u32 peerCount;
    char host[96];
    // Both place texts point at localised strings that the view doesn't own; the view lasts for
    // one summarizeSession call.
    const char* where;
    const char* whereCap;
    // In display form, with the dash, as is joinCode. Empty means there is no code to show.
    char code[12];
    char joinCode[12];
    char names[192];
};

// The host's name: the facts', else the last peer marked host unless that is you.
void hostNameOf(const SessionFacts& facts, u32 peerCount, char (&host)[96]) {
    const Text hostName(facts.hostName);
    if (!hostName.empty()) copy(host, hostName.s);
    else {
        // The loop runs to the end so that a later mark replaces an earlier one. If the last
        // marked peer is you, earlier ones aren't tried and the text becomes "The host".
        const SessionPeer* last = nullptr;
        for (u32 i = 0; i < peerCount; ++i)
            if (facts.peers[i].host) last = &facts.peers[i];
        if (last && !last->you) copy(host, Text(last->name).s);
        else copy(host, tHost.get());
    }
}

// Peer rows: you first, then the host, then the others, in facts order; then
// the avatars of the chip.
void fillPeersAndAvatars(const SessionFacts& facts, const SessionView& v, VXSessionSummary& s) {
    // One pass per group keeps the facts' order inside each group without sorting: Ann, Ben
    // (host), you becomes you, Ben, Ann. s.peerCount starts at zero and doubles as the index of
    // the next free row.
    for (u32 group = 0; group < 3; ++group)
        for (u32 i = 0; i < v.peerCount && s.peerCount < kSessionPeers; ++i) {
            const SessionPeer& peer = facts.peers[i];
            // Being you is tested first, so when you are the host your row still lands in the
            // first group, and only once.
            const u32 of = peer.you ? 0 : peer.host ? 1 : 2;
            if (of == group) fillPeerRow(peer, v.watching, v.hosting, s.peers[s.peerCount++]);
        }
    for (u32 i = 0; i < v.peerCount; ++i) s.others += facts.peers[i].you ? 0 : 1;

    u32 candidates = s.peerCount;
    // Between a person's own devices the peers are one person, so one avatar is enough. It is the
    // first row, which is yours when the facts mark you.
    if (facts.mode == kSessionOwnDevices && candidates > 1) candidates = 1;
    // A host without company shows no avatar at all.
    if (v.hosting && s.others == 0) candidates = 0;
    for (u32 i = 0; i < candidates; ++i) {
        // Five candidates give three avatars and an overflow of 2.
        if (i >= kSessionAvatars) {
            ++s.avatarOverflow;
            continue;
        }
        // Taken from the finished row, so a person has the same colour and initials in the chip as
        // in the pane.
        SessionAvatar& a = s.avatars[s.avatarCount++];
        a.id = s.peers[i].id;
        a.colour = s.peers[i].colour;
        a.you = s.peers[i].you;
        std::memcpy(a.initials, s.peers[i].initials, sizeof a.initials);
    }
}

// The names of the people in the song while nothing is live.
void peopleNames(const SessionFacts& facts, char (&names)[192]) {
    // Three or more people are shortened to the first name and a count, and the plural follows
    // that count: 3 people read "Ann and 2 others". At most two names are read, however large
    // people is.
    const Text first(facts.names[0]);
    if (facts.people == 0) copy(names, tSomeone.get());
    else if (facts.people == 1) copy(names, first.s);
    else if (facts.people == 2)
        put(names, tTwoNames, {l10nArgText("first", first.s), l10nArgText("second", Text(facts.names[1]).s)});
    else
        putPlural(names, kNames, "{first} and {n} other", "{first} and {n} others", facts.people - 1,
                  {l10nArgText("first", first.s), l10nArgUnsigned("n", facts.people - 1)});
}

// The chip while hosting others' devices: the guests, or the code to give.
void hostingChip(const SessionView& v, VXSessionSummary& s, u32* count) {
    // Needs s.others, which fillPeersAndAvatars has counted by now. In the other branch the count
    // stays zero, so a compact chip keeps its text with the code.
    if (s.others > 0) {
        s.state = kSessionHostingGuests;
        *count = s.others;
        put(s.chipText, tHostingCount, {l10nArgUnsigned("n", s.others)});
        putPlural(s.chipSpoken, kSpoken, "Session: hosting, {n} guest", "Session: hosting, {n} guests", s.others,
                  {l10nArgUnsigned("n", s.others)});
    } else {
        s.state = kSessionHostingAlone;
        if (v.code[0]) {
            put(s.chipText, tHostingCode, {l10nArgText("code", v.code)});
            put(s.chipSpoken, tHostingCodeSpoken, {l10nArgText("code", v.code)});
        } else {
            put(s.chipText, tHosting);
            put(s.chipSpoken, tHostingSpoken);
        }
    }
}

// The chip while live as a guest or a watcher.
void liveChip(const SessionView& v, VXSessionSummary& s, u32* count) {
    // A watcher leaves the count at zero, so the compact form gets no badge.
    s.state = kSessionLive;
    if (v.watching) {
        put(s.chipText, tWatching);
        put(s.chipSpoken, tWatchingSpoken);
    } else {
        *count = s.others;
        put(s.chipText, tLiveCount, {l10nArgUnsigned("n", s.others)});
        putPlural(s.chipSpoken, kSpoken, "Session: live, {n} other", "Session: live, {n} others", s.others,
                  {l10nArgUnsigned("n", s.others)});
    }
}

// The chip while people are in the song and nothing is live, with their avatars.
void peopleHereChip(const SessionFacts& facts, const SessionView& v, VXSessionSummary& s, u32* count) {
    s.state = kSessionPeopleHere;
    *count = facts.people;
    // The text prints names, but the plural form is picked by the number of people: one "is here",
    // two or more "are here".
    putPlural(s.chipText, kChip, "{names} is here", "{names} are here", facts.people, {l10nArgText("names", v.names)});
    putPlural(s.chipSpoken, kSpoken, "Session: {names} is here, not live", "Session: {names} are here, not live",
              facts.people, {l10nArgText("names", v.names)});
    if (facts.liveElsewhere) put(s.chipButton, tJoin);
    // At most three, which also keeps the index inside the four names and colours of the facts.
    const u32 shown = facts.people < kSessionAvatars ? facts.people : kSessionAvatars;
    for (u32 i = 0; i < shown; ++i) {
        // The avatars are still empty at this point, because peers are filled only while live and
        // this chip appears only when nothing is.
        SessionAvatar& a = s.avatars[s.avatarCount++];
        // The mask brings any value into 0-7, and the 1 added matches peerColor's counting from 1:
        // 0 picks the first colour, 9 the second.
        a.colour = peerColor((facts.colours[i] & 7) + 1);
        sessionInitials(Text(facts.names[i]).s, a.initials);
    }
    // With 5 people, 3 are shown and 2 overflow.
    s.avatarOverflow = facts.people - shown;
}

// The chip's state and texts; gives the number a compact chip shows.
u32 sessionChip(const SessionFacts& facts, const SessionView& v, VXSessionSummary& s) {
    // The tests below are in order of priority. Ended beats everything, joining shows only until
    // the session is live, and reconnecting comes before hosting, so a host sees it too. Hosting
    // among your own devices falls through to the plain live chip.
    u32 count = 0;
    if (facts.ended) {
        s.state = kSessionEnded;
        put(s.chipText, tSessionEnded);
        put(s.chipSpoken, tSessionEnded);
    } else if (facts.joining && !v.live) {
        s.state = kSessionJoining;
        put(s.chipText, tJoiningChip, {l10nArgText("code", v.joinCode)});
        put(s.chipSpoken, tJoiningSpoken, {l10nArgText("code", v.joinCode)});
    } else if (v.live && facts.reconnecting) {
        s.state = kSessionReconnecting;
        put(s.chipText, tReconnecting);
        put(s.chipSpoken, tReconnectingSpoken);
    } else if (v.live && v.hosting && facts.mode != kSessionOwnDevices) {
        hostingChip(v, s, &count);
    } else if (v.live) {
        liveChip(v, s, &count);
    } else if (facts.people > 0) {
        peopleHereChip(facts, v, s, &count);
    } else {
        s.state = kSessionInvite;
        put(s.chipText, tPlayTogether);
        put(s.chipSpoken, tPlayTogether);
    }
    return count;
}

// A compact chip shows a count as a badge, and no text where a badge or the
// invitation says enough.
void compactChip(u32 count, VXSessionSummary& s) {
    // Joining, reconnecting, ended and hosting alone are in neither group and keep their text. The
    // spoken text is never touched, so it still tells what the badge or an empty chip leaves out.
    const bool counted = s.state == kSessionHostingGuests || s.state == kSessionLive || s.state == kSessionPeopleHere;
    if (counted && count > 0) {
        // Seven digits fill the badge; nobody hosts ten million people.
        std::snprintf(s.badge, sizeof s.badge, "%u", count > 9999999u ? 9999999u : count);
        s.chipText[0] = '\0';
    } else if (counted || s.state == kSessionInvite) {
        s.chipText[0] = '\0';
    }
}

// The pane's headline and subline while live: who hosts, and where.
void livePaneLines(const SessionFacts& facts, const SessionView& v, VXSessionSummary& s) {
    const L10nArg hostArg = l10nArgText("host", v.host);
    // Tested before the mode, because a watcher is recognised by role or by mode and gets the same
    // lines either way.
    if (v.watching) {
        put(s.headline, tWatchingHost, {hostArg});
        put(s.subline, tSeeTheStage);
    } else if (facts.mode == kSessionSharedSong) {
        put(s.headline, v.hosting ? tYoureHosting : tSharedSong);
        if (v.hosting) put(s.subline, tSharedSong);
        else put(s.subline, tHostHosts, {hostArg});
    } else if (facts.mode == kSessionOwnDevices) {
        put(s.headline, tOwnDevices);
        if (v.hosting) put(s.subline, tThisDeviceHosts);
        else put(s.subline, tHostHosts, {hostArg});
    } else if (v.hosting) {
        put(s.headline, tYoureHosting);
        const Text since(facts.since);
        // With a start time the line reads like "Since 14:05 · on this Wi-Fi"; without one the
        // place begins the line and takes its capitalised form.
        if (!since.empty()) put(s.subline, tSince, {l10nArgText("when", since.s), l10nArgText("where", v.where)});
        else copy(s.subline, v.whereCap);
    } else {
        put(s.headline, tPlayingWith, {hostArg});
        // The code is shown to a guest only when there is one, so the line never ends in a bare
        // "code".
        if (v.code[0]) put(s.subline, tHostHostsCode, {hostArg, l10nArgText("code", v.code)});
        else put(s.subline, tHostHosts, {hostArg});
    }
}

// The pane's headline and subline.
void paneLines(const SessionFacts& facts, const SessionView& v, VXSessionSummary& s) {
    // Depends on the state sessionChip has just set, so it must run after it. The default case
    // covers both hosting states, live and reconnecting; a reconnecting session therefore keeps
    // its usual headline while the chip reports the trouble.
    switch (s.state) {
        case kSessionInvite:
            put(s.headline, tPlayTogether);
            put(s.subline, tInviteLine);
            s.showsInvitation = 1;
            break;
        case kSessionJoining:
            put(s.headline, tJoiningChip, {l10nArgText("code", v.joinCode)});
            put(s.subline, tWaitingForSong);
            break;
        case kSessionPeopleHere:
            putPlural(s.headline, kPane, "{names} is here", "{names} are here", facts.people,
                      {l10nArgText("names", v.names)});
            put(s.subline, facts.liveElsewhere ? tEditingItLive : tNotLive);
            s.liveElsewhere = facts.liveElsewhere;
            break;
        case kSessionEnded: {
            put(s.headline, tSessionEnded);
            const Text endedBy(facts.endedBy);
            if (!endedBy.empty())
                put(s.subline, facts.keptCopy ? tEndedKept : tEndedBy, {l10nArgText("person", endedBy.s)});
            else put(s.subline, facts.keptCopy ? tOverKept : tOver);
            // After an ended session the invitation is offered again, as in the plain invite
            // state.
            s.showsInvitation = 1;
            break;
        }
        default:
            livePaneLines(facts, v, s);
            break;
    }
}

// The invitation: the code and the link that joins with it.
void invitation(const SessionFacts& facts, const SessionView& v, VXSessionSummary& s) {
    copy(s.code, Text(facts.code).s);
    // A plain copy of the whole array, which requires both to keep the same size of 12.
    std::memcpy(s.displayCode, v.code, sizeof s.displayCode);
    // A link cut short would join nobody: a join page too long for the code leaves no link to share.
    const int length = std::snprintf(s.link, sizeof s.link, "%s/j/%s", gJoinPage, v.code);
    const bool whole = length >= 0 && u32(length) < sizeof s.link;
    if (!whole) s.link[0] = '\0';
    // Guests receive the link text as well, but only a host has it marked as shareable.
    s.linkShareable = v.hosting && whole;
}

// The host's line about the audience watching the Stage.
void watchLine(const SessionFacts& facts, VXSessionSummary& s) {
    s.watchShown = 1;
    s.watchers = facts.watchers;
    const Text watchLink(facts.watchLink);
    copy(s.watchLink, watchLink.s);
    if (!watchLink.empty()) {
        // The displayed form drops everything up to and including "://", while s.watchLink keeps
        // the full link. Without that mark the whole text is shown.
        const char* shown = std::strstr(watchLink.s, "://");
        shown = shown ? shown + 3 : watchLink.s;
        if (facts.watchers > 0)
            put(s.watchLine, tWatchCount, {l10nArgText("link", shown), l10nArgUnsigned("n", facts.watchers)});
        else put(s.watchLine, tNobodyWatching, {l10nArgText("link", shown)});
    } else {
        put(s.watchLine, tAudience);
    }
}

// A host in a browser tab is asked to keep it open, and told who takes over.
void tabHostNote(const SessionFacts& facts, VXSessionSummary& s) {
    s.tabShown = 1;
    put(s.tabTitle, tTabTitle);
    const Text handsTo(facts.handsTo);
    // Without a known successor a sentence with no name is used, so no gap appears where the
    // person would stand.
    if (!handsTo.empty()) put(s.tabText, tTabHandsTo, {l10nArgText("person", handsTo.s)});
    else put(s.tabText, tTabHandsOn);
}

// Shared playback, and whether guests keep a copy, for those who play along.
void sharedPlayback(const SessionFacts& facts, const SessionView& v, VXSessionSummary& s) {
    const bool hosting = v.hosting;
    const L10nArg hostArg = l10nArgText("host", v.host);
    // Replaces the -1 that marked this section as unfilled.
    s.sharedPlayback = facts.sharedPlayback;
    // A host, or anyone among their own devices, gets the wording for everyone; a guest is told
    // whose playback will move theirs.
    if (hosting || facts.mode == kSessionOwnDevices) {
        put(s.playbackTitle, tSharedPlayback);
        put(s.playbackText, tSharedPlaybackText);
    } else {
        put(s.playbackTitle, tHearHost, {hostArg});
        put(s.playbackText, tHostMovesYours, {hostArg});
    }
    // The host receives the setting as a value, the others as a sentence, and only when copies are
    // allowed.
    if (facts.mode == kSessionOfSong && hosting) s.guestsKeep = facts.guestsKeep;
    if (facts.mode == kSessionOfSong && !hosting && facts.guestsKeep) put(s.keepText, tGuestsKeep, {hostArg});
    s.playbackShown = 1;
    s.hostView = hosting;
    s.guestView = !hosting;
    // Stricter than keepText: the facts must also ask for the note, and the role must be exactly
    // guest.
    s.guestsKeepNote =
        facts.guestsKeepShown && facts.guestsKeep && facts.mode == kSessionOfSong && facts.role == kSessionGuest;
}

// The buttons that end or leave the session.
void endButtons(const SessionFacts& facts, VXSessionSummary& s) {
    // Both labels are filled whatever the role and even when nothing is live, so a filled label
    // doesn't mean that a button applies.
    if (facts.mode == kSessionOwnDevices) {
        put(s.endButton, tStopEditing);
        put(s.leaveButton, tStopEditing);
    } else {
        put(s.endButton, tEndSession);
        put(s.leaveButton, facts.canClose ? tClose : tLeave);
    }
}

}  // namespace

void summarizeSession(const SessionFacts& facts, VXSessionSummary& s) {
    // The helpers depend on this: they count up from zero and set only the flags that apply, so
    // leftovers from an earlier summary would otherwise show through.
    std::memset(&s, 0, sizeof s);
    s.sharedPlayback = -1;
    s.mode = facts.mode;
    s.hosting = facts.role == kSessionHost;
    s.compact = facts.compact;

    SessionView v;
    v.live = facts.mode != kSessionNone && facts.role != 0 && !facts.ended;
    v.watching = facts.role == kSessionWatcher || facts.mode == kSessionWatching;
    v.hosting = facts.role == kSessionHost;
    // A larger count in the facts is cut to 16, the size of the peers array, before anything
    // indexes it.
    v.peerCount = facts.peerCount < kSessionPeers ? facts.peerCount : kSessionPeers;
    hostNameOf(facts, v.peerCount, v.host);
    // Without internet the text names the Wi-Fi, whether or not the wifi flag is set.
    v.where = facts.internet ? (facts.wifi ? tWifiAndInternet.get() : tInternet.get()) : tWifi.get();
    v.whereCap = facts.internet ? (facts.wifi ? tWifiAndInternetCap.get() : tInternetCap.get()) : tWifiCap.get();
    displayCode(Text(facts.code).s, v.code);
    displayCode(Text(facts.joinCode).s, v.joinCode);

    // Must come before sessionChip, which reads s.others to choose between the hosting states and
    // to word the counts.
    if (v.live) fillPeersAndAvatars(facts, v, s);
    peopleNames(facts, v.names);
    const u32 count = sessionChip(facts, v, s);
    if (s.state == kSessionInvite) put(s.paneTitle, tPlayTogether);
    else put(s.paneTitle, tSession);
    // Comes after the chip is complete, since it removes text. The pane reads the state and not
    // the chip's text, so it is unaffected.
    if (facts.compact) compactChip(count, s);
    paneLines(facts, v, s);

    // Guests get the code and link too; watchers don't, nor does a session without a code.
    if (v.live && !v.watching && v.code[0]) invitation(facts, v, s);
    // A host in a browser tab gets the note on the next line in place of the audience line.
    if (v.live && v.hosting && facts.mode == kSessionOfSong && !facts.tabHost) watchLine(facts, s);
    if (v.live && v.hosting && facts.tabHost) tabHostNote(facts, s);
    if (v.live && !v.watching) sharedPlayback(facts, v, s);
    else if (v.live && v.watching) s.guestView = 1;
    endButtons(facts, s);
}

}  // namespace vx
