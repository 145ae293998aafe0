// The command table: every command of the application, on its six platforms.
//
// A constant table of 321 rows (CommandTable.cpp) and the lookups over it. A
// row says which engine action a command triggers (if any), its English title,
// where it sits on each platform with which shortcut, and the words a person
// might use for it; the assistant's command finder ranks those words. Rows are
// read through a working copy in which the commands of a hidden feature (the
// feature of their first help topic) read state 2, "present but not offered",
// on every platform that offers them. The copy and the translated titles are
// kept process-wide, built on first use without locks: call these from the
// application's thread only.
#pragma once

#include "core/base/Types.h"

namespace vx {

constexpr u32 kCommandCount = 321;
constexpr u32 kCommandPlatformCount = 6;
constexpr u32 kCommandActionCount = 86;

enum CommandKind : u8 {
    kCommandEngineAction = 0,  // every row with an action code
    kCommandApp = 1,
    kCommandSetting = 2,       // a setting or choice with its own values
    kCommandKey = 3,           // a key or gesture of an editor
    kCommandContext = 4,       // a command of a selected object's context
};

enum CommandState : u8 {
    kCommandAbsent = 0,
    kCommandOffered = 1,
    kCommandNotOffered = 2,  // present, but not offered (also a hidden feature's)
    kCommandNotHere = 3,
};

// Platforms in table order: Mac, Windows, iPad, iPhone, Android, Web.
enum CommandPlatform : u32 {
    kPlatformMac = 0,
    kPlatformWindows = 1,
    kPlatformIPad = 2,
    kPlatformIPhone = 3,
    kPlatformAndroid = 4,
    kPlatformWeb = 5,
};

struct CommandPlace {
    u8 state;              // CommandState
    const char* label;     // the platform's own label; null means the title
    const char* shortcut;  // the key or gesture, "" when none
    const char* place;     // where it sits, places separated by "; "; null when none
};

struct CommandRow {
    const char* id;          // an area, a dot and a name
    i32 action;              // engine action code, -1 when not an engine action
    const char* actionName;  // "UNDO" for action 0; null when not an action
    u8 kind;                 // CommandKind
    u8 views;                // editing views where it applies, bits 0-4 (31 all five)
    const char* title;       // English
    const char* note;        // a developer's remark, never shown
    CommandPlace platforms[kCommandPlatformCount];
    const char* keywords;    // words separated by "; ", null when none
};

// The table as written, before any feature hides a command.
extern const CommandRow kCommandRows[kCommandCount];

u32 commandCount();
// Row `index` of the working copy, rebuilt first when the shown features
// changed. An index of kCommandCount or more is a broken invariant.
const CommandRow& commandAt(u32 index);
// The row index of the exact identifier (bytes compared, case matters); -1 for
// none or a null id.
i32 commandFind(const char* id);
// "Mac", "Windows", "iPad", "iPhone", "Android", "Web"; "?" above 5.
const char* commandPlatformName(u32 platform);
// The title in the current locale: the English title while the locale is
// English, else the catalogue's text for "cmd.<id>" with the English title as
// fallback. "" above the last row. Valid until the locale changes.
const char* commandTitle(u32 index);
// The feature (0-9) of the command's first help topic; -1 when the command has
// no help topic or its topic belongs to no feature.
i32 featureForCommand(const char* id);

}  // namespace vx
