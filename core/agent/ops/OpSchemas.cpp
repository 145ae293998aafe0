#include "core/agent/ops/OpSchemas.h"

#include <cstring>

#include "core/base/Arena.h"
#include "core/base/Assert.h"
#include "core/base/Text.h"
#include "core/io/Json.h"

namespace vx {

// One row per op; each schema lists "op" first, then the op's fields in the
// order the compact description names them.
const OpSchema kOps[kOpCount] = {
    {"write",
     R"json({"type":"object","additionalProperties":false,"required":["op","track","bars","text"],"properties":{"op":{"type":"string","enum":["write"]},"track":{"type":"string"},"voice":{"type":"integer"},"bars":{"type":"string"},"text":{"type":"string","description":"kivo-text bars (13 | e 5.6 | e 7.6 | q r | h (5.5 4.4) pm |): a duration holds until changed (13 | e D3 A3 E4 F4 q G4 - |), a fretted track takes pitches (fretted as a hand plays them), bars without numbers start at the op's first; a lead: 14 | e 7.3^gr(5.3^h) | e 9.3^h | e 10.3^p | e 9.3 | q 10.2^b(full)^~ | q 12.1^br(half) |; a held note: 15 | h r | h 7.2^tie(q) |\n16 | q - | q r | h x(5.3 5.2) |; drums: 13 | s kick+hh | s hh | s snare^fl+hh | s hh^gh | e kick+hh.open | q snare^ac | e r | q snare^gr(snare snare)^v90 |; keys: pitches (C4 middle C) or a chord symbol voiced: 13 | q [Am7] | q [Am7:inv1] | q [C/E] | q [Dm7:shell] |, options after colons: inv0-inv3, shell, drop2, bass, @C4 (its lowest there), 8va, 8vb; C4^8vb doubles a note an octave down. Lines read_bars writes under the notes come back with them: 13 pedal | down@1 change@3 up@4.5 |, 13 lyrics | Get- up _ the | (lyrics2 a second verse)"},"mode":{"type":"string","enum":["replace","merge"]}}})json"},
    {"drums",
     R"json({"type":"object","additionalProperties":false,"required":["op","track","bars","pattern"],"properties":{"op":{"type":"string","enum":["drums"]},"track":{"type":"string"},"voice":{"type":"integer"},"bars":{"type":"string"},"pattern":{"type":"string","description":"A drum pattern, a line per piece: BARS PIECE | steps |. The steps divide the bar evenly (16 sixteenths, 8 eighths, 12 or 24 triplets): . nothing, o hit, > accent, g ghost, f flam, d drag, r roll, z buzz roll, ~ the hit before lasts, + closed hi-hat, x open hi-hat (snare: cross-stick), h half-open, # choke, b ride bell, * rimshot. Pieces: kick snare hh pedal ride crash china splash tom1 tom2 ft, or any kit piece (a lane is added). Several |…| on a line are successive bars, alternating over a range; v90 after a line is its velocity. Example: 13-16 hh | +.+.+.+.+.+.+.x. |\n13-15 snare | ....o..g.g..o... |\n13-16 kick | o.....o...o..... | o.....o.o.o..... |\n16 tom1 | .... .... oooo .... |\n16 snare | ....o..g .... ffr> |"},"mode":{"type":"string","enum":["replace","merge"]}}})json"},
    {"strum",
     R"json({"type":"object","additionalProperties":false,"required":["op","track","bars","pattern"],"properties":{"op":{"type":"string","enum":["strum"]},"track":{"type":"string"},"voice":{"type":"integer"},"bars":{"type":"string"},"pattern":{"type":"string","description":"A guitar's strums over the song's chords: BARS | steps |, a character a step, the steps dividing the bar evenly (8 eighths, 16 sixteenths, 12 triplets; spaces ignored): D the chord strummed down, U its top strings up, d u lighter, x a muted strum, P a power chord palm-muted, . or - the chord rings on, _ it stops. Several |…| on a line are successive bars, alternating over a range; v90 after a line is its velocity. Example: 13-16 | D.DU .UDU D.DU .UDU |\n17 | D... .... x.x. DUDU |"},"voicing":{"type":"string","enum":["open","power"]},"mode":{"type":"string","enum":["replace","merge"]}}})json"},
    {"riff",
     R"json({"type":"object","additionalProperties":false,"required":["op","track","bars","pattern"],"properties":{"op":{"type":"string","enum":["riff"]},"track":{"type":"string"},"voice":{"type":"integer"},"bars":{"type":"string"},"pattern":{"type":"string","description":"A bass line by degrees of the chord sounding at each step: BARS | tokens |, the tokens (spaces between) dividing the bar evenly: R the root (a slash chord's bass), 3 5 7 6 the chord's own (7: b7 unless it has a major seventh), 2 4 9 the scale's, b3 #5 b7 an exact interval, 8 the octave, 5, an octave down, R' up, > a semitone below the next note, < above, x dead, . rest, - the note before held; marks after a token: R^gh 5^ac 8^st R^v90. Roots in the instrument's lowest octave, fretted as a hand plays the line. Example: 13-16 | R . R 5 8 . b7 > |\n17 | R - - - . . 5, > |"},"mode":{"type":"string","enum":["replace","merge"]}}})json"},
    {"comp",
     R"json({"type":"object","additionalProperties":false,"required":["op","track","bars","pattern"],"properties":{"op":{"type":"string","enum":["comp"]},"track":{"type":"string"},"voice":{"type":"integer"},"bars":{"type":"string"},"pattern":{"type":"string","description":"Keys comping over the song's chords: BARS | steps |, a character a step, the steps dividing the bar evenly: C the chord (voiced from its root, led from the one before), c lighter, S a short stab, s lighter, L the left hand's root, B both, 1-4 one note of the voicing from its lowest, . or - it rings on, _ it stops. Several |…| on a line are successive bars; v90 after a line is its velocity. Example: 13-16 | C..C .C.. B... S.S. |\n17 | L.1.2.3. C...C... |"},"mode":{"type":"string","enum":["replace","merge"]}}})json"},
    {"pedal",
     R"json({"type":"object","additionalProperties":false,"required":["op","track","bars","text"],"properties":{"op":{"type":"string","enum":["pedal"]},"track":{"type":"string","description":"keys, strings, a harp or any sampled or SoundFont part (not drums, not the Synth)"},"bars":{"type":"string"},"text":{"type":"string","description":"The sustain pedal a bar a line, its notes untouched: 13 | down@1 change@3 up@4.5 | (down, up, change: lifted and pressed again, half, or a value 0-127; @ a beat from 1, @2.5 the and of 2, or @:300 ticks); 14 | - | takes it off there"}}})json"},
    {"lyrics",
     R"json({"type":"object","additionalProperties":false,"required":["op","track","bars","text"],"properties":{"op":{"type":"string","enum":["lyrics"]},"track":{"type":"string"},"voice":{"type":"integer"},"verse":{"type":"integer"},"bars":{"type":"string"},"text":{"type":"string","description":"Words on the voice's notes, a syllable a note (its moment), the notes untouched: lines 13 | Get- up _ the | (a hyphen: the word goes on; _ a note that sings nothing), or words flowing from the first bar: Hel-lo dark-ness my old friend"}}})json"},
    {"set",
     R"json({"type":"object","additionalProperties":false,"required":["op","notes"],"properties":{"op":{"type":"string","enum":["set"]},"notes":{"type":"array","items":{"type":"string"}},"velocity":{"type":"integer"},"length":{"type":"string"},"fret":{"type":"integer"},"string":{"type":"integer"},"pitch":{"type":"string"},"add":{"type":"array","items":{"type":"string"}},"remove":{"type":"array","items":{"type":"string"}}}})json"},
    {"delete",
     R"json({"type":"object","additionalProperties":false,"required":["op"],"properties":{"op":{"type":"string","enum":["delete"]},"notes":{"type":"array","items":{"type":"string"}},"track":{"type":"string"},"bars":{"type":"string"}}})json"},
    {"move",
     R"json({"type":"object","additionalProperties":false,"required":["op","notes"],"properties":{"op":{"type":"string","enum":["move"]},"notes":{"type":"array","items":{"type":"string"}},"ticks":{"type":"integer"},"beats":{"type":"number"},"semitones":{"type":"integer"}}})json"},
    {"tempo",
     R"json({"type":"object","additionalProperties":false,"required":["op","bar"],"properties":{"op":{"type":"string","enum":["tempo"]},"bar":{"type":"integer"},"bpm":{"type":"number","description":"at bar (with to_bpm: default the tempo there)"},"to_bar":{"type":"integer","description":"a ramp: it arrives at to_bpm here (a ritardando into the outro: bar 29, to_bar 33, to_bpm 72)"},"to_bpm":{"type":"number"},"ramp":{"type":"boolean","description":"true: from bar to the next tempo change, gradually"}}})json"},
    {"velocity",
     R"json({"type":"object","additionalProperties":false,"required":["op","select"],"properties":{"op":{"type":"string","enum":["velocity"]},"select":{"type":"object","description":"The notes: track (\"Flute\", [\"t1\",\"t2\"]; default every track), bars (\"13-20\"), voice, pitch (\"above C5\", \"C4-G5\"), beats (\"downbeats\", \"offbeats\", \"2,4\"), velocity (\">90\"), marks ([\"st\"]), lane (drums: \"snare\"), tones (\"chord\" or \"passing\"), top (true: each moment's highest note), notes ([\"#41\"]). Bars picked are made the track's own first (linked copies and repeats there)"},"set":{"anyOf":[{"type":"integer"},{"type":"string"}],"description":"80, or a dynamic: ppp pp p mp mf f ff fff"},"scale":{"type":"number","description":"%: 85 a little softer"},"add":{"type":"integer"},"from":{"anyOf":[{"type":"integer"},{"type":"string"}],"description":"a curve over the notes' time, from this level (\"pp\" or 31)"},"to":{"anyOf":[{"type":"integer"},{"type":"string"}],"description":"…to this one (\"f\"); each note keeps its accent against the others"},"shape":{"type":"string","enum":["ramp","arch"],"description":"ramp: from → to; arch: from → to in the middle → from (a swell)"},"accent":{"type":"string","enum":["peak","bar_peaks","downbeats"],"description":"louder by amount: the highest picked note, each bar's highest, or the downbeats"},"amount":{"type":"integer"},"mark":{"type":"boolean","description":"accent marks (ac) on the accented notes too"}}})json"},
    {"quantize",
     R"json({"type":"object","additionalProperties":false,"required":["op","select","grid"],"properties":{"op":{"type":"string","enum":["quantize"]},"select":{"type":"object","description":"The notes: track (\"Flute\", [\"t1\",\"t2\"]; default every track), bars (\"13-20\"), voice, pitch (\"above C5\", \"C4-G5\"), beats (\"downbeats\", \"offbeats\", \"2,4\"), velocity (\">90\"), marks ([\"st\"]), lane (drums: \"snare\"), tones (\"chord\" or \"passing\"), top (true: each moment's highest note), notes ([\"#41\"]). Bars picked are made the track's own first (linked copies and repeats there)"},"grid":{"type":"string","description":"s, e, e/3, q…"},"strength":{"type":"number","description":"% of the way to the grid (100)"}}})json"},
    {"humanize",
     R"json({"type":"object","additionalProperties":false,"required":["op","select"],"properties":{"op":{"type":"string","enum":["humanize"]},"select":{"type":"object","description":"The notes: track (\"Flute\", [\"t1\",\"t2\"]; default every track), bars (\"13-20\"), voice, pitch (\"above C5\", \"C4-G5\"), beats (\"downbeats\", \"offbeats\", \"2,4\"), velocity (\">90\"), marks ([\"st\"]), lane (drums: \"snare\"), tones (\"chord\" or \"passing\"), top (true: each moment's highest note), notes ([\"#41\"]). Bars picked are made the track's own first (linked copies and repeats there)"},"timing":{"type":"number","description":"ms early or late at most (10; a chord's notes move together)"},"velocity":{"type":"number","description":"± at most (8)"},"seed":{"type":"integer"}}})json"},
    {"length",
     R"json({"type":"object","additionalProperties":false,"required":["op","select"],"properties":{"op":{"type":"string","enum":["length"]},"select":{"type":"object","description":"The notes: track (\"Flute\", [\"t1\",\"t2\"]; default every track), bars (\"13-20\"), voice, pitch (\"above C5\", \"C4-G5\"), beats (\"downbeats\", \"offbeats\", \"2,4\"), velocity (\">90\"), marks ([\"st\"]), lane (drums: \"snare\"), tones (\"chord\" or \"passing\"), top (true: each moment's highest note), notes ([\"#41\"]). Bars picked are made the track's own first (linked copies and repeats there)"},"set":{"type":"string","description":"a length: e, q., h+q"},"scale":{"type":"number","description":"% of each note's"},"legato":{"anyOf":[{"type":"boolean"},{"type":"number"}],"description":"true: each note to the next onset in its voice; 90: 90% of the way"}}})json"},
    {"articulate",
     R"json({"type":"object","additionalProperties":false,"required":["op","select"],"properties":{"op":{"type":"string","enum":["articulate"]},"select":{"type":"object","description":"The notes: track (\"Flute\", [\"t1\",\"t2\"]; default every track), bars (\"13-20\"), voice, pitch (\"above C5\", \"C4-G5\"), beats (\"downbeats\", \"offbeats\", \"2,4\"), velocity (\">90\"), marks ([\"st\"]), lane (drums: \"snare\"), tones (\"chord\" or \"passing\"), top (true: each moment's highest note), notes ([\"#41\"]). Bars picked are made the track's own first (linked copies and repeats there)"},"add":{"anyOf":[{"type":"array","items":{"type":"string"}},{"type":"string"}],"description":"ac mc st te fe gh ~ on any track; pm lr nh h p… on fretted ones"},"remove":{"anyOf":[{"type":"array","items":{"type":"string"}},{"type":"string"}]}}})json"},
    {"slur",
     R"json({"type":"object","additionalProperties":false,"required":["op","select"],"properties":{"op":{"type":"string","enum":["slur"]},"select":{"type":"object","description":"The notes: track (\"Flute\", [\"t1\",\"t2\"]; default every track), bars (\"13-20\"), voice, pitch (\"above C5\", \"C4-G5\"), beats (\"downbeats\", \"offbeats\", \"2,4\"), velocity (\">90\"), marks ([\"st\"]), lane (drums: \"snare\"), tones (\"chord\" or \"passing\"), top (true: each moment's highest note), notes ([\"#41\"]). Bars picked are made the track's own first (linked copies and repeats there)"},"each":{"type":"string","enum":["all","bar"],"description":"all: a slur from the first picked note to the last in each clip; bar: one a bar"},"remove":{"type":"boolean"}}})json"},
    {"automate",
     R"json({"type":"object","additionalProperties":false,"required":["op","track","target"],"properties":{"op":{"type":"string","enum":["automate"]},"track":{"type":"string","description":"t1… or master"},"target":{"type":"string","description":"volume (0-127, 100 unity; the master's: every track's, each from its fader: a fade), pan (-64-63), cc11 expression, cc1 modulation, cc74, pitchbend, a device's setting (#2.mix, drive.gain, autofilter.cutoff: read_sound's keys and ranges), source.cutoff (a Synth's), snare.volume (a kit piece)"},"bars":{"type":"string"},"shape":{"type":"string","enum":["ramp","arch","lfo","set","points"]},"from":{"type":"number"},"to":{"type":"number"},"value":{"type":"number"},"cycles":{"type":"number","description":"lfo: cycles a bar"},"points":{"type":"string","description":"bar.beat:value, in order: 13:20 15.3:100 17:40"},"curve":{"type":"string","enum":["linear","smooth","step"]}}})json"},
    {"repeat_section",
     R"json({"type":"object","additionalProperties":false,"required":["op","section"],"properties":{"op":{"type":"string","enum":["repeat_section"]},"section":{"type":"string","description":"a section by its name: \"Bridge\", \"Chorus#2\", \"last Chorus\"; or bars \"17-24\""},"times":{"type":"integer"},"linked":{"type":"boolean","description":"true (the default): the copy shares its clips (an edit to one changes both; make_unique to vary it); false: a copy of its own"}}})json"},
    {"copy_section",
     R"json({"type":"object","additionalProperties":false,"required":["op","section","at"],"properties":{"op":{"type":"string","enum":["copy_section"]},"section":{"type":"string","description":"a section by its name: \"Bridge\", \"Chorus#2\", \"last Chorus\"; or bars \"17-24\""},"at":{"anyOf":[{"type":"integer"},{"type":"string"}],"description":"where it goes in: a bar (it starts there, what was there moves later), \"end\", \"start\", \"before Chorus#2\", \"after Verse#1\""},"linked":{"type":"boolean","description":"true (the default): the copy shares its clips (an edit to one changes both; make_unique to vary it); false: a copy of its own"}}})json"},
    {"move_section",
     R"json({"type":"object","additionalProperties":false,"required":["op","section","at"],"properties":{"op":{"type":"string","enum":["move_section"]},"section":{"type":"string","description":"a section by its name: \"Bridge\", \"Chorus#2\", \"last Chorus\"; or bars \"17-24\""},"at":{"anyOf":[{"type":"integer"},{"type":"string"}],"description":"where it goes in: a bar (it starts there, what was there moves later), \"end\", \"start\", \"before Chorus#2\", \"after Verse#1\""}}})json"},
    {"swap_sections",
     R"json({"type":"object","additionalProperties":false,"required":["op","a","b"],"properties":{"op":{"type":"string","enum":["swap_sections"]},"a":{"type":"string","description":"a section (\"Verse#2\")"},"b":{"type":"string","description":"the other (\"Bridge\")"}}})json"},
    {"mute",
     R"json({"type":"object","additionalProperties":false,"required":["op","track"],"properties":{"op":{"type":"string","enum":["mute"]},"track":{"anyOf":[{"type":"string"},{"type":"array","items":{"type":"string"}}],"description":"\"Drums\", \"t2\" or [\"t2\", \"t3\"]"},"section":{"anyOf":[{"type":"string"},{"type":"array","items":{"type":"string"}}],"description":"\"Breakdown\", \"Chorus#2\" (a name several share: every one), or a list"},"bars":{"type":"string"},"unmute":{"type":"boolean","description":"true: back in"}}})json"},
    {"copy_bars",
     R"json({"type":"object","additionalProperties":false,"required":["op","select"],"properties":{"op":{"type":"string","enum":["copy_bars"]},"select":{"type":"object","description":"The notes: track (\"Flute\", [\"t1\",\"t2\"]; default every track), bars (\"13-20\"), voice, pitch (\"above C5\", \"C4-G5\"), beats (\"downbeats\", \"offbeats\", \"2,4\"), velocity (\">90\"), marks ([\"st\"]), lane (drums: \"snare\"), tones (\"chord\" or \"passing\"), top (true: each moment's highest note), notes ([\"#41\"]). Bars picked are made the track's own first (linked copies and repeats there)"},"to_bar":{"type":"integer","description":"the bar the copy starts at (the select's bars' first lands there)"},"to_track":{"type":"string","description":"another track (its instrument's: pitches kept, fretted as a hand plays them)"},"linked":{"type":"boolean","description":"whole clips on the same track (selected by track and bars alone) as linked copies"},"mode":{"type":"string","enum":["replace","merge"]},"revoice":{"type":"boolean","description":"each note moved to the same tone of the chord sounding where it lands"}}})json"},
    {"transpose",
     R"json({"type":"object","additionalProperties":false,"required":["op"],"properties":{"op":{"type":"string","enum":["transpose"]},"select":{"type":"object","description":"The notes: track (\"Flute\", [\"t1\",\"t2\"]; default every track), bars (\"13-20\"), voice, pitch (\"above C5\", \"C4-G5\"), beats (\"downbeats\", \"offbeats\", \"2,4\"), velocity (\">90\"), marks ([\"st\"]), lane (drums: \"snare\"), tones (\"chord\" or \"passing\"), top (true: each moment's highest note), notes ([\"#41\"]). Bars picked are made the track's own first (linked copies and repeats there)"},"semitones":{"type":"integer","description":"chromatic: 2 a tone up"},"to_key":{"type":"string","description":"\"D\", \"F#m\": the shortest way from the key in force"},"steps":{"type":"integer","description":"diatonic: scale steps in the key in force (2: a third up)"},"frets":{"type":"string","enum":["keep","refret"]}}})json"},
    {"double",
     R"json({"type":"object","additionalProperties":false,"required":["op","select"],"properties":{"op":{"type":"string","enum":["double"]},"select":{"type":"object","description":"The notes: track (\"Flute\", [\"t1\",\"t2\"]; default every track), bars (\"13-20\"), voice, pitch (\"above C5\", \"C4-G5\"), beats (\"downbeats\", \"offbeats\", \"2,4\"), velocity (\">90\"), marks ([\"st\"]), lane (drums: \"snare\"), tones (\"chord\" or \"passing\"), top (true: each moment's highest note), notes ([\"#41\"]). Bars picked are made the track's own first (linked copies and repeats there)"},"interval":{"anyOf":[{"type":"integer"},{"type":"string"}],"description":"semitones (12 an octave up, -12 down, 0 unison) or \"octave\", \"octave_down\", \"unison\""},"to_track":{"type":"string","description":"a track there is"},"instrument":{"type":"string","description":"a new track for it (flute, violin, synth…: the instruments add_track takes)"},"name":{"type":"string"}}})json"},
    {"transform",
     R"json({"type":"object","additionalProperties":false,"required":["op","select","how"],"properties":{"op":{"type":"string","enum":["transform"]},"select":{"type":"object","description":"The notes: track (\"Flute\", [\"t1\",\"t2\"]; default every track), bars (\"13-20\"), voice, pitch (\"above C5\", \"C4-G5\"), beats (\"downbeats\", \"offbeats\", \"2,4\"), velocity (\">90\"), marks ([\"st\"]), lane (drums: \"snare\"), tones (\"chord\" or \"passing\"), top (true: each moment's highest note), notes ([\"#41\"]). Bars picked are made the track's own first (linked copies and repeats there)"},"how":{"type":"string","enum":["reverse","invert","retrograde_inversion","augment","diminish","fragment"]},"around":{"type":"string","description":"invert: the axis (E4; default the first note)"},"diatonic":{"type":"boolean","description":"invert in the key's scale"},"count":{"type":"integer","description":"fragment: its first notes kept (4)"},"factor":{"type":"number"},"to_bar":{"type":"integer","description":"a copy there, transformed (the motif left as it is)"},"to_track":{"type":"string"},"mode":{"type":"string","enum":["replace","merge"]}}})json"},
    {"revoice",
     R"json({"type":"object","additionalProperties":false,"required":["op","select"],"properties":{"op":{"type":"string","enum":["revoice"]},"select":{"type":"object","description":"The notes: track (\"Flute\", [\"t1\",\"t2\"]; default every track), bars (\"13-20\"), voice, pitch (\"above C5\", \"C4-G5\"), beats (\"downbeats\", \"offbeats\", \"2,4\"), velocity (\">90\"), marks ([\"st\"]), lane (drums: \"snare\"), tones (\"chord\" or \"passing\"), top (true: each moment's highest note), notes ([\"#41\"]). Bars picked are made the track's own first (linked copies and repeats there)"},"from_bars":{"type":"string","description":"the bars it was written over (their chords): where the pattern came from"},"from_chords":{"type":"string","description":"or the chords it was written over, as a chart (\"| Em . . . | C . . . |\"); neither: the chord its bar's notes make"}}})json"},
    {"meter",
     R"json({"type":"object","additionalProperties":false,"required":["op","bar","n","d"],"properties":{"op":{"type":"string","enum":["meter"]},"bar":{"type":"integer"},"n":{"type":"integer"},"d":{"type":"integer"}}})json"},
    {"key",
     R"json({"type":"object","additionalProperties":false,"required":["op","bar","key"],"properties":{"op":{"type":"string","enum":["key"]},"bar":{"type":"integer"},"key":{"type":"string"}}})json"},
    {"marker",
     R"json({"type":"object","additionalProperties":false,"required":["op","bar","name"],"properties":{"op":{"type":"string","enum":["marker"]},"bar":{"type":"integer"},"name":{"type":"string"}}})json"},
    {"chords",
     R"json({"type":"object","additionalProperties":false,"required":["op","bar","text"],"properties":{"op":{"type":"string","enum":["chords"]},"bar":{"type":"integer","description":"the first bar the text writes"},"text":{"type":"string","description":"Only chords, no bar numbers (read_chords shows them; here the first bar is in bar): | Am7 . D7 . | G . . . | % |, a box per beat, . the chord goes on, % the bar before"}}})json"},
    {"make_unique",
     R"json({"type":"object","additionalProperties":false,"required":["op","track","bars"],"properties":{"op":{"type":"string","enum":["make_unique"]},"track":{"type":"string"},"bars":{"type":"string"},"voice":{"type":"integer"}}})json"},
    {"add_track",
     R"json({"type":"object","additionalProperties":false,"required":["op","name","instrument"],"properties":{"op":{"type":"string","enum":["add_track"]},"name":{"type":"string"},"instrument":{"type":"string","description":"a tuning (guitar, drop d, bass, bass 5…), drums, percussion, keys, piano, organ, synth, or a named instrument (acoustic guitar, upright bass, flute…)"}}})json"},
    {"set_track",
     R"json({"type":"object","additionalProperties":false,"required":["op","track"],"properties":{"op":{"type":"string","enum":["set_track"]},"track":{"type":"string"},"name":{"type":"string"},"capo":{"type":"integer"},"volume":{"type":"integer","description":"its fader, 0-127 (100 unity)"},"pan":{"anyOf":[{"type":"integer"},{"type":"string"}],"description":"-64 left … 63 right, or \"L40\", \"R20\", \"C\" as read_mix says it"},"left_hand":{"anyOf":[{"type":"string"},{"type":"array","items":{"type":"string"}}],"description":"keys: the voices the left hand plays, on the lower staff (\"v2\" or [\"v2\"]; [] splits at middle C)"}}})json"},
    {"insert_bars",
     R"json({"type":"object","additionalProperties":false,"required":["op","at","count"],"properties":{"op":{"type":"string","enum":["insert_bars"]},"at":{"type":"integer"},"count":{"type":"integer"}}})json"},
    {"delete_bars",
     R"json({"type":"object","additionalProperties":false,"required":["op","from","to"],"properties":{"op":{"type":"string","enum":["delete_bars"]},"from":{"type":"integer"},"to":{"type":"integer"}}})json"},
    {"add_device",
     R"json({"type":"object","additionalProperties":false,"required":["op","track","device"],"properties":{"op":{"type":"string","enum":["add_device"]},"track":{"type":"string","description":"t1… or master"},"device":{"type":"string","description":"drive, amp, compressor, crusher, duck, eq, dyneq, autofilter, tremolo, phaser, flanger, chorus, delay, reverb, hall, widener, wah"},"after":{"anyOf":[{"type":"integer"},{"type":"string"}],"description":"a device (#2, \"drive\") or \"source\" (first); default the chain's end"},"params":{"type":"object","description":"its settings by read_sound's keys: {\"gain\": 20}; a duck's key is a track: {\"key\": \"Drums\", \"depth\": 80}"},"mix":{"type":"number","description":"0-100 wet: its own mix, or a parallel lane with the dry sound"}}})json"},
    {"set_device",
     R"json({"type":"object","additionalProperties":false,"required":["op","track","device"],"properties":{"op":{"type":"string","enum":["set_device"]},"track":{"type":"string"},"device":{"anyOf":[{"type":"integer"},{"type":"string"}],"description":"#2, or a kind: \"drive\", \"drive#2\""},"params":{"type":"object"},"mix":{"type":"number"},"bypass":{"type":"boolean"}}})json"},
    {"remove_device",
     R"json({"type":"object","additionalProperties":false,"required":["op","track","device"],"properties":{"op":{"type":"string","enum":["remove_device"]},"track":{"type":"string"},"device":{"anyOf":[{"type":"integer"},{"type":"string"}]}}})json"},
    {"move_device",
     R"json({"type":"object","additionalProperties":false,"required":["op","track","device","after"],"properties":{"op":{"type":"string","enum":["move_device"]},"track":{"type":"string"},"device":{"anyOf":[{"type":"integer"},{"type":"string"}]},"after":{"anyOf":[{"type":"integer"},{"type":"string"}],"description":"a device, or \"source\" (first)"}}})json"},
};

