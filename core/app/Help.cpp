/*
 * Searches the constant help rows and links commands to features in two steps. helpForCommandId
 * finds the first topic listing a command, then featureForHelp tries that topic's identifier
 * against each feature's patterns. Both lists are blank-separated texts scanned in place, without
 * copying or allocating.
 */
#include "core/app/Help.h"

#include <cstring>

#include "core/app/Features.h"
#include "core/base/Assert.h"

namespace vx {

namespace {

constexpr u32 kCount = kHelpCount;

// Does one pattern match a topic identifier? A pattern ending in ".*" covers
// every longer identifier that starts with the pattern up to its dot.
bool patternMatches(const char* pattern, size_t length, const char* id) {
    const size_t idLength = std::strlen(id);
    if (length >= 2 && pattern[length - 2] == '.' && pattern[length - 1] == '*') {
        // For "recording.*" the length is 11 and the stem 10, so "recording.lanes" matches, while
        // "recording." alone is too short.
        const size_t stem = length - 1;  // the dot included
        return idLength > stem && std::memcmp(id, pattern, stem) == 0;
    }
    return idLength == length && std::memcmp(id, pattern, length) == 0;
}

bool anyPatternMatches(const char* patterns, const char* id) {
    if (!patterns) return false;
    const char* p = patterns;
    while (*p) {
        while (*p == ' ') ++p;
        const char* start = p;
        while (*p && *p != ' ') ++p;
        // Blanks at the end of the list leave an empty word, which is skipped here.
        if (p > start && patternMatches(start, static_cast<size_t>(p - start), id)) return true;
    }
    return false;
}

bool listHoldsWord(const char* list, const char* word, size_t wordLength) {
    if (!list) return false;
    const char* p = list;
    while (*p) {
        while (*p == ' ') ++p;
        const char* start = p;
        while (*p && *p != ' ') ++p;
        // Comparing lengths first keeps a word from matching a longer one that it merely begins.
        if (static_cast<size_t>(p - start) == wordLength && std::memcmp(start, word, wordLength) == 0) return true;
    }
    return false;
}

}  // namespace

u32 helpCount() { return kCount; }

const HelpRow& helpAt(u32 index) {
    VX_ASSERT(index < kCount);
    return kHelpRows[index];
}

i32 helpForCommandId(const char* id) {
    if (!id) return -1;
    const size_t length = std::strlen(id);
    for (u32 i = 0; i < kCount; ++i) {
        const HelpRow& row = kHelpRows[i];
        if (row.kind == kHelpTopic && listHoldsWord(row.commands, id, length)) return static_cast<i32>(i);
    }
    return -1;
}

i32 featureForHelp(u32 row) {
    if (row >= kCount) return -1;
    const HelpRow& help = kHelpRows[row];
    if (help.kind != kHelpTopic) return -1;
    // The search stops at the first match, so a topic matched by two features belongs to the
    // lower-numbered one.
    for (u32 f = 0; f < kFeatureCount; ++f)
        if (anyPatternMatches(kFeatures[f].helpPatterns, help.id)) return static_cast<i32>(f);
    return -1;
}

}  // namespace vx
