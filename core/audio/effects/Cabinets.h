// Synthesized cabinets: the miked-cabinet impulse responses of the amp and the
// built-in cabinets of the impulse-response processor, computed once per
// process from compact parametric recipes.
//
// For each of 4 cabinets ("Miked 4x12 Modern", "Miked 4x12 Greenback",
// "Miked 2x12 Blue", "Miked 1x12 Open Back"), 5 microphones ("Dynamic",
// "Dynamic, Large", "Broadcast", "Condenser", "Condenser, Vintage") and 7
// positions ("Cap", "Edge", "Cone", "Cone Far", "1 ft Back", "2 ft Back",
// "4 ft Back") a minimum-phase response of 2,048 samples whose magnitude
// follows the recipe (a high-pass, twelve resonances, a low-pass, a tilted
// floor and a level) plus a seeded ripple; for each cabinet and microphone two
// rooms ("Room", "Room, Small"): the recipe's direct sound plus band-wise
// decaying noise tails whose late-to-early energy ratio per octave is the
// room's. All at 48,000 Hz, every response at unit mean power over 80 Hz to
// 6 kHz, the same bits on every run.
//
// Threads: `prepareCabinets` computes everything on its first call, once per
// process (concurrent first callers wait); the tables are read-only after.
// Only control-side code (creating an amp or an impulse processor) calls it.
#pragma once

#include "core/base/Types.h"

namespace vx {

struct Fft;

inline constexpr u32 kCabinetCount = 4;
inline constexpr u32 kMicCount = 5;
inline constexpr u32 kPositionCount = 9;  // 7 positions, then the two rooms' direct sound
inline constexpr u32 kNearPositions = 7;
inline constexpr u32 kRoomCount = 2;
inline constexpr u32 kCabinetLength = 2048;
inline constexpr u32 kRoomMaxLength = 8192;
inline constexpr f64 kCabinetRate = 48000.0;

struct CabinetResonance {
    f32 frequency;  // Hz
    f32 gain;       // dB
    f32 q;
};

struct CabinetRecipe {
    f32 highPass, highPassQ;
    CabinetResonance resonances[12];
    f32 lowPass, lowPassOrder;
    f32 floor;   // dB
    f32 tilt;    // dB per octave, applied to the floor
    f32 level;   // dB
    f32 ripple[7];  // dB, octave bands centred on 176.78 Hz · 2^k
    u32 seed;    // 1000 + 100 cabinet + 10 microphone + position
};

// Row cabinet · 45 + microphone · 9 + position.
inline constexpr u32 kCabinetRecipeCount = kCabinetCount * kMicCount * kPositionCount;
extern const CabinetRecipe kCabinetRecipes[kCabinetRecipeCount];

struct CabinetRoom {
    u32 length;   // samples, at most 8192 used
    f32 rt60[8];  // seconds, octave bands centred on 62.5 Hz · 2^k
    f32 ratio[8]; // late-to-early energy, dB
    u32 seed;
};
extern const CabinetRoom kCabinetRooms[kRoomCount];

// The 64-bit generator of the recipes' ripple and the rooms' noise.
struct Random {
    u64 state;
    // One standard normal deviate (Box-Muller over two uniforms).
    double gaussian();
};

// The recipe's level in dB at `hz`.
double recipeDb(const CabinetRecipe& recipe, double hz);
// A recipe's 2,048-sample minimum-phase response at unit mean power. `fft` has
// 4,096 points; `scratch` holds 2 · 4,096 floats.
void makeResponse(const CabinetRecipe& recipe, f32* out, const Fft& fft, f32* scratch);
// Scales `length` samples to unit mean power over 80 Hz-6 kHz, measured with
// `fft` (at least `length` points); `scratch` holds 2 · fft.n floats.
void levelResponse(f32* response, u32 length, const Fft& fft, f32* scratch);
// The room response of one cabinet, microphone and room into `out` (8192
// floats); its length. Needs `prepareCabinets`' room tails, so only
// `prepareCabinets` calls it.
u32 makeRoom(u32 cabinet, u32 microphone, u32 room, f32* out);

// Computes every response on its first call.
void prepareCabinets();
// The response of a cabinet (4 or more: 0), microphone (5 or more: 0) and
// position (9 or more: 0): positions 0-6 are 2,048 samples, 7 and 8 the rooms
// (8,192 and 4,608 samples). `length` may be null. Prepares on first use.
const f32* cabinetResponse(unsigned cabinet, unsigned microphone, unsigned position, unsigned* length);

}  // namespace vx
