// The help table: the manifest of the help pages.
//
// A constant table of 427 rows (HelpTable.cpp): chapters, each followed by its
// sections and topics. A topic names the commands it explains; the first topic
// naming a command is that command's help. A topic belongs to a feature when
// one of the feature's help patterns (Features.h) matches its identifier.
// Everything here is constant and may be read from any thread.
#pragma once

#include "core/base/Types.h"

namespace vx {

constexpr u32 kHelpCount = 427;
constexpr u8 kHelpNoPane = 255;

enum HelpKind : u8 {
    kHelpChapter = 0,
    kHelpSection = 1,
    kHelpTopic = 2,
};

struct HelpRow {
    u8 kind;              // HelpKind
    u8 sectionFlag;       // carried for the application; not read here
    u8 pane;              // pane kind 0-20 whose "Help on This Pane" opens it, 255 none
    const char* id;
    const char* title;
    // A chapter's list of contents; a topic's six platform letters (Mac,
    // Windows, iPad, iPhone, Android, Web: "y" or "n", perhaps followed by
    // "?"); null on sections.
    const char* summary;
    const char* commands;  // command identifiers separated by spaces, null when none
    const char* pictures;  // picture names separated by spaces, null when none
    const char* note;      // a developer's remark, never shown
};

extern const HelpRow kHelpRows[kHelpCount];

u32 helpCount();
// An index of kHelpCount or more is a broken invariant.
const HelpRow& helpAt(u32 index);
// The first topic whose command list holds `id` as a whole word; -1 for none or
// a null id.
i32 helpForCommandId(const char* id);
// The feature (0-9) whose help patterns match topic `row`, the first in feature
// order; -1 when none matches, the row is not a topic or is out of range.
i32 featureForHelp(u32 row);

}  // namespace vx
