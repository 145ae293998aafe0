// The style, drum-pattern and picking rows as the band's musical vocabulary
// was written down, one printed line per row, for the cross-check in
// SmartTablesTest. Kept as text on purpose: the test resolves element keys
// and technique names through the drum element table instead of trusting the
// numbers in the tables under test.
#pragma once

namespace vx::test {

// Every style row as "name | drums | fills | bass | walk | guitar | keys | flags", lists
// joined with "; " and flags as written: approach, then the twelve numbers.
const char* const kStyleRows[] = {
    "Rock | Half-Time; Rock; Rock; Rock, Sixteenths; Rock, Sixteenths | Snare, Last Two Beats; Around the Toms; Toms Down the Bar | R---R---; R-R-R-R-; RRRRRRRA; RRRRRRRA; RR8RRR5A |  | p-------; P-P-P-P-; PPPPPPPp; pPPPpPPP; pPpPpPpP | C-------; C---C---; C-C-C-C-; C-CCC-CC; CCCCCCCC | R 1 0 0 0 1 1 0 8 0 0 0 0",
    "Pop | Half-Time; Rock; Rock; Four on the Floor; Four on the Floor | Snare, Last Two Beats; Around the Toms | R-------5-------; R-------5---R---; R-----R-5---R-A-; R-----R-5---R-A-; R-R---R-5---R-A- |  | D-------; D---D-U-; D-DU-UDU; D-DU-UDU; DUDUDUDU | C-------; C---C---; C--C--C-; L-C-L-C-; L-CCL-CC | R 1 0 0 1 1 0 0 8 0 0 0 0",
    "Jazz Swing | Jazz Ride; Jazz Ride; Jazz Ride; Jazz Ride; Jazz Ride | Triplets | R-5-; R-5-; R35A; R35A; R35A | R35A; R58A; R85A; R23A | D---; D-D-; DDDD; DDDD; DDDD | C---; .C.C; .C.C; C..C; .C.C | 5 0 1 1 0 0 0 1 8 0 0 0 0",
    "Bossa Nova | Bossa Nova; Bossa Nova; Bossa Nova; Bossa Nova; Bossa Nova |  | R-------R-------; R-----5-R-----5-; R-----5-R-----5-; R-----5-R-----5-; R-----5-R-----5- |  | R-------F-------; R--D--D-F--D--D-; R--D--D-F--D-D--; R--D--D-F--D-D--; R-DD-DD-F-DD-DD- | C---------------; C--C--C---C--C--; C--C--C---C--C--; C--C--C---C--C--; C-CC-CC-C-CC-CC- | 5 0 1 0 0 0 0 1 8 0 0 0 0",
    "Funk | Boom Bap; Funk; Funk; Funk; Funk | Snare, Last Two Beats; Snare Roll | R-------5-------; R-----R-5---R---; R..R..8.R.5.R.A.; R..R..8.R.5.R.A.; R.8R..8.R.5R.RA. |  | x.x.x.x.x.x.x.x.; D.xU.xD.xUx.D.xU; D.xU.xD.xUx.D.xU; DxxUxxDxxUxxDxxU; DxUxDxUxDxUxDxUx | S...S...S...S...; ..S...S...S...S.; S..S..S.S..S..S.; S..S..S.S..S..S.; S.SS.SS.S.SS.SS. | R 1 0 0 1 1 0 1 8 0 0 0 0",
    "Blues Shuffle | Shuffle; Shuffle; Shuffle; Shuffle; Half-Time Shuffle | Triplets | R--5--R--5--; R--5--R--5--; R-R3-35-56-6; R-R3-35-56-6; R-R3-35-57-6 |  | D-----D-----; D--D--D--D--; D-UD-UD-UD-U; D-UD-UD-UD-U; D-UD-UD-UD-U | C-----C-----; C--C--C--C--; C-CC-CC-CC-C; L-CL-CL-CL-C; L-CL-CL-CL-C | R 1 0 0 0 0 0 0 8 0 0 0 0",
    "Reggae | Reggae One Drop; Reggae One Drop; Reggae One Drop; Reggae One Drop; Reggae One Drop |  | R-------R-------; R-----5-R-------; R---.-5-R-.-3-5-; R---.-5-R-.-3-5-; R-.R.-5-R-.83-5- |  | ....S.......S...; ....S.......S...; ..S...S...S...S.; ..S...S...S...S.; ..SS..SS..SS..SS | ....S.......S...; ....S.......S...; ..S...S...S...S.; ..S...S...S...S.; ..SS..SS..SS..SS | 5 0 1 0 0 0 0 1 8 0 0 0 0",
    "Country | Rock; Rock; Rock; Rock; Rock, Sixteenths | Snare, Last Two Beats | R-------; R---5---; R---5---; R-5-R-5-; R-5-R-5A |  | R---D---F---D---; R---D---F---D---; R---D-U-F---D-U-; R---D-U-F---D-U-; R-D-D-U-F-D-D-U- | L---C---L---C---; L---C---L---C---; L---C-C-L---C-C-; L---C-C-L---C-C-; L-C-C-C-L-C-C-C- | 5 1 0 0 0 0 0 0 8 0 0 0 0",
    "Ballad | Half-Time; Half-Time; Half-Time; Rock; Rock | Snare Roll | R-------; R-------; R---5---; R---5---; R-5-R-5- |  | a---b---c---d---; a-b-c-d-c-b-c-d-; a-b-c-d-c-b-c-d-; D-------D---D-U-; D---D-U-D-DU-UDU | C---------------; L---C---C---C---; a-b-c-d-c-b-c-d-; L-C-C-C-L-C-C-C-; L-CCC-CCL-CCC-CC | 5 1 1 0 0 0 0 0 8 0 0 0 0",
    "Metal | Half-Time; Rock, Sixteenths; Metal, Double Kick; Metal, Double Kick; Blast Beat | Toms Down the Bar; Unison Hits | R---R---; R-R-R-R-; RRRRRRRR; RRRRRRRRRRRRRRRR; RRRRRRRRRRRRRRRR |  | p-------; P-P-P-P-; PPPPPPPP; PPPPPPPPPPPPPPPP; PPPPPPPPPPPPPPPP | C-------; C-------; C---C---; C---C---; C-C-C-C- | R 1 0 0 0 0 1 0 8 0 0 0 0",
    "House | Four on the Floor; Four on the Floor; Four on the Floor; Four on the Floor; Four on the Floor |  | R-------R-------; ..R-..R-..R-..R-; ..R-..R-..R-..R-; ..R-8-R-..R-8-R-; ..R-8-R-8-R-8-R- |  | ....S.......S...; ..S...S...S...S.; ..S...S...S...S.; ..S.S.S...S.S.S.; S.S.S.S.S.S.S.S. | C---------------; ..S...S...S...S.; ..S...S...S...S.; ..S.S.S...S.S.S.; S.S.S.S.S.S.S.S. | R 1 0 0 0 0 0 1 8 0 0 0 0",
    "Hip Hop | Boom Bap; Boom Bap; Boom Bap; Trap; Trap | Snare Roll | R-------........; R-----..........; R-----.-..R-5-..; R-----.-..R-5-..; R-----.-..R-5-8. |  | D---------------; D-------D-------; D-----D-..D-----; D-----D-..D-----; D-----D-..D-D--- | C---------------; C-------C-------; C-----C-..C-----; C-----C-..C-----; C-----C-..C-C--- | R 0 1 0 1 0 0 0 8 0 0 0 0",
    "Disco | Four on the Floor; Disco; Disco; Disco; Disco | Snare, Last Two Beats; Snare Roll | R-------R-------; R-8-R-8-R-8-R-8-; R-8-R-8-R-8-R-8-; R8R8R8R8R8R8R-8A; R8R8R8R85858R-8A |  | ..S...S...S...S.; ..S...S...S...S.; xSxSxSxSxSxSxSxS; xSxSxSxSxSxSxSxS; SSxSSSxSSSxSSSxS | C---------------; ..S...S...S...S.; ..S...S...S...S.; C-S-..S.C-S-..S.; S.S.S.S.S.S.S.S. | R 1 0 0 0 0 0 1 8 0 0 0 0",
    "Punk | Rock; Punk; Punk; Punk; Punk | Snare Roll; Unison Hits | R---R---; R-R-R-R-; RRRRRRRR; RRRRRRRR; RRRRRRRA |  | p-------; p-p-p-p-; pppppppp; pppppppp; pppppppp | C-------; C---C---; C-C-C-C-; CCCCCCCC; CCCCCCCC | R 1 0 0 0 0 1 0 8 0 0 0 0",
    "Soul | Half-Time; Motown; Motown; Motown; Motown | Snare, Last Two Beats; Around the Toms | R-------5-------; R-----5-R---5---; R--R--5-R---6-A-; R--R--5-R-5-6-A-; R-8R--5-R-5-6-A- |  | ....S.......S...; ....S.......S...; ..S.S...S.S.S...; ..S.S...S.S.S...; S.S.S.S.S.S.S.S. | C---------------; C---C---C---C---; L---C---L---C---; L-C-C-C-L-C-C-C-; L-CCC-C-L-CCC-C- | 5 1 0 0 0 0 0 0 8 0 0 0 0",
    "Samba | Bossa Nova; Samba; Samba; Samba; Samba | Snare Roll | R-------5-------; R-----5-R-----5-; R--5R--5R--5R--5; R--5R--5R--5R--5; R-55R-55R--5R-A5 |  | R-------F-------; R.D.D.D.F.D.D.D.; R.DD.D.DF.DD.D.D; R.DD.D.DF.DD.D.D; RDDD.DDDFDDD.DDD | C---------------; C..C..C...C..C..; C..C..C...C..C..; C.CC.C.CC.CC.C.C; C.CC.C.CC.CC.C.C | 5 1 0 0 0 0 0 1 8 0 0 0 0",
    "Reggaeton | Dembow; Dembow; Dembow; Dembow; Dembow | Snare Roll | R-------R-------; R--R--R-R--R--R-; R--R--R-R--R--R-; R--R--R-R--5--R-; R--R--R-R--5--8- |  | a--b--c-a--b--c-; a--b--c-a--b--c-; a--b--c-b--c--d-; a--b--c-b--c--d-; a-bb-cc-b-cc-dd- | C---------------; C--S--S-C--S--S-; C--S--S-C--S--S-; S--S--S-S--S--S-; S--S--S-S--S--S- | R 1 0 0 0 0 0 1 8 0 0 0 0",
    "Trap | Trap; Trap; Trap; Trap, Rolls; Trap, Rolls | Snare Roll | R---------------; R-----------R---; R-----R---R-----; R-----R---R---5-; R-----R-R-R---8- |  | a---b---c---b---; a---b---c---b---; a---b---c---b---; a-b-c-b-a-b-c-b-; a-b-c-b-a-b-c-b- | C---------------; C---------------; C---------------; C-------C-------; C-------C---C--- | R 0 1 0 0 0 0 0 8 0 0 0 0",
    "Drum and Bass | Half-Time; Drum and Bass; Drum and Bass; Drum and Bass, Busy; Drum and Bass, Busy | Snare Roll; Snare, Last Two Beats | R---------------; R-------------5-; R---------R---5-; R-----R---R---5-; R-----R-8-R---5- |  | a-------b-------; a-------b-------; a---b---c---b---; a---b---c---b---; a-b-c-b-a-b-c-b- | C---------------; C---------------; C-------C-------; ..S...S...S...S.; ..S...S...S...S. | R 1 1 0 0 0 0 0 8 0 0 0 0",
    "Folk | Half-Time; Train Beat; Train Beat; Train Beat; Rock | Snare, Last Two Beats | R-------; R---5---; R---5---; R-5-R-5-; R-5-R-5A |  | D-------; D---D-U-; D-DU-UDU; D-DU-UDU; DUDUDUDU | C-------; C---C---; C-C-C-C-; L-C-L-C-; L-CCL-CC | 5 1 0 0 0 0 0 0 8 0 0 0 0",
    "Waltz | Waltz; Waltz; Waltz; Waltz, Ride; Waltz, Ride | Waltz Fill | R-----; R-----; R---5-; R-5-3-; R-5-8- |  | R-D-D-; R-D-D-; R-D-DU; R-DUDU; RUDUDU | C-----; L-C-C-; L-C-C-; L-CCCC; L-C-CC | 5 1 0 0 0 0 0 0 6 0 0 0 0",
    "Jazz Waltz | Jazz Waltz; Jazz Waltz; Jazz Waltz; Jazz Waltz; Jazz Waltz | Jazz Waltz Fill | R--; R-5; R5A; R5A; R5A | R5A; R3A; R8A; R2A | D--; DDD; DDD; DDD; DDD | C--------; ...C..C..; ...C..C..; ..C..C..C; ...C.CC.. | 5 0 1 1 0 0 0 1 6 0 0 0 0",
    "6/8 Ballad | Six Eight; Six Eight; Six Eight; Six Eight; Six Eight | Six Eight Fill | R-----; R-----; R--5--; R--5--; R-5R-5 |  | a-----; abcdcb; abcdcb; D--D--; D-UD-U | C-----; abcdcb; LCCLCC; LCCLCC; LCCLCC | 5 1 1 0 0 0 0 0 6 0 0 0 0",
    "Phonk | Memphis; Phonk; Phonk; Phonk; Phonk, Rolls | Phonk Roll; Snare Roll | R---------------; R-----------R---; R------R--R-----; R------8--R---5-; R-----8R--R-8-5- |  | a---------------; a-----b---c-----; a.a...b...c.b...; a.a.b.a.c..b.a..; a.ab..a.c.cb.a.. | a---------------; a..a..b...a..c..; a.aa..b.a..c..b.; a.ab.ac.a.ab.ca.; aaba.ac.aaba.cb. | R 0 1 0 0 0 0 1 8 12 1 1 0",
    "Funk Carioca | Funk Carioca, Sparse; Tamborzão; Tamborzão; Tamborzão, Busy; Tamborzão, Busy | Tamborzão Fill | R---------------; R-----R---R-----; R--R--R---R--R--; R--R--R---R--R--; R--R--8---R--R5- |  | a---------------; a..a..a.........; a..a..a...b..b..; a..a..a.b..b..c.; a..a..a.b..b..cb | a---------------; a..a..a.........; a..a..a...b..b..; a..a..a.b..b..c.; a.aa.aa.b..b..cb | R 0 1 0 1 0 0 1 8 12 1 0 1",
    "Fingerpicking |  |  |  |  |  |  | R 0 0 0 0 0 0 0 8 0 0 0 0",
    "Travis Picking |  |  |  |  |  |  | R 0 0 0 0 0 0 0 8 0 0 0 0",
    "String Section |  |  |  |  |  |  | R 0 0 0 0 0 0 0 8 0 0 0 0",
    "Chant |  |  |  |  |  |  | R 0 0 0 0 0 0 0 8 0 0 0 0",
    "Ambient |  |  |  |  |  |  | R 0 0 0 0 0 0 0 8 0 0 0 0",
    "Drone |  |  |  |  |  |  | R 0 0 0 0 0 0 0 8 0 0 0 0",
};

// Every drum pattern as "name | fill | steps | bars | eighths | key (technique) steps; ...".
const char* const kPatternRows[] = {
    "Rock | no | 16 | 1 | 8 | hihat X.x.X.x.X.x.X.x.; snare ....X.......X...; kick X.......X.X.....",
    "Rock, Sixteenths | no | 16 | 1 | 8 | hihat Xxxxxxxxxxxxxxxx; snare ....X.......X...; kick X.....x.X.x.....",
    "Half-Time | no | 16 | 1 | 8 | hihat X.x.x.x.X.x.x.x.; snare ........X.......; kick X......x..X.....",
    "Punk | no | 16 | 1 | 8 | hihat x.x.x.x.x.x.x.x.; snare ..X...X...X...X.; kick X...X...X...X...",
    "Four on the Floor | no | 16 | 1 | 8 | hihat (open) ..x...x...x...x.; hihat x...x...x...x...; clap ....X.......X...; kick X...X...X...X...",
    "Funk | no | 16 | 1 | 8 | hihat Xxxxxxxxxxxxxxxx; snare ....X..g.g..X..g; kick X.x....x..X.....",
    "Boom Bap | no | 16 | 1 | 8 | hihat x.x.x.x.x.x.x.x.; snare ....X.......X...; kick X.....x...X..x..",
    "Trap | no | 16 | 1 | 8 | hihat x.x.x.x.x.xxx.x.; snare ........X.......; kick X.....X...X.....",
    "Drum and Bass | no | 16 | 1 | 8 | hihat x.x.x.x.x.x.x.x.; snare ....X.......X...; kick X.........X.....",
    "Reggae One Drop | no | 16 | 1 | 8 | hihat x.x.x.x.x.x.x.x.; snare (cross-stick) ........X.......; kick ........X.......",
    "Bossa Nova | no | 16 | 2 | 8 | ride x.x.x.x.x.x.x.x.x.x.x.x.x.x.x.x.; snare (cross-stick) X..X..X...X..X.....X..X..X..X...; kick X..xX..xX..xX..xX..xX..xX..xX..x",
    "Metal, Double Kick | no | 16 | 1 | 8 | ride X.x.X.x.X.x.X.x.; snare ....X.......X...; kick xxxxxxxxxxxxxxxx",
    "Blast Beat | no | 16 | 1 | 8 | crash x.x.x.x.x.x.x.x.; snare .x.x.x.x.x.x.x.x; kick x.x.x.x.x.x.x.x.",
    "Shuffle | no | 12 | 1 | 8 | hihat x.xx.xx.xx.x; snare ...X.....X..; kick X.....X.....",
    "Jazz Ride | no | 12 | 1 | 8 | ride x..x.xx..x.x; hihat-foot ...x.....x..; kick g.....g.....",
    "Half-Time Shuffle | no | 12 | 1 | 8 | hihat x.xx.xx.xx.x; snare .g.gg.X.g.g.; kick X....xX.x...",
    "Disco | no | 16 | 1 | 8 | hihat (open) ..X...X...X...X.; hihat x...x...x...x...; snare ....X.......X...; kick X...X...X...X...",
    "Motown | no | 16 | 1 | 8 | hihat x.x.x.x.x.x.x.x.; snare x...X...x...X...; kick X.....x.X.......",
    "Samba | no | 16 | 1 | 8 | hihat xxXxxxXxxxXxxxXx; snare (cross-stick) ..x..x.x..x..x.x; kick X..xX..xX..xX..x",
    "Dembow | no | 16 | 1 | 8 | hihat x.x.x.x.x.x.x.x.; snare ...X..X....X..X.; kick X...X...X...X...",
    "Trap, Rolls | no | 16 | 1 | 8 | hihat x.x.xxx.x.x.xxxx; snare ........X.......; kick X.....X...X..X..",
    "Drum and Bass, Busy | no | 16 | 1 | 8 | hihat x.xxx.x.x.xxx.x.; snare ....X..g....X..g; kick X.........X.....",
    "Train Beat | no | 16 | 1 | 8 | snare ggggXgggggggXggg; kick X.......X.......",
    "Waltz | no | 12 | 1 | 6 | hihat x.x.x.x.x.x.; snare ....x...x...; kick X...........",
    "Waltz, Ride | no | 12 | 1 | 6 | ride X.x.x.x.x.x.; snare ....X...X...; kick X.......x...",
    "Jazz Waltz | no | 9 | 1 | 6 | ride x..x.xx..; hihat-foot ...x.....; kick g........",
    "Six Eight | no | 12 | 1 | 6 | hihat x.x.x.x.x.x.; snare ......X.....; kick X.........x.",
    "Snare, Last Two Beats | yes | 16 | 1 | 8 | hihat x.x.x.x.........; snare ....X...56789XXX; kick X.......X.......",
    "Around the Toms | yes | 16 | 1 | 8 | hihat x.x.x.x.........; snare ....X...XX......; tom-high ..........XX....; tom-mid ............XX..; floor-tom ..............XX; kick X...............",
    "Toms Down the Bar | yes | 16 | 1 | 8 | snare xxxx............; tom-high ....xxxx........; tom-mid ........xxxx....; floor-tom ............XXXX; kick X...X...X...X...",
    "Unison Hits | yes | 16 | 1 | 8 | crash X.......X.X.X...; snare X.......X.X.X...; kick X.......X.X.X...",
    "Triplets | yes | 12 | 1 | 8 | hihat x.xx.x......; snare ...X..xxx...; tom-high .........xx.; floor-tom ...........X; kick X.....X..X..",
    "Snare Roll | yes | 16 | 1 | 8 | snare 1122334455667799; kick X...X...X...X...",
    "Waltz Fill | yes | 12 | 1 | 6 | hihat x.x.x.......; snare ....X...5789; tom-high ......XX....; floor-tom ..........XX; kick X...........",
    "Jazz Waltz Fill | yes | 9 | 1 | 6 | ride x........; snare ..g..gX.X; floor-tom .......X.; kick X........",
    "Six Eight Fill | yes | 12 | 1 | 6 | hihat x.x.x.......; snare ......XXX...; floor-tom .........XXX; kick X.....X.....",
    "Phonk | no | 16 | 1 | 8 | hihat x.x.x.x.x.x.x.x.; snare ........X.......; clap ........X.......; kick X......X..X.....",
    "Phonk, Rolls | no | 32 | 1 | 8 | hihat x...x...x...4689x...x...x.x.3579; snare ................X...............; clap ................X...............; kick X.............X.....X.....x.....",
    "Memphis | no | 16 | 1 | 8 | hihat x...x...x...x...; snare ........X.......; kick X.........X.....",
    "Phonk Roll | yes | 32 | 1 | 8 | hihat x...x...x...x...xxxxxxxx........; snare ................X.......1357999X; clap ................X...............; kick X.............X.................",
    "Tamborzão | no | 16 | 1 | 8 | hihat x.x.x.x.x.x.x.x.; clap ....X.......X...; conga-low .x...x.x.x...x.x; kick X..X..X...X..X..",
    "Tamborzão, Busy | no | 16 | 1 | 8 | hihat x.xxx.xxx.xxx.xx; clap ....X.......X...; snare ....X..g....X..g; conga-low .x...x.x.x...x.x; conga-high (slap) ..x.....x.x....x; kick X..X..X...X..XX.",
    "Funk Carioca, Sparse | no | 16 | 1 | 8 | clap ....X.......X...; kick X.....X...X.....",
    "Tamborzão Fill | yes | 16 | 1 | 8 | conga-high (slap) ....x.x.x.xxxxxx; conga-low xx.x..........XX; clap ............XXXX; kick X..X..X.........",
};

// The picking strings in table order, compared by index, so moving an entry breaks the match. The
// comparison runs to kPickingPatternCount, so the array needs at least that many entries. Each
// source line holds five strings: the first three have 8 or 6 characters and the last two twice as
// many, which halves the time per character. In a 4/4 bar of 3840 ticks that is 480 for 8
// characters and 240 for 16. The second strings of the first three lines are those
// SmartPlayersTest expects at density 2 in 4/4, 3/4 and 6/8.
const char* const kPickingRows[] = {
    "P-------", "T-i-m-a-", "TimaFima", "P-imaimaQ-imaima", "TimamimaFimamima",
    "P-----", "T-i-m-", "Timami", "P-imaimQ-ima", "TimamiFimami",
    "P-----", "T-iF-m", "TimFma", "P-imaiQ-imai", "TimamiFimami",
    "P---F---", "P-F-T-F-", "PmFiTmFi", "Pm-iFmTa-mFiTm-i", "PimiFamiTimiFami",
    "P---F-", "P-F-T-", "PmFiTm", "Pm-iFmTa-mFi", "PimiFamiTimi",
    "P--F--", "P-mF-m", "PmiFma", "Pm-iamFm-iam", "PimiamFimiam",
};

}  // namespace vx::test