// Plain text: the compact schema quotes it as a JSON string.
const char* const kSelectDescription =
    R"json(The notes: track ("Flute", ["t1","t2"]; default every track), bars ("13-20"), voice, pitch ("above C5", "C4-G5"), beats ("downbeats", "offbeats", "2,4"), velocity (">90"), marks (["st"]), lane (drums: "snare"), tones ("chord" or "passing"), top (true: each moment's highest note), notes (["#41"]). Bars picked are made the track's own first (linked copies and repeats there))json";

const char* agentOpSchema(const char* name) {
    if (!name) return nullptr;
    for (const OpSchema& op : kOps)
        if (std::strcmp(op.name, name) == 0) return op.schema;
    return nullptr;
}

namespace {

char gCompactSchema[kCompactSchemaBytes];
char gFullSchema[kFullSchemaBytes];

const char* const kSchemaHead =
    R"json({"type":"object","additionalProperties":false,"required":["title","mode","ops"],"properties":{"title":{"type":"string","description":"The change's name (\"Drum part\"), as the history and Undo show it"},"alternative":{"type":"string","description":"A version's label (\"busy\"): a new version when none of this turn's has it, else joined to it; each complete on its own. Left out: one proposal"},"mode":{"type":"string","enum":["propose","apply"]},)json";

