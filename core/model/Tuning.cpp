/*
 * Keeps the fretted tunings in one constant table and hands out references into it, so callers
 * share the rows and own nothing.
 */
#include "core/model/Tuning.h"

#include "core/base/Assert.h"

namespace vx {
namespace {

// Row order must follow the TuningPreset numbers, which index it directly: kTuningDropC is 7 and
// picks the eighth row, ending in 36.
const Tuning kTunings[kTuningPresetCount] = {
    {6, {64, 59, 55, 50, 45, 40}, "standard"},
    {6, {64, 59, 55, 50, 45, 38}, "drop d"},
    {7, {64, 59, 55, 50, 45, 40, 35}, "7-string"},
    {4, {43, 38, 33, 28}, "bass"},
    {5, {43, 38, 33, 28, 23}, "5-string bass"},
    {6, {63, 58, 54, 49, 44, 39}, "half down"},
    {6, {62, 57, 53, 48, 43, 38}, "d standard"},
    {6, {62, 57, 53, 48, 43, 36}, "drop c"},
    {7, {64, 59, 55, 50, 45, 40, 33}, "7-string drop a"},
    {8, {64, 59, 55, 50, 45, 40, 35, 30}, "8-string"},
    {8, {64, 59, 55, 50, 45, 40, 35, 28}, ""},  // eight strings with a low E
    {6, {59, 54, 50, 45, 40, 35}, "baritone"},
    {6, {57, 52, 48, 43, 38, 31}, "baritone drop g"},
};

}  // namespace

const Tuning& tuningPreset(TuningPreset preset) {
    // The number is unsigned, so this one bound covers both ends.
    VX_ASSERT(preset < kTuningPresetCount);
    return kTunings[preset];
}

}  // namespace vx
