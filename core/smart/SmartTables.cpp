// Index: styles (kStyles, rows 1-31), then drum patterns (kPatterns, rows
// 0-43), then the picking strings.
#include "core/smart/SmartTables.h"

#include <cstring>

namespace vx {

// --- Styles ---------------------------------------------------------------------
// Flags in order: approach, crash, legato, chromatic, kick lock, open hat,
// power, short, eighths, keys shift, slides, rolls, congas.

const StyleDef kStyles[kStyleCount] = {
    {"", {}, {}, {}, {}, {}, {}, 'R', 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0},
    // 1
    {"Rock",
     {"Half-Time", "Rock", "Rock", "Rock, Sixteenths", "Rock, Sixteenths"},
     {"Snare, Last Two Beats", "Around the Toms", "Toms Down the Bar"},
     {"R---R---", "R-R-R-R-", "RRRRRRRA", "RRRRRRRA", "RR8RRR5A"},
     {nullptr, nullptr, nullptr, nullptr},
     {"p-------", "P-P-P-P-", "PPPPPPPp", "pPPPpPPP", "pPpPpPpP"},
     {"C-------", "C---C---", "C-C-C-C-", "C-CCC-CC", "CCCCCCCC"},
     'R', 1, 0, 0, 0, 1, 1, 0, 8, 0, 0, 0, 0},
    // 2
    {"Pop",
     {"Half-Time", "Rock", "Rock", "Four on the Floor", "Four on the Floor"},
     {"Snare, Last Two Beats", "Around the Toms", nullptr},
     {"R-------5-------", "R-------5---R---", "R-----R-5---R-A-", "R-----R-5---R-A-", "R-R---R-5---R-A-"},
     {nullptr, nullptr, nullptr, nullptr},
     {"D-------", "D---D-U-", "D-DU-UDU", "D-DU-UDU", "DUDUDUDU"},
     {"C-------", "C---C---", "C--C--C-", "L-C-L-C-", "L-CCL-CC"},
     'R', 1, 0, 0, 1, 1, 0, 0, 8, 0, 0, 0, 0},
    // 3
    {"Jazz Swing",
     {"Jazz Ride", "Jazz Ride", "Jazz Ride", "Jazz Ride", "Jazz Ride"},
     {"Triplets", nullptr, nullptr},
     {"R-5-", "R-5-", "R35A", "R35A", "R35A"},
     {"R35A", "R58A", "R85A", "R23A"},
     {"D---", "D-D-", "DDDD", "DDDD", "DDDD"},
     {"C---", ".C.C", ".C.C", "C..C", ".C.C"},
     '5', 0, 1, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0},
    // 4
    {"Bossa Nova",
     {"Bossa Nova", "Bossa Nova", "Bossa Nova", "Bossa Nova", "Bossa Nova"},
     {nullptr, nullptr, nullptr},
     {"R-------R-------", "R-----5-R-----5-", "R-----5-R-----5-", "R-----5-R-----5-", "R-----5-R-----5-"},
     {nullptr, nullptr, nullptr, nullptr},
     {"R-------F-------", "R--D--D-F--D--D-", "R--D--D-F--D-D--", "R--D--D-F--D-D--", "R-DD-DD-F-DD-DD-"},
     {"C---------------", "C--C--C---C--C--", "C--C--C---C--C--", "C--C--C---C--C--", "C-CC-CC-C-CC-CC-"},
     '5', 0, 1, 0, 0, 0, 0, 1, 8, 0, 0, 0, 0},
    // 5
    {"Funk",
     {"Boom Bap", "Funk", "Funk", "Funk", "Funk"},
     {"Snare, Last Two Beats", "Snare Roll", nullptr},
     {"R-------5-------", "R-----R-5---R---", "R..R..8.R.5.R.A.", "R..R..8.R.5.R.A.", "R.8R..8.R.5R.RA."},
     {nullptr, nullptr, nullptr, nullptr},
     {"x.x.x.x.x.x.x.x.", "D.xU.xD.xUx.D.xU", "D.xU.xD.xUx.D.xU", "DxxUxxDxxUxxDxxU", "DxUxDxUxDxUxDxUx"},
     {"S...S...S...S...", "..S...S...S...S.", "S..S..S.S..S..S.", "S..S..S.S..S..S.", "S.SS.SS.S.SS.SS."},
     'R', 1, 0, 0, 1, 1, 0, 1, 8, 0, 0, 0, 0},
    // 6
    {"Blues Shuffle",
     {"Shuffle", "Shuffle", "Shuffle", "Shuffle", "Half-Time Shuffle"},
     {"Triplets", nullptr, nullptr},
     {"R--5--R--5--", "R--5--R--5--", "R-R3-35-56-6", "R-R3-35-56-6", "R-R3-35-57-6"},
     {nullptr, nullptr, nullptr, nullptr},
     {"D-----D-----", "D--D--D--D--", "D-UD-UD-UD-U", "D-UD-UD-UD-U", "D-UD-UD-UD-U"},
     {"C-----C-----", "C--C--C--C--", "C-CC-CC-CC-C", "L-CL-CL-CL-C", "L-CL-CL-CL-C"},
     'R', 1, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0},
    // 7
    {"Reggae",
     {"Reggae One Drop", "Reggae One Drop", "Reggae One Drop", "Reggae One Drop", "Reggae One Drop"},
     {nullptr, nullptr, nullptr},
     {"R-------R-------", "R-----5-R-------", "R---.-5-R-.-3-5-", "R---.-5-R-.-3-5-", "R-.R.-5-R-.83-5-"},
     {nullptr, nullptr, nullptr, nullptr},
     {"....S.......S...", "....S.......S...", "..S...S...S...S.", "..S...S...S...S.", "..SS..SS..SS..SS"},
     {"....S.......S...", "....S.......S...", "..S...S...S...S.", "..S...S...S...S.", "..SS..SS..SS..SS"},
     '5', 0, 1, 0, 0, 0, 0, 1, 8, 0, 0, 0, 0},
    // 8
    {"Country",
     {"Rock", "Rock", "Rock", "Rock", "Rock, Sixteenths"},
     {"Snare, Last Two Beats", nullptr, nullptr},
     {"R-------", "R---5---", "R---5---", "R-5-R-5-", "R-5-R-5A"},
     {nullptr, nullptr, nullptr, nullptr},
     {"R---D---F---D---", "R---D---F---D---", "R---D-U-F---D-U-", "R---D-U-F---D-U-", "R-D-D-U-F-D-D-U-"},
     {"L---C---L---C---", "L---C---L---C---", "L---C-C-L---C-C-", "L---C-C-L---C-C-", "L-C-C-C-L-C-C-C-"},
     '5', 1, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0},
    // 9
    {"Ballad",
     {"Half-Time", "Half-Time", "Half-Time", "Rock", "Rock"},
     {"Snare Roll", nullptr, nullptr},
     {"R-------", "R-------", "R---5---", "R---5---", "R-5-R-5-"},
     {nullptr, nullptr, nullptr, nullptr},
     {"a---b---c---d---", "a-b-c-d-c-b-c-d-", "a-b-c-d-c-b-c-d-", "D-------D---D-U-", "D---D-U-D-DU-UDU"},
     {"C---------------", "L---C---C---C---", "a-b-c-d-c-b-c-d-", "L-C-C-C-L-C-C-C-", "L-CCC-CCL-CCC-CC"},
     '5', 1, 1, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0},
    // 10
    {"Metal",
     {"Half-Time", "Rock, Sixteenths", "Metal, Double Kick", "Metal, Double Kick", "Blast Beat"},
     {"Toms Down the Bar", "Unison Hits", nullptr},
     {"R---R---", "R-R-R-R-", "RRRRRRRR", "RRRRRRRRRRRRRRRR", "RRRRRRRRRRRRRRRR"},
     {nullptr, nullptr, nullptr, nullptr},
     {"p-------", "P-P-P-P-", "PPPPPPPP", "PPPPPPPPPPPPPPPP", "PPPPPPPPPPPPPPPP"},
     {"C-------", "C-------", "C---C---", "C---C---", "C-C-C-C-"},
     'R', 1, 0, 0, 0, 0, 1, 0, 8, 0, 0, 0, 0},
    // 11
    {"House",
     {"Four on the Floor", "Four on the Floor", "Four on the Floor", "Four on the Floor", "Four on the Floor"},
     {nullptr, nullptr, nullptr},
     {"R-------R-------", "..R-..R-..R-..R-", "..R-..R-..R-..R-", "..R-8-R-..R-8-R-", "..R-8-R-8-R-8-R-"},
     {nullptr, nullptr, nullptr, nullptr},
     {"....S.......S...", "..S...S...S...S.", "..S...S...S...S.", "..S.S.S...S.S.S.", "S.S.S.S.S.S.S.S."},
     {"C---------------", "..S...S...S...S.", "..S...S...S...S.", "..S.S.S...S.S.S.", "S.S.S.S.S.S.S.S."},
     'R', 1, 0, 0, 0, 0, 0, 1, 8, 0, 0, 0, 0},
    // 12
    {"Hip Hop",
     {"Boom Bap", "Boom Bap", "Boom Bap", "Trap", "Trap"},
     {"Snare Roll", nullptr, nullptr},
     {"R-------........", "R-----..........", "R-----.-..R-5-..", "R-----.-..R-5-..", "R-----.-..R-5-8."},
     {nullptr, nullptr, nullptr, nullptr},
     {"D---------------", "D-------D-------", "D-----D-..D-----", "D-----D-..D-----", "D-----D-..D-D---"},
     {"C---------------", "C-------C-------", "C-----C-..C-----", "C-----C-..C-----", "C-----C-..C-C---"},
     'R', 0, 1, 0, 1, 0, 0, 0, 8, 0, 0, 0, 0},
    // 13
    {"Disco",
     {"Four on the Floor", "Disco", "Disco", "Disco", "Disco"},
     {"Snare, Last Two Beats", "Snare Roll", nullptr},
     {"R-------R-------", "R-8-R-8-R-8-R-8-", "R-8-R-8-R-8-R-8-", "R8R8R8R8R8R8R-8A", "R8R8R8R85858R-8A"},
     {nullptr, nullptr, nullptr, nullptr},
     {"..S...S...S...S.", "..S...S...S...S.", "xSxSxSxSxSxSxSxS", "xSxSxSxSxSxSxSxS", "SSxSSSxSSSxSSSxS"},
     {"C---------------", "..S...S...S...S.", "..S...S...S...S.", "C-S-..S.C-S-..S.", "S.S.S.S.S.S.S.S."},
     'R', 1, 0, 0, 0, 0, 0, 1, 8, 0, 0, 0, 0},
    // 14
    {"Punk",
     {"Rock", "Punk", "Punk", "Punk", "Punk"},
     {"Snare Roll", "Unison Hits", nullptr},
     {"R---R---", "R-R-R-R-", "RRRRRRRR", "RRRRRRRR", "RRRRRRRA"},
     {nullptr, nullptr, nullptr, nullptr},
     {"p-------", "p-p-p-p-", "pppppppp", "pppppppp", "pppppppp"},
     {"C-------", "C---C---", "C-C-C-C-", "CCCCCCCC", "CCCCCCCC"},
     'R', 1, 0, 0, 0, 0, 1, 0, 8, 0, 0, 0, 0},
    // 15
    {"Soul",
     {"Half-Time", "Motown", "Motown", "Motown", "Motown"},
     {"Snare, Last Two Beats", "Around the Toms", nullptr},
     {"R-------5-------", "R-----5-R---5---", "R--R--5-R---6-A-", "R--R--5-R-5-6-A-", "R-8R--5-R-5-6-A-"},
     {nullptr, nullptr, nullptr, nullptr},
     {"....S.......S...", "....S.......S...", "..S.S...S.S.S...", "..S.S...S.S.S...", "S.S.S.S.S.S.S.S."},
     {"C---------------", "C---C---C---C---", "L---C---L---C---", "L-C-C-C-L-C-C-C-", "L-CCC-C-L-CCC-C-"},
     '5', 1, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0},
    // 16
    {"Samba",
     {"Bossa Nova", "Samba", "Samba", "Samba", "Samba"},
     {"Snare Roll", nullptr, nullptr},
     {"R-------5-------", "R-----5-R-----5-", "R--5R--5R--5R--5", "R--5R--5R--5R--5", "R-55R-55R--5R-A5"},
     {nullptr, nullptr, nullptr, nullptr},
     {"R-------F-------", "R.D.D.D.F.D.D.D.", "R.DD.D.DF.DD.D.D", "R.DD.D.DF.DD.D.D", "RDDD.DDDFDDD.DDD"},
     {"C---------------", "C..C..C...C..C..", "C..C..C...C..C..", "C.CC.C.CC.CC.C.C", "C.CC.C.CC.CC.C.C"},
     '5', 1, 0, 0, 0, 0, 0, 1, 8, 0, 0, 0, 0},
    // 17
    {"Reggaeton",
     {"Dembow", "Dembow", "Dembow", "Dembow", "Dembow"},
     {"Snare Roll", nullptr, nullptr},
     {"R-------R-------", "R--R--R-R--R--R-", "R--R--R-R--R--R-", "R--R--R-R--5--R-", "R--R--R-R--5--8-"},
     {nullptr, nullptr, nullptr, nullptr},
     {"a--b--c-a--b--c-", "a--b--c-a--b--c-", "a--b--c-b--c--d-", "a--b--c-b--c--d-", "a-bb-cc-b-cc-dd-"},
     {"C---------------", "C--S--S-C--S--S-", "C--S--S-C--S--S-", "S--S--S-S--S--S-", "S--S--S-S--S--S-"},
     'R', 1, 0, 0, 0, 0, 0, 1, 8, 0, 0, 0, 0},
    // 18
    {"Trap",
     {"Trap", "Trap", "Trap", "Trap, Rolls", "Trap, Rolls"},
     {"Snare Roll", nullptr, nullptr},
     {"R---------------", "R-----------R---", "R-----R---R-----", "R-----R---R---5-", "R-----R-R-R---8-"},
     {nullptr, nullptr, nullptr, nullptr},
     {"a---b---c---b---", "a---b---c---b---", "a---b---c---b---", "a-b-c-b-a-b-c-b-", "a-b-c-b-a-b-c-b-"},
     {"C---------------", "C---------------", "C---------------", "C-------C-------", "C-------C---C---"},
     'R', 0, 1, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0},
    // 19
    {"Drum and Bass",
     {"Half-Time", "Drum and Bass", "Drum and Bass", "Drum and Bass, Busy", "Drum and Bass, Busy"},
     {"Snare Roll", "Snare, Last Two Beats", nullptr},
     {"R---------------", "R-------------5-", "R---------R---5-", "R-----R---R---5-", "R-----R-8-R---5-"},
     {nullptr, nullptr, nullptr, nullptr},
     {"a-------b-------", "a-------b-------", "a---b---c---b---", "a---b---c---b---", "a-b-c-b-a-b-c-b-"},
     {"C---------------", "C---------------", "C-------C-------", "..S...S...S...S.", "..S...S...S...S."},
     'R', 1, 1, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0},
    // 20
    {"Folk",
     {"Half-Time", "Train Beat", "Train Beat", "Train Beat", "Rock"},
     {"Snare, Last Two Beats", nullptr, nullptr},
     {"R-------", "R---5---", "R---5---", "R-5-R-5-", "R-5-R-5A"},
     {nullptr, nullptr, nullptr, nullptr},
     {"D-------", "D---D-U-", "D-DU-UDU", "D-DU-UDU", "DUDUDUDU"},
     {"C-------", "C---C---", "C-C-C-C-", "L-C-L-C-", "L-CCL-CC"},
     '5', 1, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0},
    // 21
    {"Waltz",
     {"Waltz", "Waltz", "Waltz", "Waltz, Ride", "Waltz, Ride"},
     {"Waltz Fill", nullptr, nullptr},
     {"R-----", "R-----", "R---5-", "R-5-3-", "R-5-8-"},
     {nullptr, nullptr, nullptr, nullptr},
     {"R-D-D-", "R-D-D-", "R-D-DU", "R-DUDU", "RUDUDU"},
     {"C-----", "L-C-C-", "L-C-C-", "L-CCCC", "L-C-CC"},
     '5', 1, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0},
    // 22
    {"Jazz Waltz",
     {"Jazz Waltz", "Jazz Waltz", "Jazz Waltz", "Jazz Waltz", "Jazz Waltz"},
     {"Jazz Waltz Fill", nullptr, nullptr},
     {"R--", "R-5", "R5A", "R5A", "R5A"},
     {"R5A", "R3A", "R8A", "R2A"},
     {"D--", "DDD", "DDD", "DDD", "DDD"},
     {"C--------", "...C..C..", "...C..C..", "..C..C..C", "...C.CC.."},
     '5', 0, 1, 1, 0, 0, 0, 1, 6, 0, 0, 0, 0},
    // 23
    {"6/8 Ballad",
     {"Six Eight", "Six Eight", "Six Eight", "Six Eight", "Six Eight"},
     {"Six Eight Fill", nullptr, nullptr},
     {"R-----", "R-----", "R--5--", "R--5--", "R-5R-5"},
     {nullptr, nullptr, nullptr, nullptr},
     {"a-----", "abcdcb", "abcdcb", "D--D--", "D-UD-U"},
     {"C-----", "abcdcb", "LCCLCC", "LCCLCC", "LCCLCC"},
     '5', 1, 1, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0},
    // 24
    {"Phonk",
     {"Memphis", "Phonk", "Phonk", "Phonk", "Phonk, Rolls"},
     {"Phonk Roll", "Snare Roll", nullptr},
     {"R---------------", "R-----------R---", "R------R--R-----", "R------8--R---5-", "R-----8R--R-8-5-"},
     {nullptr, nullptr, nullptr, nullptr},
     {"a---------------", "a-----b---c-----", "a.a...b...c.b...", "a.a.b.a.c..b.a..", "a.ab..a.c.cb.a.."},
     {"a---------------", "a..a..b...a..c..", "a.aa..b.a..c..b.", "a.ab.ac.a.ab.ca.", "aaba.ac.aaba.cb."},
     'R', 0, 1, 0, 0, 0, 0, 1, 8, 12, 1, 1, 0},
    // 25
    {"Funk Carioca",
     {"Funk Carioca, Sparse", "Tamborzão", "Tamborzão", "Tamborzão, Busy", "Tamborzão, Busy"},
     {"Tamborzão Fill", nullptr, nullptr},
     {"R---------------", "R-----R---R-----", "R--R--R---R--R--", "R--R--R---R--R--", "R--R--8---R--R5-"},
     {nullptr, nullptr, nullptr, nullptr},
     {"a---------------", "a..a..a.........", "a..a..a...b..b..", "a..a..a.b..b..c.", "a..a..a.b..b..cb"},
     {"a---------------", "a..a..a.........", "a..a..a...b..b..", "a..a..a.b..b..c.", "a.aa.aa.b..b..cb"},
     'R', 0, 1, 0, 1, 0, 0, 1, 8, 12, 1, 0, 1},
    // 26
    {"Fingerpicking",
     {nullptr, nullptr, nullptr, nullptr, nullptr},
     {nullptr, nullptr, nullptr},
     {nullptr, nullptr, nullptr, nullptr, nullptr},
     {nullptr, nullptr, nullptr, nullptr},
     {nullptr, nullptr, nullptr, nullptr, nullptr},
     {nullptr, nullptr, nullptr, nullptr, nullptr},
     'R', 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0},
    // 27
    {"Travis Picking",
     {nullptr, nullptr, nullptr, nullptr, nullptr},
     {nullptr, nullptr, nullptr},
     {nullptr, nullptr, nullptr, nullptr, nullptr},
     {nullptr, nullptr, nullptr, nullptr},
     {nullptr, nullptr, nullptr, nullptr, nullptr},
     {nullptr, nullptr, nullptr, nullptr, nullptr},
     'R', 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0},
    // 28
    {"String Section",
     {nullptr, nullptr, nullptr, nullptr, nullptr},
     {nullptr, nullptr, nullptr},
     {nullptr, nullptr, nullptr, nullptr, nullptr},
     {nullptr, nullptr, nullptr, nullptr},
     {nullptr, nullptr, nullptr, nullptr, nullptr},
     {nullptr, nullptr, nullptr, nullptr, nullptr},
     'R', 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0},
    // 29
    {"Chant",
     {nullptr, nullptr, nullptr, nullptr, nullptr},
     {nullptr, nullptr, nullptr},
     {nullptr, nullptr, nullptr, nullptr, nullptr},
     {nullptr, nullptr, nullptr, nullptr},
     {nullptr, nullptr, nullptr, nullptr, nullptr},
     {nullptr, nullptr, nullptr, nullptr, nullptr},
     'R', 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0},
    // 30
    {"Ambient",
     {nullptr, nullptr, nullptr, nullptr, nullptr},
     {nullptr, nullptr, nullptr},
     {nullptr, nullptr, nullptr, nullptr, nullptr},
     {nullptr, nullptr, nullptr, nullptr},
     {nullptr, nullptr, nullptr, nullptr, nullptr},
     {nullptr, nullptr, nullptr, nullptr, nullptr},
     'R', 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0},
    // 31
    {"Drone",
     {nullptr, nullptr, nullptr, nullptr, nullptr},
     {nullptr, nullptr, nullptr},
     {nullptr, nullptr, nullptr, nullptr, nullptr},
     {nullptr, nullptr, nullptr, nullptr},
     {nullptr, nullptr, nullptr, nullptr, nullptr},
     {nullptr, nullptr, nullptr, nullptr, nullptr},
     'R', 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0},
};

// --- Drum patterns --------------------------------------------------------------

const DrumPattern kPatterns[kDrumPatternCount] = {
    {"Rock", 0, 16, 1, 8, 3,  // 0
     {{kElementHiHat, 0, "X.x.X.x.X.x.X.x."},
      {kElementSnare, 0, "....X.......X..."},
      {kElementKick, 0, "X.......X.X....."}}},
    {"Rock, Sixteenths", 0, 16, 1, 8, 3,  // 1
     {{kElementHiHat, 0, "Xxxxxxxxxxxxxxxx"},
      {kElementSnare, 0, "....X.......X..."},
      {kElementKick, 0, "X.....x.X.x....."}}},
    {"Half-Time", 0, 16, 1, 8, 3,  // 2
     {{kElementHiHat, 0, "X.x.x.x.X.x.x.x."},
      {kElementSnare, 0, "........X......."},
      {kElementKick, 0, "X......x..X....."}}},
    {"Punk", 0, 16, 1, 8, 3,  // 3
     {{kElementHiHat, 0, "x.x.x.x.x.x.x.x."},
      {kElementSnare, 0, "..X...X...X...X."},
      {kElementKick, 0, "X...X...X...X..."}}},
    {"Four on the Floor", 0, 16, 1, 8, 4,  // 4
     {{kElementHiHat, 1, "..x...x...x...x."},
      {kElementHiHat, 0, "x...x...x...x..."},
      {kElementClap, 0, "....X.......X..."},
      {kElementKick, 0, "X...X...X...X..."}}},
    {"Funk", 0, 16, 1, 8, 3,  // 5
     {{kElementHiHat, 0, "Xxxxxxxxxxxxxxxx"},
      {kElementSnare, 0, "....X..g.g..X..g"},
      {kElementKick, 0, "X.x....x..X....."}}},
    {"Boom Bap", 0, 16, 1, 8, 3,  // 6
     {{kElementHiHat, 0, "x.x.x.x.x.x.x.x."},
      {kElementSnare, 0, "....X.......X..."},
      {kElementKick, 0, "X.....x...X..x.."}}},
    {"Trap", 0, 16, 1, 8, 3,  // 7
     {{kElementHiHat, 0, "x.x.x.x.x.xxx.x."},
      {kElementSnare, 0, "........X......."},
      {kElementKick, 0, "X.....X...X....."}}},
    {"Drum and Bass", 0, 16, 1, 8, 3,  // 8
     {{kElementHiHat, 0, "x.x.x.x.x.x.x.x."},
      {kElementSnare, 0, "....X.......X..."},
      {kElementKick, 0, "X.........X....."}}},
    {"Reggae One Drop", 0, 16, 1, 8, 3,  // 9
     {{kElementHiHat, 0, "x.x.x.x.x.x.x.x."},
      {kElementSnare, 1, "........X......."},
      {kElementKick, 0, "........X......."}}},
    {"Bossa Nova", 0, 16, 2, 8, 3,  // 10
     {{kElementRide, 0, "x.x.x.x.x.x.x.x.x.x.x.x.x.x.x.x."},
      {kElementSnare, 1, "X..X..X...X..X.....X..X..X..X..."},
      {kElementKick, 0, "X..xX..xX..xX..xX..xX..xX..xX..x"}}},
    {"Metal, Double Kick", 0, 16, 1, 8, 3,  // 11
     {{kElementRide, 0, "X.x.X.x.X.x.X.x."},
      {kElementSnare, 0, "....X.......X..."},
      {kElementKick, 0, "xxxxxxxxxxxxxxxx"}}},
    {"Blast Beat", 0, 16, 1, 8, 3,  // 12
     {{kElementCrash, 0, "x.x.x.x.x.x.x.x."},
      {kElementSnare, 0, ".x.x.x.x.x.x.x.x"},
      {kElementKick, 0, "x.x.x.x.x.x.x.x."}}},
    {"Shuffle", 0, 12, 1, 8, 3,  // 13
     {{kElementHiHat, 0, "x.xx.xx.xx.x"},
      {kElementSnare, 0, "...X.....X.."},
      {kElementKick, 0, "X.....X....."}}},
    {"Jazz Ride", 0, 12, 1, 8, 3,  // 14
     {{kElementRide, 0, "x..x.xx..x.x"},
      {kElementHiHatFoot, 0, "...x.....x.."},
      {kElementKick, 0, "g.....g....."}}},
    {"Half-Time Shuffle", 0, 12, 1, 8, 3,  // 15
     {{kElementHiHat, 0, "x.xx.xx.xx.x"},
      {kElementSnare, 0, ".g.gg.X.g.g."},
      {kElementKick, 0, "X....xX.x..."}}},
    {"Disco", 0, 16, 1, 8, 4,  // 16
     {{kElementHiHat, 1, "..X...X...X...X."},
      {kElementHiHat, 0, "x...x...x...x..."},
      {kElementSnare, 0, "....X.......X..."},
      {kElementKick, 0, "X...X...X...X..."}}},
    {"Motown", 0, 16, 1, 8, 3,  // 17
     {{kElementHiHat, 0, "x.x.x.x.x.x.x.x."},
      {kElementSnare, 0, "x...X...x...X..."},
      {kElementKick, 0, "X.....x.X......."}}},
    {"Samba", 0, 16, 1, 8, 3,  // 18
     {{kElementHiHat, 0, "xxXxxxXxxxXxxxXx"},
      {kElementSnare, 1, "..x..x.x..x..x.x"},
      {kElementKick, 0, "X..xX..xX..xX..x"}}},
    {"Dembow", 0, 16, 1, 8, 3,  // 19
     {{kElementHiHat, 0, "x.x.x.x.x.x.x.x."},
      {kElementSnare, 0, "...X..X....X..X."},
      {kElementKick, 0, "X...X...X...X..."}}},
    {"Trap, Rolls", 0, 16, 1, 8, 3,  // 20
     {{kElementHiHat, 0, "x.x.xxx.x.x.xxxx"},
      {kElementSnare, 0, "........X......."},
      {kElementKick, 0, "X.....X...X..X.."}}},
    {"Drum and Bass, Busy", 0, 16, 1, 8, 3,  // 21
     {{kElementHiHat, 0, "x.xxx.x.x.xxx.x."},
      {kElementSnare, 0, "....X..g....X..g"},
      {kElementKick, 0, "X.........X....."}}},
    {"Train Beat", 0, 16, 1, 8, 2,  // 22
     {{kElementSnare, 0, "ggggXgggggggXggg"},
      {kElementKick, 0, "X.......X......."}}},
    {"Waltz", 0, 12, 1, 6, 3,  // 23
     {{kElementHiHat, 0, "x.x.x.x.x.x."},
      {kElementSnare, 0, "....x...x..."},
      {kElementKick, 0, "X..........."}}},
    {"Waltz, Ride", 0, 12, 1, 6, 3,  // 24
     {{kElementRide, 0, "X.x.x.x.x.x."},
      {kElementSnare, 0, "....X...X..."},
      {kElementKick, 0, "X.......x..."}}},
    {"Jazz Waltz", 0, 9, 1, 6, 3,  // 25
     {{kElementRide, 0, "x..x.xx.."},
      {kElementHiHatFoot, 0, "...x....."},
      {kElementKick, 0, "g........"}}},
    {"Six Eight", 0, 12, 1, 6, 3,  // 26
     {{kElementHiHat, 0, "x.x.x.x.x.x."},
      {kElementSnare, 0, "......X....."},
      {kElementKick, 0, "X.........x."}}},
    {"Snare, Last Two Beats", 1, 16, 1, 8, 3,  // 27
     {{kElementHiHat, 0, "x.x.x.x........."},
      {kElementSnare, 0, "....X...56789XXX"},
      {kElementKick, 0, "X.......X......."}}},
    {"Around the Toms", 1, 16, 1, 8, 6,  // 28
     {{kElementHiHat, 0, "x.x.x.x........."},
      {kElementSnare, 0, "....X...XX......"},
      {kElementTomHigh, 0, "..........XX...."},
      {kElementTomMid, 0, "............XX.."},
      {kElementFloorTom, 0, "..............XX"},
      {kElementKick, 0, "X..............."}}},
    {"Toms Down the Bar", 1, 16, 1, 8, 5,  // 29
     {{kElementSnare, 0, "xxxx............"},
      {kElementTomHigh, 0, "....xxxx........"},
      {kElementTomMid, 0, "........xxxx...."},
      {kElementFloorTom, 0, "............XXXX"},
      {kElementKick, 0, "X...X...X...X..."}}},
    {"Unison Hits", 1, 16, 1, 8, 3,  // 30
     {{kElementCrash, 0, "X.......X.X.X..."},
      {kElementSnare, 0, "X.......X.X.X..."},
      {kElementKick, 0, "X.......X.X.X..."}}},
    {"Triplets", 1, 12, 1, 8, 5,  // 31
     {{kElementHiHat, 0, "x.xx.x......"},
      {kElementSnare, 0, "...X..xxx..."},
      {kElementTomHigh, 0, ".........xx."},
      {kElementFloorTom, 0, "...........X"},
      {kElementKick, 0, "X.....X..X.."}}},
    {"Snare Roll", 1, 16, 1, 8, 2,  // 32
     {{kElementSnare, 0, "1122334455667799"},
      {kElementKick, 0, "X...X...X...X..."}}},
    {"Waltz Fill", 1, 12, 1, 6, 5,  // 33
     {{kElementHiHat, 0, "x.x.x......."},
      {kElementSnare, 0, "....X...5789"},
      {kElementTomHigh, 0, "......XX...."},
      {kElementFloorTom, 0, "..........XX"},
      {kElementKick, 0, "X..........."}}},
    {"Jazz Waltz Fill", 1, 9, 1, 6, 4,  // 34
     {{kElementRide, 0, "x........"},
      {kElementSnare, 0, "..g..gX.X"},
      {kElementFloorTom, 0, ".......X."},
      {kElementKick, 0, "X........"}}},
    {"Six Eight Fill", 1, 12, 1, 6, 4,  // 35
     {{kElementHiHat, 0, "x.x.x......."},
      {kElementSnare, 0, "......XXX..."},
      {kElementFloorTom, 0, ".........XXX"},
      {kElementKick, 0, "X.....X....."}}},
    {"Phonk", 0, 16, 1, 8, 4,  // 36
     {{kElementHiHat, 0, "x.x.x.x.x.x.x.x."},
      {kElementSnare, 0, "........X......."},
      {kElementClap, 0, "........X......."},
      {kElementKick, 0, "X......X..X....."}}},
    {"Phonk, Rolls", 0, 32, 1, 8, 4,  // 37
     {{kElementHiHat, 0, "x...x...x...4689x...x...x.x.3579"},
      {kElementSnare, 0, "................X..............."},
      {kElementClap, 0, "................X..............."},
      {kElementKick, 0, "X.............X.....X.....x....."}}},
    {"Memphis", 0, 16, 1, 8, 3,  // 38
     {{kElementHiHat, 0, "x...x...x...x..."},
      {kElementSnare, 0, "........X......."},
      {kElementKick, 0, "X.........X....."}}},
    {"Phonk Roll", 1, 32, 1, 8, 4,  // 39
     {{kElementHiHat, 0, "x...x...x...x...xxxxxxxx........"},
      {kElementSnare, 0, "................X.......1357999X"},
      {kElementClap, 0, "................X..............."},
      {kElementKick, 0, "X.............X................."}}},
    {"Tamborzão", 0, 16, 1, 8, 4,  // 40
     {{kElementHiHat, 0, "x.x.x.x.x.x.x.x."},
      {kElementClap, 0, "....X.......X..."},
      {kElementCongaLow, 0, ".x...x.x.x...x.x"},
      {kElementKick, 0, "X..X..X...X..X.."}}},
    {"Tamborzão, Busy", 0, 16, 1, 8, 6,  // 41
     {{kElementHiHat, 0, "x.xxx.xxx.xxx.xx"},
      {kElementClap, 0, "....X.......X..."},
      {kElementSnare, 0, "....X..g....X..g"},
      {kElementCongaLow, 0, ".x...x.x.x...x.x"},
      {kElementCongaHigh, 1, "..x.....x.x....x"},
      {kElementKick, 0, "X..X..X...X..XX."}}},
    {"Funk Carioca, Sparse", 0, 16, 1, 8, 2,  // 42
     {{kElementClap, 0, "....X.......X..."},
      {kElementKick, 0, "X.....X...X....."}}},
    {"Tamborzão Fill", 1, 16, 1, 8, 4,  // 43
     {{kElementCongaHigh, 1, "....x.x.x.xxxxxx"},
      {kElementCongaLow, 0, "xx.x..........XX"},
      {kElementClap, 0, "............XXXX"},
      {kElementKick, 0, "X..X..X........."}}},
};

// The row for a group g (0 to 5) and density d (1 to 5) is g x 5 + d - 1, so Travis Picking in 6/8
// at density 4 is 25 + 3 = 28, "Pm-iamFm-iam". The strings carry no step count. Densities 1 to 3
// have one character per eighth note, 8 in 4/4 and 6 in 3/4 or 6/8, while densities 4 and 5 have
// one per sixteenth, 16 or 12. A new string has to keep the length of its slot, or the bar and the
// string no longer line up. Some strings occur twice, such as rows 9 and 14, so only the position
// identifies a row.
const char* const kPickingPatterns[kPickingPatternCount] = {
    "P-------", "T-i-m-a-", "TimaFima", "P-imaimaQ-imaima", "TimamimaFimamima",
    "P-----", "T-i-m-", "Timami", "P-imaimQ-ima", "TimamiFimami",
    "P-----", "T-iF-m", "TimFma", "P-imaiQ-imai", "TimamiFimami",
    "P---F---", "P-F-T-F-", "PmFiTmFi", "Pm-iFmTa-mFiTm-i", "PimiFamiTimiFami",
    "P---F-", "P-F-T-", "PmFiTm", "Pm-iFmTa-mFi", "PimiFamiTimi",
    "P--F--", "P-mF-m", "PmiFma", "Pm-iamFm-iam", "PimiamFimiam",
};

// This is the same constant that sizes kPatterns, so indices from 0 to the count minus 1 all reach
// a real row through drumPattern. The count covers fills as well as grooves: rows 27 to 35, 39 and
// 43 have fill set, the other 33 are grooves. Fills are not one contiguous block, since grooves
// follow at 36, so a caller that wants just one kind has to test the fill field of each row and
// cannot cut the range at an index.
u32 drumPatternCount() { return kDrumPatternCount; }

// The index is unsigned, so a single comparison covers both ends: 43 gives "Tamborzão Fill", 44
// gives "Rock", and a -1 from patternNamed converted to u32 becomes 4294967295 and also gives
// "Rock". The caller therefore gets a usable row for every index, but cannot tell the fallback
// from a real request for row 0; where that matters, test the index before calling. The reference
// points into the constant table, so it stays valid for the whole run, nobody has to free it, and
// two calls with the same index return the same object.
const DrumPattern& drumPattern(u32 index) { return kPatterns[index < kDrumPatternCount ? index : 0]; }

// Works on one character alone: the element and technique come from the PatternLane, so an 'x' has
// the same velocity on an open hat as on a kick. The result doubles as the test for a hit, because
// every character that sounds gives at least 30 and 0 is left for rests. The largest result is
// 126, which keeps within the 1 to 127 range of a MIDI note-on. The caller picks the character:
// step s of bar b is at b x steps + s, so in "Bossa Nova" step 3 of the second bar is character
// 19.
u8 drumPatternVelocity(char step) {
    // The comparison is case-sensitive, and patterns use the pair to shape a bar: the "Rock"
    // hi-hat "X.x.X.x.X.x.X.x." plays 118 on steps 0, 4, 8 and 12 and 92 on the off-beats between
    // them. An 'X' is not the loudest step, as it lies between '8' at 114 and '9' at 126. The
    // snare of "Phonk Roll" ends in "1357999X", which climbs 30, 54, 78, 102, 126 and then drops
    // back to 118 on the final hit. Changing this value shifts accents against the digit ramps
    // that lead into them.
    if (step == 'X') return 118;
    // The plain hit lies between '6' at 90 and '7' at 102 on the digit scale, which matters where
    // a lane mixes both. In "Phonk, Rolls" the hi-hat has "4689x" across the middle of its string:
    // 66, 90, 114, 126, then back to 92 on the step where the snare and clap land. Lanes written
    // only in 'x', such as the three of "Blast Beat", play at one even level, so this value alone
    // sets how loud they are.
    if (step == 'x') return 92;
    // A ghost note has to stay above 0, or it would turn into a rest, and well below 'x', or it
    // would stop reading as a background stroke. It falls between '1' at 30 and '2' at 42. The
    // "Funk" snare "....X..g.g..X..g" shows the contrast inside one lane: 118 on steps 4 and 12,
    // 38 on steps 7, 9 and 15. The letter is not tied to the snare, since "Jazz Ride" uses it for
    // a soft kick on steps 0 and 6 of its 12.
    if (step == 'g') return 38;
    // C++ guarantees that the digits are contiguous, so step - '0' is the digit's value: '1' gives
    // 30, '5' gives 78, '9' gives 126. The "Snare Roll" lane "1122334455667799" thus rises by 12
    // every two steps up to 102 and jumps by 24 at the end, because it leaves out '8'. '0' is
    // excluded by the lower bound and is a rest, not a hit at 18. The sum is computed as int and
    // narrowed to u8; a slope of 13 would still fit the type, but would take '9' to 135, past the
    // MIDI maximum of 127.
    if (step >= '1' && step <= '9') return u8(18 + 12 * (step - '0'));
    // Besides '.', which the lanes use for a rest, this takes in '0', '-', a lowercase or
    // uppercase letter not tested above, and the string's terminator. A mistyped letter in a lane
    // therefore makes a silent step and raises no error, which is worth remembering when a new
    // pattern lacks a hit. Drum lanes have no hold sign, unlike the picking strings, so '-' here
    // is plain silence. A result of 0 for the terminator does not let a caller read on: the
    // position must stay below steps x bars.
    return 0;
}

// Styles refer to their grooves and fills by name, in the drums and fills slots of StyleDef, and
// this turns such a name into a row for drumPattern. The link is plain text that the compiler does
// not check, so renaming a pattern means changing each style slot that holds the old name. Style
// and pattern names are separate sets: "Funk" occurs in both, but the style name "Blues Shuffle"
// gives -1, as its pattern is called "Shuffle". Row 0 is a valid answer, so test the result for
// being negative, not for being zero.
i32 patternNamed(const char* name) {
    // Null is an ordinary input here, because empty slots in a style are null: "Pop" has two fills
    // and a null third, "Bossa Nova" has no fills at all, and the rows from 26 on have no drums
    // either. With this test a caller can hand over a slot as it is. It must come before the loop,
    // since strcmp on a null pointer is undefined behaviour. An empty string needs no case of its
    // own; it equals no pattern name and runs through to the -1 at the end.
    if (!name) return -1;
    // Each row must have a name, because strcmp reads it unchecked. Raising kDrumPatternCount
    // without adding a row would leave a zeroed one whose name is null, so change the two
    // together. The match covers the whole string: "Trap, Rolls" passes over row 7, "Trap", at the
    // comma and is found at row 20. Bytes are compared, so case counts, and "Tamborzão" needs the
    // same encoding of its accented letter in the caller's text. If two rows shared a name, the
    // lower one would win and the other could not be reached by name.
    for (u32 i = 0; i < kDrumPatternCount; ++i)
        if (std::strcmp(kPatterns[i].name, name) == 0) return i32(i);
    // An unknown name and a null one give the same answer, so a caller that has to tell an empty
    // slot from a misspelt name must look at the pointer itself. "rock" or "Rock " with a trailing
    // space ends here after all 44 comparisons. Check for -1 before using the result as an index
    // into kPatterns, where it would read outside the array; drumPattern would accept it after
    // conversion, but would play "Rock" in place of the missing pattern.
    return -1;
}

}  // namespace vx
