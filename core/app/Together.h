// Together sessions: the texts and colours the application shows when people
// play and edit a song together. The networking is the application's; it hands
// over a snapshot of the facts (SessionFacts) and summarizeSession turns them
// into everything the session chip and the Session pane show, localised, so
// every platform reads the same. Plain data, no allocation; the join-page
// address is process-wide and set by the application's thread.
#pragma once

#include "core/base/Types.h"

namespace vx {

constexpr u32 kSessionRoleCount = 5;
constexpr u32 kSessionPeers = 16;
constexpr u32 kSessionAvatars = 3;
constexpr u8 kSessionNoRole = 255;

// The localised label of session role 0-4 ("Can Edit", "Player", "Student",
// "Can View", "Custom"); "" for any other role.
const char* sessionRoleLabel(u32 role);

// The colour of peer n as RGBA (0xRRGGBBAA): one of eight, by (n - 1) mod 8, so
// peer 0 takes the eighth.
u32 peerColor(u32 n);

enum SessionMode : u8 {
    kSessionNone = 0,
    kSessionOfSong = 1,
    kSessionSharedSong = 2,  // editing a shared song live
    kSessionOwnDevices = 3,  // editing live between the person's own devices
    kSessionWatching = 4,
};

enum SessionRole : u8 {
    kSessionHost = 1,
    kSessionGuest = 2,
    kSessionWatcher = 3,
};

enum SessionLink : u8 {
    kSessionLinkUnknown = 0,
    kSessionLinkWifi = 1,
    kSessionLinkInternet = 2,
};

enum SessionState : u32 {
    kSessionInvite = 0,
    kSessionJoining = 1,
    kSessionHostingAlone = 2,
    kSessionHostingGuests = 3,
    kSessionLive = 4,  // as a guest or watcher
    kSessionPeopleHere = 5,
    kSessionReconnecting = 6,
    kSessionEnded = 7,
};

// Texts in facts are zero-terminated UTF-8 inside their arrays; one that fills
// its array is read no further.
struct SessionPeer {
    u32 id;
    u8 role;         // a role label 0-4, kSessionNoRole for none
    i32 latencyMs;   // negative: unknown
    u8 you;
    u8 host;
    u8 viewOnly;
    u8 link;         // SessionLink
    u8 flag;         // copied through
    u8 canEditFlag;
    u32 missingPlugins;  // plugins of the song this person cannot play
    char name[96];
    char place[48];      // a short text about the person's device
};

struct SessionFacts {
    u8 mode;  // SessionMode
    u8 role;  // SessionRole, 0 none
    u8 compact;
    u8 tabHost;
    u8 joining;
    u8 reconnecting;
    u8 ended;
    u8 keptCopy;
    u8 internet;
    u8 wifi;  // also open on the local Wi-Fi (with internet)
    u8 sharedPlayback;
    u8 guestsKeep;
    u8 guestsKeepShown;
    u8 canClose;
    u32 watchers;
    char joinCode[8];
    char code[8];
    char watchLink[40];
    char hostName[96];
    char endedBy[96];
    char handsTo[96];
    char since[16];
    u32 peerCount;
    SessionPeer peers[kSessionPeers];
    u32 people;  // people in the song while no session is live
    u8 liveElsewhere;
    char names[4][96];
    u32 colours[4];
};

struct SessionAvatar {
    u32 id;
    u32 colour;
    u32 you;
    char initials[8];
};

struct SessionPeerRow {
    u32 id;
    u32 colour;
    u32 you;
    u32 host;
    u32 link;
    i32 latencyMs;
    u32 bars;  // signal bars 0-4
    u32 flag;
    u32 canHear;
    u32 canEdit;
    u32 viewOnly;
    char initials[8];
    char name[96];
    char roleLabel[48];
    char detail[96];
    u32 missingPlugins;
};

struct VXSessionSummary {
    u32 state;  // SessionState
    u32 mode;
    u32 hosting;
    u32 compact;
    u32 others;  // peers that are not you, while live

    u32 avatarCount;
    u32 avatarOverflow;
    SessionAvatar avatars[kSessionAvatars];
    char chipText[96];
    char chipButton[24];
    char badge[8];
    char chipSpoken[128];

    char paneTitle[64];
    char headline[96];
    char subline[160];

    char code[8];
    char displayCode[12];
    char link[48];
    u32 linkShareable;

    u32 watchShown;
    u32 watchers;
    char watchLink[48];
    char watchLine[96];

    u32 tabShown;
    char tabTitle[64];
    char tabText[192];

    u32 peerCount;
    SessionPeerRow peers[kSessionPeers];

    i32 sharedPlayback;  // -1 until the playback section is filled
    u32 guestsKeep;
    char playbackTitle[48];
    char playbackText[96];
    char keepText[96];
    u32 playbackShown;
    u32 hostView;
    u32 guestView;
    u32 guestsKeepNote;

    char endButton[32];
    char leaveButton[32];

    u32 showsInvitation;
    u32 liveElsewhere;
};

// The address of the join page that invite links point to ("" until set; the
// link is then "/j/" and the code). Longer than 40 bytes is refused.
void setSessionJoinPage(const char* address);

// Recomputes the whole summary from the facts.
void summarizeSession(const SessionFacts& facts, VXSessionSummary& summary);

// Up to two initials: the first character of each word (words separated by
// spaces or "-"), ASCII letters upper-cased, others copied whole; at most 7
// bytes; "?" when there is none. Null reads as empty.
void sessionInitials(const char* name, char (&out)[8]);

// A code of exactly 6 characters as "ABC-DEF"; any other as it is, at most 11
// bytes. Null reads as empty.
void displayCode(const char* code, char (&out)[12]);

}  // namespace vx
