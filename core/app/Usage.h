// Usage counters, get-started steps, the age answer and the installed sounds.
//
// Small process-wide records the embedding application reads and fills: which
// of 20 usage events have happened (counted only when the person allows it and
// is of age), which of 12 first-time steps have been taken, the answer to the
// age question, and the table of installed sounds of the sound library. The
// core's importers mark events and steps; asking the age question, switching
// counting on, sending statistics and filling the sound table are the
// application's (in kivo-mcp none of them happens). The records are plain and
// unlocked: use them from one thread.
#pragma once

#include "core/base/Allocator.h"
#include "core/base/Array.h"
#include "core/base/Types.h"

namespace vx {

constexpr u32 kUsageEventCount = 20;
constexpr u32 kGetStartedStepCount = 12;

// Events the core itself marks.
enum UsageEvent : u32 {
    kUsageGuitarProImport = 6,
    kUsageMidiImport = 7,
    kUsageMusicXmlImport = 18,
};

struct Usage {
    u32 events;   // bit n: event n has happened
    u32 changes;  // grows whenever a new event is recorded
    u8 enabled;   // 1 when the person allows counting; set by the application
    // Kept for the application (what it has queued for sending); the core
    // never fills it.
    Array<u32> queued;
    u32 sentEvents;
    i64 sentTime;

    // Zeroes the record; a null allocator means the default one.
    void init(Allocator* alloc);
    // Frees the queue; safe on a zeroed record.
    void destroy();
    // Marks the get-started step the event implies (always), then, when
    // counting is on, the event is below 20 and the person is not under the
    // age limit, sets the event's bit.
    void note(u32 event);
};

// The process-wide record, made on first use on the default allocator.
Usage& usage();

struct GetStarted {
    u32 done;      // bits of the checklist items done
    u32 observed;  // bits of steps 0-11 observed
    u32 changes;   // grows whenever done or observed changes
    u32 reserved;

    // Steps above 11 are ignored.
    void observe(u32 step);
};

GetStarted& getStarted();

// The get-started step a usage event implies: events 9 and 10 observe step 6,
// event 12 step 8; other events nothing.
void getStartedUsage(u32 event);

struct Age {
    u32 answer;        // 0 not answered, 1 under the age limit, 2 of age
    i32 adultFrom;     // year from which an answer of 1 counts as of age; <= 0 never
    u32 otherState;    // 0 none, 3 of age, any other value under the limit
    u32 yearOverride;  // the current year to use; 0 for the clock's

    u32 year() const;
    // The answer, with an answer of 1 becoming 2 once `adultFrom` is reached.
    u32 answered() const;
    // 1 under the age limit, 2 of age, 0 unknown.
    u32 state() const;
};

Age& age();

// One installed sound of the sound library, as the application lists it.
struct InstalledSound {
    char key[64];
    u8 kind;   // 2: a sampled instrument
    u8 flags;  // non-zero: it carries its own amplified sound (for kind 2)
};

// The application's hook: the installed sounds (not copied; the table must
// outlive its use). A null table or count 0 empties it.
void setInstalledSounds(const InstalledSound* table, u32 count);

// The installed sound whose key equals `key`, or null.
const InstalledSound* soundsFind(const char* key);

// True when `key` is "sound:" followed by the key of an installed sound whose
// kind is 2 and whose flag is set.
bool soundKeyAmped(const char* key);

}  // namespace vx