bool isRequired(const JsonValue* required, const char* name) {
    if (!required || required->kind != kJsonArray) return false;
    for (const JsonValue* r = required->child; r; r = r->next)
        if (r->kind == kJsonString && std::strcmp(r->string, name) == 0) return true;
    return false;
}

// "Each op is ...: write: track voice? bars text mode?; drums: ...".
void compactDescription(Array<char>& out) {
    textAdd(out, "Each op is {\"op\": its name, its fields} (? optional): ");
    for (u32 i = 0; i < kOpCount; ++i) {
        Arena arena;
        arena.init(nullptr, 8192);
        JsonValue* v = jsonParse(kOps[i].schema, std::strlen(kOps[i].schema), &arena);
        VX_ASSERT(v && v->get("properties"));
        textAddf(out, "%s%s: ", i ? "; " : "", kOps[i].name);
        const JsonValue* required = v->get("required");
        bool first = true;
        for (const JsonValue* p = v->get("properties")->child; p; p = p->next) {
            if (std::strcmp(p->key, "op") == 0) continue;
            textAddf(out, "%s%s%s", first ? "" : " ", p->key, isRequired(required, p->key) ? "" : "?");
            first = false;
        }
        arena.destroy();
    }
    textAdd(out,
            ". describe_ops gives an op's fields in full (formats, values, examples): fetch the ops you'll use "
            "before their first use in a thread. Kivo refuses a field an op doesn't take or one it needs left out, "
            "naming its fields.");
}

