/*
 * Holds process-wide state for usage events, a get-started checklist, an age answer and a table of
 * installed sounds. An event passed to Usage::note reaches the checklist first and is recorded
 * only if recording is enabled and the age state permits it. The globals are used without locks.
 */
#include "core/app/Usage.h"

#include <cstring>
#include <ctime>

namespace vx {

namespace {

Usage gUsage;
bool gUsageMade = false;
GetStarted gGetStarted;
Age gAge;

const InstalledSound* gSounds = nullptr;
u32 gSoundCount = 0;

// The checklist items each observed step completes. Steps 2 and 3 complete
// item 2 only together, handled apart.
constexpr u32 kDoneOfStep[kGetStartedStepCount] = {
    (1u << 0) | (1u << 11), 1u << 1, 0, 0, 1u << 3, 1u << 4,
    1u << 5, 1u << 6, 1u << 7, 1u << 8, 1u << 9, 1u << 10,
};

}  // namespace

void Usage::init(Allocator* alloc) {
    // Must come before queued.init, whose result it would otherwise wipe.
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    queued.init(alloc);
}

void Usage::destroy() {
    queued.release();
}

void Usage::note(u32 event) {
    getStartedUsage(event);
    if (enabled != 1) return;
    // Keeps the shift below within the known events.
    if (event >= kUsageEventCount) return;
    if (age().state() == 1) return;
    u32 bit = 1u << event;
    // A repeated event changes nothing, so changes rises once per new bit.
    if (events & bit) return;
    events |= bit;
    ++changes;
}

Usage& usage() {
    if (!gUsageMade) {
        gUsage.init(defaultAllocator());
        gUsageMade = true;
    }
    return gUsage;
}

void GetStarted::observe(u32 step) {
    if (step >= kGetStartedStepCount) return;
    u32 oldDone = done;
    u32 oldObserved = observed;
    observed |= 1u << step;
    done |= kDoneOfStep[step];
    u32 both = (1u << 2) | (1u << 3);
    // Step 2 alone is only remembered in observed; item 2 is done once step 3 has been seen too,
    // in either order.
    if ((observed & both) == both) done |= 1u << 2;
    if (done != oldDone || observed != oldObserved) ++changes;
}

GetStarted& getStarted() { return gGetStarted; }

void getStartedUsage(u32 event) {
    if (event == 9 || event == 10)
        getStarted().observe(6);
    else if (event == 12)
        getStarted().observe(8);
}

u32 Age::year() const {
    if (yearOverride) return yearOverride;
    time_t now = time(nullptr);
    struct tm local;
    if (!localtime_r(&now, &local)) return 1970;
    return u32(local.tm_year + 1900);
}

u32 Age::answered() const {
    // With adultFrom 2030, an answer of 1 stays 1 through 2029 and counts as 2 from 2030.
    if (answer == 1 && adultFrom > 0 && i64(year()) >= i64(adultFrom)) return 2;
    return answer;
}

u32 Age::state() const {
    u32 a = answered();
    if (a == 1) return 1;
    // Comes before the test for 2, so such a value outweighs the person's own answer.
    if (otherState != 0 && otherState != 3) return 1;
    if (a == 2 || otherState == 3) return 2;
    return 0;
}

Age& age() { return gAge; }

void setInstalledSounds(const InstalledSound* table, u32 count) {
    // Keeps the caller's pointer without copying, so the table must outlive its use here.
    gSounds = count ? table : nullptr;
    gSoundCount = table ? count : 0;
}

const InstalledSound* soundsFind(const char* key) {
    if (!key) return nullptr;
    for (u32 i = 0; i < gSoundCount; ++i) {
        const InstalledSound& sound = gSounds[i];
        // A stored key may fill its array without a terminator, hence the bounded calls. Comparing
        // lengths rejects a longer key that merely begins with it.
        if (strncmp(sound.key, key, sizeof(sound.key)) == 0 && strnlen(sound.key, sizeof(sound.key)) == strlen(key))
            return &sound;
    }
    return nullptr;
}

bool soundKeyAmped(const char* key) {
    static const char kPrefix[] = "sound:";
    if (!key || strncmp(key, kPrefix, sizeof(kPrefix) - 1) != 0) return false;
    const InstalledSound* sound = soundsFind(key + sizeof(kPrefix) - 1);
    return sound && sound->kind == 2 && sound->flags != 0;
}

}  // namespace vx
