/*
 * Serves lookups over the constant command rows and keeps two caches beside them. commandAt
 * compares the feature bits shown now with those the working copy was built for, and a difference
 * makes rebuildWorkingCopy write every row again. That step finds a command's feature through its
 * first help topic. Searches by identifier and titles read the constant rows, so they never cause
 * a rebuild.
 */
#include "core/app/Commands.h"

#include <cstdio>
#include <cstring>

#include "core/app/Features.h"
#include "core/app/Help.h"
#include "core/base/Assert.h"
#include "core/l10n/L10n.h"

namespace vx {

namespace {

constexpr u32 kCount = kCommandCount;

// No feature set reaches this, so the first commandAt builds the copy.
constexpr u32 kNoBits = 0xFFFFFFFFu;

// Process-wide, made on first use on the application's thread (see the header).
CommandRow gWorking[kCount];
u32 gWorkingBits = kNoBits;

struct TitleCache {
    u32 generation;  // 0: never looked up
    const char* text;
};
TitleCache gTitles[kCount];

void rebuildWorkingCopy(u32 shownBits) {
    for (u32 i = 0; i < kCount; ++i) {
        // Starting from the constant row undoes what an earlier rebuild marked, so a feature shown
        // again gets its commands back.
        gWorking[i] = kCommandRows[i];
        const i32 feature = featureForCommand(kCommandRows[i].id);
        if (feature < 0 || (shownBits >> feature) & 1) continue;
        for (CommandPlace& place : gWorking[i].platforms)
            if (place.state == kCommandOffered) place.state = kCommandNotOffered;
    }
    gWorkingBits = shownBits;
}

}  // namespace

u32 commandCount() { return kCount; }

// The reference points into the shared copy, so a later call may change the states it shows.
const CommandRow& commandAt(u32 index) {
    VX_ASSERT(index < kCount);
    const u32 bits = featuresShownBits();
    if (bits != gWorkingBits) rebuildWorkingCopy(bits);
    return gWorking[index];
}

i32 commandFind(const char* id) {
    if (!id) return -1;
    for (u32 i = 0; i < kCount; ++i)
        if (std::strcmp(kCommandRows[i].id, id) == 0) return static_cast<i32>(i);
    return -1;
}

const char* commandPlatformName(u32 platform) {
    static const char* const kNames[kCommandPlatformCount] = {"Mac", "Windows", "iPad", "iPhone", "Android", "Web"};
    return platform < kCommandPlatformCount ? kNames[platform] : "?";
}

const char* commandTitle(u32 index) {
    if (index >= kCount) return "";
    const CommandRow& row = kCommandRows[index];
    if (l10nEnglish()) return row.title;
    TitleCache& cache = gTitles[index];
    const u32 generation = l10nGeneration();
    // One stale title is looked up at a time; the others wait until they are asked for.
    if (cache.generation != generation) {
        char id[128];
        std::snprintf(id, sizeof id, "cmd.%s", row.id);
        cache.text = l10nId(id, row.title);
        cache.generation = generation;
    }
    return cache.text;
}

i32 featureForCommand(const char* id) {
    const i32 topic = helpForCommandId(id);
    return topic < 0 ? -1 : featureForHelp(static_cast<u32>(topic));
}

}  // namespace vx
