// The order in which a score's bars sound: repeats, alternate endings and the
// jumps da capo, dal segno, to coda and fine expanded into a list of written
// bars; and directions read out of free text.
#pragma once

#include "core/base/Array.h"
#include "core/io/import/ScoreModel.h"

namespace vx {

// The most bars an expansion produces; a score whose repeats would play more is
// cut there (as is one whose walk takes sixteen times as many steps, skipped
// endings included).
constexpr u32 kMaxPlayedBars = 100000;

// Appends the index of each bar as it is played to `order`; nothing for an
// empty score. False when memory ran out (`order` then holds what was made).
bool playOrder(const Array<GpBar>& bars, Array<u32>* order);

// Reads a jump ("D.S. al Coda"), a to-coda mark ("To Coda") or a target
// ("Fine", "Coda") out of words; all four outputs start at 0. False for other
// words, and for null.
bool directionOfWords(const char* words, u8* jump, u8* jumpEnd, u8* toCoda, u8* targets);

}  // namespace vx
