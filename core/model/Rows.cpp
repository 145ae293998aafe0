/*
 * Supplies the table copy order, row sizes from the table descriptors, the default score style and
 * the decoding of a presentation's break bits.
 */
#include "core/model/Rows.h"

#include <cstring>

#include "core/model/Tables.h"

namespace vx {
namespace {

// The last bar a presentation's break bits can name.
constexpr u32 kLastBreakBar = 511;

}  // namespace

// Each table number stands here exactly once; a dropped one would be skipped by a copy that
// follows this list.
const u32 kTableOrder[kTableCount] = {1,  2,  3,  4,  5,  6,  7,  8,  16, 14, 15, 17, 9,  10, 11, 12,
                                      13, 18, 19, 20, 21, 22, 23, 24, 25, 27, 28, 29, 26, 30, 31};

u32 rowSize(u32 table) { return tableDescriptor(table).rowSize; }

ScoreStyle defaultScoreStyle() {
    ScoreStyle style;
    // Zeroes the reserved byte and every setting not named below, as rows are compared byte for
    // byte.
    std::memset(&style, 0, sizeof style);
    style.key = 1;
    style.fit = 1;
    style.hideEmpty = 1;
    style.partNames = 1;
    style.barNumbers = 1;
    style.tabBlanks = 1;
    style.staffSize = 500;
    style.minStaffSize = 250;
    style.margins[0] = 540;
    style.margins[1] = 540;
    style.margins[2] = 480;
    style.margins[3] = 480;
    style.spacing = 100;
    style.systemGap = 40;
    style.playedShortest = 4;
    style.repeats = 1 | 2 | 8;  // barlines, endings and codas
    return style;
}

u32 presentationBreak(const Presentation& presentation, u32 bar) {
    if (bar < 1 || bar > kLastBreakBar) return 0;
    // Bar 13 is mask 32 in byte 1; bar 511 is the top bit of byte 63, the last.
    u8 bit = u8(1u << (bar % 8));
    // Tested first, so a page break wins if both bits are set.
    if (presentation.pageBreaks[bar / 8] & bit) return 2;
    if (presentation.systemBreaks[bar / 8] & bit) return 1;
    return 0;
}

}  // namespace vx
