// A song's form as the compose tools read it: every marker starts a section
// that runs to the next one. Each section has an energy 1-5 (from its marker's
// colour, else from words in its name) and an occurrence among the sections
// named exactly like it. sectionMask reads the selection language ("Chorus",
// "Chorus#2", "all", a number, or a list of them) into a 64-bit mask.
#pragma once

#include "core/base/Types.h"

namespace vx {

struct Document;
struct JsonValue;

namespace compose {

struct Ctx;

constexpr u32 kMaxSections = 64;

struct ComposeSection {
    char name[48];
    i64 start, end;  // start <= t < end
    u32 firstBar;
    u32 bars;
    u8 energy;      // 1-5
    u8 occurrence;  // 1 for the first section with this exact name
};

extern const u32 kEnergyColor[5];

// The sections, at most `capacity`; 0 for a song without markers.
u32 composeSections(const Document& doc, ComposeSection* out, u32 capacity);
// The number of markers past the first 64 sections the tools read.
u32 sectionsBeyondMask(const Document& doc);
// composeSections into 64 slots; a song with more markers gets a note that
// only the first 64 sections are read.
u32 readSections(Ctx& ctx, ComposeSection out[kMaxSections]);
u8 energyByName(const char* name);
// What to say of a song without sections: how a form is made with the tools
// this version offers.
const char* noFormYet();
// ORs the selected sections' bits into `mask`; false after recording an
// error beginning with `label` (except "all" on a song with no sections).
bool sectionMask(Ctx& ctx, const ComposeSection* sections, u32 count, const JsonValue* selection, u64* mask,
                 const char* label);

}  // namespace compose
}  // namespace vx
