// Helpers shared inside the localisation folder. The pseudo-locale texts are
// made once per (key, locale row, English text) and kept until pseudoForget,
// which l10nSetCurrent calls when a locale that is not a pseudo-locale becomes
// current; until then a pointer handed out stays valid.
#pragma once

#include "core/base/Types.h"

namespace vx {

// The length of the placeholder "{name}" starting at `text` (a non-empty name
// without spaces or braces), 0 when none starts there. The formatter and the
// pseudo-locales read placeholders by the same rule.
inline u32 placeholderLength(const char* text) {
    if (text[0] != '{') return 0;
    u32 i = 1;
    while (text[i] && text[i] != ' ' && text[i] != '{' && text[i] != '}') ++i;
    return (i > 1 && text[i] == '}') ? i + 1 : 0;
}

// The pseudo text of a non-empty English text in the pseudo-locale `row`; the
// English text itself if no memory can be had. Any thread may call it.
const char* pseudoText(u64 key, u32 row, const char* english);
// Frees every cached pseudo text. Called only while no other thread looks
// texts up, as any change of the current locale is.
void pseudoForget();

}  // namespace vx
