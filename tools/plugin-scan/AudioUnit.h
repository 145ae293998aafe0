// Audio Units: the target "TYPE:SUBTYPE:MAKER" names one installed component
// by its three codes. The probe finds it, describes it, and proves that it
// works: it instantiates it (out of process when the component asks for that),
// lets it allocate render resources for 512-frame blocks and frees them again.
// Only a component that passes all of this is reported.
//
// Everything platform-specific goes through an `AuPlatform` table; the rules
// here (codes, the description, the wait, the sentences) are the same on every
// platform. On Linux the table finds no component, so the answer is always
// "It isn’t installed.". Main thread only; the platform may deliver an
// instantiation's completion on any thread.
#pragma once

#include <atomic>
#include <memory>

#include "tools/plugin-scan/Scan.h"

namespace kivoplug {

// A component's five description fields, in the platform's order.
struct AuDescription {
    vx::u32 type;
    vx::u32 subtype;
    vx::u32 manufacturer;
    vx::u32 flags;
    vx::u32 flagsMask;
};

// What the platform tells about an installed component.
struct AuComponentFacts {
    AuDescription description;
    std::string name;
    std::string vendor;    // the manufacturer's name
    std::string version;   // as text
    std::string typeName;  // the platform's name of the component type
    bool hasCustomView = false;
};

// One instantiation in flight. The platform stores the unit or the error and
// then sets `done`; a completion that comes after the probe stopped waiting
// lands here harmlessly and is ignored.
struct AuPending {
    void* unit = nullptr;
    bool hasError = false;
    std::string error;  // the error's description
    std::atomic<bool> done{false};
};

// The platform's Audio Unit services; `ctx` goes first in every entry. Every
// entry is called on the main thread.
struct AuPlatform {
    void* ctx;
    // The first installed component matching the three codes (flags and mask
    // 0), with its facts; null when none matches.
    void* (*findComponent)(void* ctx, vx::u32 type, vx::u32 subtype, vx::u32 manufacturer, AuComponentFacts* facts);
    // Starts instantiating; options 1 loads out of process, 2 in process. The
    // completion may come from any thread, or from runMainLoop.
    void (*instantiate)(void* ctx, const AuDescription& description, vx::u32 options, std::shared_ptr<AuPending> pending);
    // Lets the main run loop work for at most `seconds` (sleeps off the main thread).
    void (*runMainLoop)(void* ctx, double seconds);
    void (*setMaximumFramesToRender)(void* ctx, void* unit, vx::u32 frames);
    // False with the error's description in *error ("" when there is none).
    bool (*allocateRenderResources)(void* ctx, void* unit, std::string* error);
    void (*deallocateRenderResources)(void* ctx, void* unit);
    bool (*providesUserInterface)(void* ctx, void* unit);
    // Gives back a unit or a component.
    void (*release)(void* ctx, void* object);
};

// The table of this platform.
const AuPlatform& auPlatform();

// auProbe on a given table.
bool auProbeOn(const AuPlatform& platform, const char* target, Found* found, std::string* why);

// One code's text: four bytes taken most significant first, or "0x" and eight
// characters read as hexadecimal up to the first that is no hexadecimal digit.
// False for any other text.
bool codeOf(const char* text, size_t length, vx::u32* code);
// The three codes of "TYPE:SUBTYPE:MAKER" (MAKER is everything after the second
// colon); false when a colon is missing or a part is no code.
bool targetCodes(const char* target, vx::u32 codes[3]);
// A code as four characters when each is printable ASCII and not ':', else as
// "0x" and eight upper-case hexadecimal digits; codeOf reads either back.
std::string fourCC(vx::u32 code);
// A component's Found (format Audio Unit) from what the platform tells.
Found auFoundOf(const AuComponentFacts& facts);

}  // namespace kivoplug