void copyOut(char* to, u32 size, Array<char>& from) {
    VX_ASSERT(from.count < size);
    std::memcpy(to, from.items, from.count);
    to[from.count] = 0;
}

void buildEditSchemas() {
    Array<char> description;
    description.init(nullptr);
    compactDescription(description);

    Array<char> text;
    text.init(nullptr);
    textAdd(text, kSchemaHead);
    textAdd(text, R"json("ops":{"type":"array","description":)json");
    jsonQuote(text, textCStr(description));
    textAdd(text, R"json(,"items":{"type":"object","required":["op"],"properties":{"op":{"type":"string","enum":[)json");
    for (u32 i = 0; i < kOpCount; ++i) {
        if (i) textAdd(text, ",");
        jsonQuote(text, kOps[i].name);
    }
    textAdd(text, R"json(]},"select":{"type":"object","description":)json");
    jsonQuote(text, kSelectDescription);
    // select, the items' properties, items, ops, the properties, the schema.
    textAdd(text, "}}}}}}");
    copyOut(gCompactSchema, kCompactSchemaBytes, text);

    text.clear();
    textAdd(text, kSchemaHead);
    textAdd(text, R"json("ops":{"type":"array","items":{"anyOf":[)json");
    for (u32 i = 0; i < kOpCount; ++i) {
        if (i) textAdd(text, ",");
        textAdd(text, kOps[i].schema);
    }
    textAdd(text, "]}}}}");
    copyOut(gFullSchema, kFullSchemaBytes, text);

    text.release();
    description.release();
}

}  // namespace

void editSchemas() {
    // A function-local static is built once even when two threads arrive first
    // together; later reads take no lock.
    static const bool built = (buildEditSchemas(), true);
    (void)built;
}

const char* compactEditSchema() {
    editSchemas();
    return gCompactSchema;
}

const char* fullEditSchema() {
    editSchemas();
    return gFullSchema;
}

}  // namespace vx
