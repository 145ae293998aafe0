/*
 * Checks an audio component by actually starting it, with each system call going through an
 * AuPlatform table. auProbeOn parses a "type:subtype:manufacturer" target, finds the component and
 * fills in Found from its facts. It then instantiates a unit, allocates and frees its render
 * resources, and releases what it obtained. The table here is the Linux one, whose lookup finds
 * nothing, so auProbe ends with the "not installed" sentence.
 */
#include "tools/plugin-scan/AudioUnit.h"

#include <time.h>

#include <cstdio>
#include <cstring>

namespace kivoplug {

namespace {

// Packs four characters with the first in the highest byte: "aufx" becomes 0x61756678. The array
// has five elements because of the literal's terminator.
constexpr vx::u32 code4(const char (&text)[5]) {
    return vx::u32(vx::u8(text[0])) << 24 | vx::u32(vx::u8(text[1])) << 16 | vx::u32(vx::u8(text[2])) << 8 |
           vx::u32(vx::u8(text[3]));
}

constexpr vx::u32 kEffectType = code4("aufx");
constexpr vx::u32 kMusicEffectType = code4("aumf");
// The platform's mark of a component that runs out of process.
constexpr vx::u32 kSeparateFlag = 4;
constexpr vx::u32 kOutOfProcess = 1;
constexpr vx::u32 kInProcess = 2;
constexpr vx::u32 kFramesPerBlock = 512;
// About ten seconds on a quiet main loop.
constexpr int kWaitSlices = 1000;
constexpr double kWaitSliceSeconds = 0.01;

const char kNotInstalled[] = "It isn\u2019t installed.";
const char kTooLong[] = "It took too long to start.";

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Starts the instantiation and waits for it; the unit, or null with why set.
void* instantiate(const AuPlatform& platform, const AuDescription& description, bool separate, std::string* why) {
    // Shared with the platform, so a completion that arrives after the wait was given up still
    // writes to live memory.
    auto pending = std::make_shared<AuPending>();
    platform.instantiate(platform.ctx, description, separate ? kOutOfProcess : kInProcess, pending);
    bool done = false;
    for (int slice = 0; slice < kWaitSlices; ++slice) {
        // The acquire pairs with the release store that sets `done`, so the unit and error written
        // before that store are visible here.
        if (pending->done.load(std::memory_order_acquire)) {
            done = true;
            break;
        }
        // The loop is run rather than slept through, so work queued on this thread, such as the
        // completion, can be delivered.
        platform.runMainLoop(platform.ctx, kWaitSliceSeconds);
    }
    if (done && pending->unit) return pending->unit;
    if (why) *why = done && pending->hasError ? pending->error : std::string(kTooLong);
    return nullptr;
}

// ---- Linux: no component manager, so nothing is ever installed. ----

void* linuxFind(void*, vx::u32, vx::u32, vx::u32, AuComponentFacts*) {
    return nullptr;
}
// Completes at once with neither a unit nor an error, so a waiting caller needn't sit out the full
// time.
void linuxInstantiate(void*, const AuDescription&, vx::u32, std::shared_ptr<AuPending> pending) {
    pending->done.store(true, std::memory_order_release);
}
void linuxRunMainLoop(void*, double seconds) {
    // Splits into whole seconds and nanoseconds: 0.01 gives 0 s and 10,000,000 ns.
    timespec pause = {time_t(seconds), long((seconds - double(time_t(seconds))) * 1e9)};
    nanosleep(&pause, nullptr);
}
void linuxSetFrames(void*, void*, vx::u32) {}
bool linuxAllocate(void*, void*, std::string* error) {
    error->clear();
    return false;
}
void linuxDeallocate(void*, void*) {}
bool linuxProvidesUi(void*, void*) {
    return false;
}
void linuxRelease(void*, void*) {}

// Filled by position, so the order here must follow AuPlatform's members.
const AuPlatform kLinuxPlatform = {
    nullptr,          linuxFind,     linuxInstantiate, linuxRunMainLoop, linuxSetFrames,
    linuxAllocate,    linuxDeallocate, linuxProvidesUi, linuxRelease,
};

}  // namespace

const AuPlatform& auPlatform() {
    return kLinuxPlatform;
}

// Reads both spellings fourCC writes: four bytes taken as they are, or "0x" and eight hexadecimal
// digits. The length alone tells them apart.
bool codeOf(const char* text, size_t length, vx::u32* code) {
    if (length == 4) {
        *code = vx::u32(vx::u8(text[0])) << 24 | vx::u32(vx::u8(text[1])) << 16 | vx::u32(vx::u8(text[2])) << 8 |
                vx::u32(vx::u8(text[3]));
        return true;
    }
    if (length == 10 && text[0] == '0' && text[1] == 'x') {
        vx::u32 value = 0;
        for (size_t i = 2; i < 10; ++i) {
            int digit = hexDigit(text[i]);
            if (digit < 0) break;
            value = value << 4 | vx::u32(digit);
        }
        *code = value;
        return true;
    }
    return false;
}

// Splits at the first two colons and takes the third code from there to the end. On false, some of
// `codes` may already be set, so they must not be used.
bool targetCodes(const char* target, vx::u32 codes[3]) {
    if (!target) return false;
    const char* first = std::strchr(target, ':');
    if (!first) return false;
    const char* second = std::strchr(first + 1, ':');
    if (!second) return false;
    return codeOf(target, size_t(first - target), &codes[0]) &&
           codeOf(first + 1, size_t(second - first - 1), &codes[1]) &&
           codeOf(second + 1, std::strlen(second + 1), &codes[2]);
}

// A colon counts as unprintable because targetCodes splits on it. One unsuitable byte turns the
// whole code to hexadecimal: 1 becomes "0x00000001", ten characters plus the terminator in `text`.
std::string fourCC(vx::u32 code) {
    char text[11];
    bool printable = true;
    for (int k = 0; k < 4; ++k) {
        char c = char((code >> (24 - 8 * k)) & 0xFF);
        if (vx::u8(c) < 0x20 || vx::u8(c) > 0x7E || c == ':') printable = false;
        text[k] = c;
    }
    if (printable) return std::string(text, 4);
    std::snprintf(text, sizeof text, "0x%08X", unsigned(code));
    return std::string(text, 10);
}

Found auFoundOf(const AuComponentFacts& facts) {
    const AuDescription& d = facts.description;
    Found found;
    found.format = kFormatAu;
    found.id = fourCC(d.type) + ":" + fourCC(d.subtype) + ":" + fourCC(d.manufacturer);
    found.name = facts.name;
    found.vendor = facts.vendor;
    found.version = facts.version;
    found.category = facts.typeName;
    found.effect = d.type == kEffectType || d.type == kMusicEffectType;
    found.editor = facts.hasCustomView;
    found.separate = (d.flags & kSeparateFlag) != 0;
    return found;
}

// `found` is left alone when no component is found, but is filled in before the start is tried, so
// it holds the component's facts even when false is returned. `why` may be null.
bool auProbeOn(const AuPlatform& platform, const char* target, Found* found, std::string* why) {
    vx::u32 codes[3];
    AuComponentFacts facts;
    void* component = targetCodes(target, codes)
                          ? platform.findComponent(platform.ctx, codes[0], codes[1], codes[2], &facts)
                          : nullptr;
    if (!component) {
        if (why) *why = kNotInstalled;
        return false;
    }
    *found = auFoundOf(facts);
    void* unit = instantiate(platform, facts.description, found->separate, why);
    bool ok = false;
    if (unit) {
        // Set before allocation, since an audio unit sizes its render resources by it.
        platform.setMaximumFramesToRender(platform.ctx, unit, kFramesPerBlock);
        std::string error;
        if (platform.allocateRenderResources(platform.ctx, unit, &error)) {
            // Allocation only proves that the unit can start; nothing is rendered.
            platform.deallocateRenderResources(platform.ctx, unit);
            // Only ever raises the flag: an editor already known from the facts stays known.
            if (platform.providesUserInterface(platform.ctx, unit)) found->editor = true;
            ok = true;
        } else if (why) {
            *why = error;
        }
        platform.release(platform.ctx, unit);
    }
    // Reached whether or not the unit started, and after the unit itself has been released.
    platform.release(platform.ctx, component);
    return ok;
}

bool auProbe(const char* target, Found* found, std::string* why) {
    return auProbeOn(auPlatform(), target, found, why);
}

}  // namespace kivoplug
