#include "core/model/Rows.h"

#include <cstring>

namespace vx {
namespace {

// Row sizes by table number; entry 0 is no table.
constexpr u32 kRowSizes[kTableCount + 1] = {
    0,
    sizeof(Track),          // 1
    sizeof(Voice),          // 2
    sizeof(ClipContent),    // 3
    sizeof(ClipInstance),   // 4
    sizeof(TempoRow),       // 5
    sizeof(MeterEvent),     // 6
    sizeof(MediaTrack),     // 7
    sizeof(SyncPin),        // 8
    sizeof(AutomationRow),  // 9
    sizeof(Marker),         // 10
    sizeof(AutoContent),    // 11
    sizeof(AutoInstance),   // 12
    sizeof(KeyEvent),       // 13
    sizeof(PatchNode),      // 14
    sizeof(PatchWire),      // 15
    sizeof(Bus),            // 16
    sizeof(Send),           // 17
    sizeof(ScoreStyle),     // 18
    sizeof(Presentation),   // 19
    sizeof(Playlist),       // 20
    sizeof(PlaylistStep),   // 21
    sizeof(Take),           // 22
    sizeof(SongInfo),       // 23
    sizeof(SmartPart),      // 24
    sizeof(RhythmCell),     // 25
    sizeof(Slur),           // 26
    sizeof(ClefRow),        // 27
    sizeof(ReadBar),        // 28
    sizeof(IgnoreZone),     // 29
    sizeof(MasterRow),      // 30
    sizeof(Layer),          // 31
};

// The song image carries these sizes; a change to a row type must show here.
static_assert(kRowSizes[1] == 420 && kRowSizes[3] == 120 && kRowSizes[14] == 340 && kRowSizes[19] == 524 &&
              kRowSizes[23] == 260 && kRowSizes[31] == 236);

// The last bar a presentation's break bits can name.
constexpr u32 kLastBreakBar = 511;

}  // namespace

const u32 kTableOrder[kTableCount] = {1,  2,  3,  4,  5,  6,  7,  8,  16, 14, 15, 17, 9,  10, 11, 12,
                                      13, 18, 19, 20, 21, 22, 23, 24, 25, 27, 28, 29, 26, 30, 31};

u32 rowSize(u32 table) { return table >= 1 && table <= kTableCount ? kRowSizes[table] : 0; }

ScoreStyle defaultScoreStyle() {
    ScoreStyle style;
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
    u8 bit = u8(1u << (bar % 8));
    if (presentation.pageBreaks[bar / 8] & bit) return 2;
    if (presentation.systemBreaks[bar / 8] & bit) return 1;
    return 0;
}

}  // namespace vx
