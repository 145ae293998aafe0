// The 32 built-in recipes as JSON texts, in table order, and the genre
// phrases that point at them. Charts are in degrees (a major and a minor
// set); written parts are in the compose text, in the recipe's own key.
#include "core/agent/compose/Recipes.h"

namespace vx::compose {

namespace {

// The written notes are in E and follow the major chart bar by bar, so a change to one needs the
// other. In the Verse, IV9 is A9 and falls in bar 3, where the riff moves to A and the guitar to
// C#4 G4 B4, its third, seventh and ninth. The Chorus stabs likewise fit A9, B7#9, E9 and C#m7 in
// turn. Each Riff bar has sixteen entries after "s", which fill a 4/4 bar in sixteenths. The bass
// leaves Verse out of "sections" because the riff is written there.
constexpr const char kFunk[] = R"j({"id": "funk", "name": "Funk",
"about": "Indie-funk at 100: a bass riff on the kick written once and linked in every verse, scratchy sixteenth guitar, Smart Funk drums on the Kivo Kit, electric piano from the chorus, a four-bar hook answered in each chorus.",
"words": ["funk", "funky", "groove", "groovy", "indie funk", "disco funk", "slap", "tight drums"],
"from": "the Funk demo, the ad's song, Smart Funk",
"key": "E", "tempo": 100, "meter": "4/4",
"form": [{"name": "Intro", "bars": 4, "energy": 2}, {"name": "Verse", "bars": 8, "energy": 3}, {"name": "Chorus", "bars": 8, "energy": 4}, {"name": "Verse", "bars": 8, "energy": 3}, {"name": "Chorus", "bars": 8, "energy": 4}, {"name": "Bridge", "bars": 4, "energy": 3}, {"name": "Chorus", "bars": 8, "energy": 5}, {"name": "Outro", "bars": 4, "energy": 2}],
"chords": {
 "major": {"Intro": "| I9 | I9 | IV9 | I9 |", "Verse": "| I9 | I9 | IV9 | I9 |", "Chorus": "| IV9 | V7#9 | I9 | vi7 |", "Bridge": "| bVImaj7 | V7#9 | bVImaj7 | V7#9 |", "Outro": "| I9 | I9 | IV9 | I9 |"},
 "minor": {"Intro": "| i9 | i9 | iv9 | i9 |", "Verse": "| i9 | i9 | iv9 | i9 |", "Chorus": "| iv9 | V7#9 | i9 | bVImaj7 |", "Bridge": "| bVImaj7 | V7#9 | bVImaj7 | V7#9 |", "Outro": "| i9 | i9 | iv9 | i9 |"}},
"colour": {"major": ["b3", "b6", "b7"], "minor": ["7"]},
"parts": [
 {"role": "drums", "name": "Drums", "sound": [{"kit": "sound:kivokit"}, {"kit": "soundfont", "program": 0}],
  "smart": {"style": "Funk", "complexity": 3, "feel": "natural", "fills": "sections", "intro": true, "ending": true}},
 {"role": "bass", "name": "Bass", "instrument": "slap bass",
  "smart": {"style": "Funk", "complexity": 3, "feel": "natural", "intro": true},
  "sections": ["Intro", "Chorus", "Bridge", "Outro"],
  "written": [{"section": "Verse", "name": "Riff", "repeat_in": "Verse", "text": "| s E1 - E2 r r r r G1 - r A1 r r B1 D2 r | s E1 - E2 r r r r G1 - r A1 r B1 r D2 E2 | s A1 - A2 r r r r C#2 - r E2 r r G2 E2 r | s E1 - E2 r r r r G1 - r A1 r B1 r D2 B1 |"}]},
 {"role": "rhythm", "name": "Guitar", "instrument": "guitar", "sound": {"preset": "Funk Clean"},
  "written": [{"section": "Verse", "name": "Scratch", "repeat_in": "Verse", "text": "| s x x (G#3 D4 F#4) x r x (G#3 D4 F#4) x x x (G#3 D4 F#4) x r x (G#3 D4 F#4) x | % | s x x (C#4 G4 B4) x r x (C#4 G4 B4) x x x (C#4 G4 B4) x r x (C#4 G4 B4) x | s x x (G#3 D4 F#4) x r x (G#3 D4 F#4) x x x (G#3 D4 F#4) x r x (D#3 A3 D4) x |"},
   {"section": "Chorus", "name": "Stabs", "repeat_in": "Chorus", "text": "| e r (C#4 G4 B4) st r (C#4 G4 B4) st q r e (C#4 G4 B4) st x | e r (D#3 A3 D4) st r (D#3 A3 D4) st q r e (D#3 A3 D4) st x | e r (G#3 D4 F#4) st r (G#3 D4 F#4) st q r e (G#3 D4 F#4) st x | e r (E3 G#3 B3) st r (E3 G#3 B3) st q r e (E3 G#3 B3) x |"}]},
 {"role": "keys", "name": "Keys", "instrument": "electric piano",
  "smart": {"style": "Funk", "complexity": 3, "feel": "natural", "intensity": -1},
  "sections": ["Chorus", "Bridge", "Outro"]},
 {"role": "lead", "name": "Hook", "instrument": "guitar", "sound": {"amp": "Blues Lead"},
  "written": [{"section": "Chorus", "name": "Hook", "repeat_in": "Chorus", "text": "| e E4 G4 q A4 e G4 E4 q D4 | q B4 e A4 B4 q. D5 e B4 | h E5 ~ q D5 e B4 G#4 | q B4 e G#4 E4 h C#4 ~ |"}]}],
"vary": [{"track": "Drums", "section": "Chorus#3", "how": "busier"}],
"mix": {"template": "band_room"}})j";

// A variant's parts replace or drop base parts by exact name, so "Pad", "Harp" and "Melody" must
// stay spelled alike. Tension ends up with Melody, Ostinato and Drums; combat keeps Pad as well.
// The motif is stored three times (flute, cello an octave lower, trumpet at the flute's pitch), so
// a change to the tune belongs in each. The ostinato roots follow the minor chart: A F C G A F D E
// in section A. In the patterns, \n stays two characters in the raw literal and becomes a line
// break when the JSON is parsed.
constexpr const char kGameLoop[] = R"j({"id": "game_loop", "name": "Game Loop",
"about": "A seamless game theme at 120 in A minor: a flute motif over a low Smart Ambient pad and a fingerpicked harp, two eight-bar sections that turn back into bar 1; the intensities explore, tension and combat share its key, tempo, form and motif, to crossfade as layers.",
"words": ["game", "game music", "video game", "loop", "looping", "level", "rpg", "adventure", "exploration", "soundtrack", "background music", "bgm"],
"from": "the Game Loop demo, its explore, tension and combat takes",
"key": "Am", "tempo": 120, "meter": "4/4", "loop": true, "final": "i",
"form": [{"name": "A", "bars": 8, "energy": 2}, {"name": "B", "bars": 8, "energy": 2}],
"chords": {
 "major": {"A": "| I | vi | IV | V | I | vi | ii | V |", "B": "| IV | V | iii | vi | IV | V | V | V |"},
 "minor": {"A": "| i | bVI | bIII | bVII | i | bVI | iv | V |", "B": "| bVI | bVII | i | i | bVI | bVII | V | V |"}},
"colour": {"major": [], "minor": ["7"]},
"idioms": "Natural minor with the raised seventh only in the major V (E into Am) that turns the loop; four-bar phrases, the first ending open on bVII or V, the second closing; the motif climbs the tonic triad and falls back by step, so an octave lower (tension) or on a trumpet (combat) it is still the same tune; a turnaround on V leads back into bar 1.",
"parts": [
 {"role": "pad", "name": "Pad", "sound": {"preset": "Warm Pad"},
  "smart": {"style": "Ambient", "complexity": 2, "density": 1, "register": "low", "ending": false}},
 {"role": "keys", "name": "Harp", "instrument": "harp",
  "smart": {"style": "Fingerpicking", "complexity": 2, "density": 3, "ending": false}},
 {"role": "melody", "name": "Melody", "instrument": "flute",
  "written": [{"section": "A", "name": "Motif", "text": "| q E5 e D5 C5 q B4 A4 | h C5 q A4 F4 | q G4 e A4 B4 q C5 E5 | h. D5 q r | q E5 e D5 C5 q B4 A4 | h C5 q A4 F4 | q F4 e A4 D5 q F5 D5 | h B4 q G#4 r |"}]}],
"mix": {"template": "hall"},
"layers": ["explore", "tension", "combat"],
"variants": {
 "explore": {"about": "Explore: the theme as it is, the flute over the pad and the harp, calm (energy 2)."},
 "tension": {"about": "Tension: the motif an octave lower on a cello, a pulsing string ostinato in eighths and a heartbeat on the drums; the pad and harp drop out (energy 3).",
  "form": [{"name": "A", "bars": 8, "energy": 3}, {"name": "B", "bars": 8, "energy": 3}],
  "drop_parts": ["Harp", "Pad"],
  "parts": [
   {"role": "melody", "name": "Melody", "instrument": "cello",
    "written": [{"section": "A", "name": "Motif", "text": "| q E4 e D4 C4 q B3 A3 | h C4 q A3 F3 | q G3 e A3 B3 q C4 E4 | h. D4 q r | q E4 e D4 C4 q B3 A3 | h C4 q A3 F3 | q F3 e A3 D4 q F4 D4 | h B3 q G#3 r |"}]},
   {"role": "bass", "name": "Ostinato", "instrument": "strings",
    "written": [{"section": "A", "name": "A", "text": "| e A2 A2 A3 A2 A2 A2 A3 A2 | e F2 F2 F3 F2 F2 F2 F3 F2 | e C3 C3 C4 C3 C3 C3 C4 C3 | e G2 G2 G3 G2 G2 G2 G3 G2 | e A2 A2 A3 A2 A2 A2 A3 A2 | e F2 F2 F3 F2 F2 F2 F3 F2 | e D3 D3 D4 D3 D3 D3 D4 D3 | e E2 E2 E3 E2 E2 E2 E3 E2 |"},
     {"section": "B", "name": "B", "text": "| e F2 F2 F3 F2 F2 F2 F3 F2 | e G2 G2 G3 G2 G2 G2 G3 G2 | e A2 A2 A3 A2 A2 A2 A3 A2 | % | e F2 F2 F3 F2 F2 F2 F3 F2 | e G2 G2 G3 G2 G2 G2 G3 G2 | e E2 E2 E3 E2 E2 E2 E3 E2 | % |"}]},
   {"role": "drums", "name": "Drums", "instrument": "drums",
    "written": [{"section": "A", "name": "Heartbeat", "repeat_in": "B", "pattern": "1-8 kick | o..g....o..g.... |\n4 tom3 | ............o.o. |\n8 tom2 | ........o.o.o.o. |"}]}]},
 "combat": {"about": "Combat: the motif on a trumpet answered in B, a sixteenth-note string ostinato and driving drums over the pad (energy 5).",
  "form": [{"name": "A", "bars": 8, "energy": 5}, {"name": "B", "bars": 8, "energy": 5}],
  "drop_parts": ["Harp"],
  "parts": [
   {"role": "melody", "name": "Melody", "instrument": "trumpet",
    "written": [{"section": "A", "name": "Motif", "text": "| q E5 e D5 C5 q B4 A4 | h C5 q A4 F4 | q G4 e A4 B4 q C5 E5 | h. D5 q r | q E5 e D5 C5 q B4 A4 | h C5 q A4 F4 | q F4 e A4 D5 q F5 D5 | h B4 q G#4 r |"},
     {"section": "B", "name": "Answer", "text": "| q A4 e C5 D5 q E5 D5 | q D5 e E5 F5 q G5 D5 | h. E5 q C5 | h A4 q r E5 | q F5 e E5 D5 q C5 A4 | q B4 e C5 D5 q G5 F5 | h E5 q D5 B4 | h. G#4 q B4 |"}]},
   {"role": "bass", "name": "Ostinato", "instrument": "strings",
    "written": [{"section": "A", "name": "A", "text": "| s A2 A2 A3 A2 A2 A2 A3 A2 A2 A2 A3 A2 A2 A3 A2 A3 | s F2 F2 F3 F2 F2 F2 F3 F2 F2 F2 F3 F2 F2 F3 F2 F3 | s C3 C3 C4 C3 C3 C3 C4 C3 C3 C3 C4 C3 C3 C4 C3 C4 | s G2 G2 G3 G2 G2 G2 G3 G2 G2 G2 G3 G2 G2 G3 G2 G3 | s A2 A2 A3 A2 A2 A2 A3 A2 A2 A2 A3 A2 A2 A3 A2 A3 | s F2 F2 F3 F2 F2 F2 F3 F2 F2 F2 F3 F2 F2 F3 F2 F3 | s D3 D3 D4 D3 D3 D3 D4 D3 D3 D3 D4 D3 D3 D4 D3 D4 | s E2 E2 E3 E2 E2 E2 E3 E2 E2 E2 E3 E2 E2 E3 E2 E3 |"},
     {"section": "B", "name": "B", "text": "| s F2 F2 F3 F2 F2 F2 F3 F2 F2 F2 F3 F2 F2 F3 F2 F3 | s G2 G2 G3 G2 G2 G2 G3 G2 G2 G2 G3 G2 G2 G3 G2 G3 | s A2 A2 A3 A2 A2 A2 A3 A2 A2 A2 A3 A2 A2 A3 A2 A3 | % | s F2 F2 F3 F2 F2 F2 F3 F2 F2 F2 F3 F2 F2 F3 F2 F3 | s G2 G2 G3 G2 G2 G2 G3 G2 G2 G2 G3 G2 G2 G3 G2 G3 | s E2 E2 E3 E2 E2 E2 E3 E2 E2 E2 E3 E2 E2 E3 E2 E3 | % |"}]},
   {"role": "drums", "name": "Drums", "instrument": "drums",
    "written": [{"section": "A", "name": "Drive", "repeat_in": "B", "pattern": "1-8 kick | o.o...o.o.o...o. |\n1-8 snare | ....o.......o... |\n1-7 hh | +.+.+.+.+.+.+.+. |\n1 crash | o............... |\n8 hh | +.+.+.+......... |\n8 tom1 | ........oo...... |\n8 tom2 | ..........oo.... |\n8 tom3 | ............oooo |"}]}]}}})j";

// The words "indie funk" contain this id and name, worth 12, but kFunk wins with 16: 12 for its
// own id and name, 2 for "funk" and 2 for "indie funk" in its word list.
constexpr const char kIndie[] = R"j({"id": "indie", "name": "Indie"})j";

constexpr const char kPop[] = R"j({"id": "pop", "name": "Pop"})j";

constexpr const char kRock[] = R"j({"id": "rock", "name": "Rock"})j";

constexpr const char kPunk[] = R"j({"id": "punk", "name": "Punk"})j";

constexpr const char kMetal[] = R"j({"id": "metal", "name": "Metal"})j";

constexpr const char kMetalcore[] = R"j({"id": "metalcore", "name": "Metalcore"})j";

constexpr const char kMathRock[] = R"j({"id": "math_rock", "name": "Math Rock"})j";

constexpr const char kBlues[] = R"j({"id": "blues", "name": "Blues"})j";

constexpr const char kJazz[] = R"j({"id": "jazz", "name": "Jazz"})j";

constexpr const char kJazzWaltz[] = R"j({"id": "jazz_waltz", "name": "Jazz Waltz"})j";

// The id is shorter than the name, so "bossa" alone scores 6 through the id, while "bossa nova"
// matches both and scores 12.
constexpr const char kBossa[] = R"j({"id": "bossa", "name": "Bossa Nova"})j";

constexpr const char kReggaeDub[] = R"j({"id": "reggae_dub", "name": "Reggae Dub"})j";

constexpr const char kSoul[] = R"j({"id": "soul", "name": "Soul"})j";

// The word "disco" alone scores 12 here and nothing in kFunk, whose list has only the longer
// "disco funk". That full phrase goes to kFunk, 16 to 12.
constexpr const char kDisco[] = R"j({"id": "disco", "name": "Disco"})j";

constexpr const char kCountry[] = R"j({"id": "country", "name": "Country"})j";

constexpr const char kFolk[] = R"j({"id": "folk", "name": "Folk"})j";

constexpr const char kBallad[] = R"j({"id": "ballad", "name": "Piano Ballad"})j";

constexpr const char kSixEight[] = R"j({"id": "six_eight", "name": "6/8 Ballad"})j";

constexpr const char kFilmCue[] = R"j({"id": "film_cue", "name": "Film Cue"})j";

constexpr const char kAmbient[] = R"j({"id": "ambient", "name": "Ambient"})j";

// The id and the name cover two spellings: "lofi" matches the id and "lo-fi" matches the name, for
// 6 points either way.
constexpr const char kLofi[] = R"j({"id": "lofi", "name": "Lo-Fi"})j";

constexpr const char kSynthwave[] = R"j({"id": "synthwave", "name": "Synthwave"})j";

constexpr const char kHouse[] = R"j({"id": "house", "name": "House"})j";

constexpr const char kAcidHouse[] = R"j({"id": "acid_house", "name": "Acid House"})j";

// Besides its id and name, this recipe is reached through the genre phrase "808": "808 trap"
// scores 10 for the phrase plus 12 for id and name, 22 in total.
constexpr const char kTrap[] = R"j({"id": "trap", "name": "Trap"})j";

// Its name is also a genre phrase, which is blanked before the recipes are scored. The word
// "phonk" therefore earns 10 from kGenreWords and not a further 12 from the id and name.
constexpr const char kPhonk[] = R"j({"id": "phonk", "name": "Phonk"})j";

// This recipe depends on kGenreWords to beat kFunk. Without the phrase "funk carioca", those words
// would give kFunk 14 (id, name and the word "funk") and this one 6 for its name; with it, the
// text is blanked, this recipe gets 10 and kFunk 0.
constexpr const char kFunkCarioca[] = R"j({"id": "funk_carioca", "name": "Funk Carioca"})j";

// An id with underscores is not found in words typed with spaces, so "drum and bass" scores 6
// through the name alone.
constexpr const char kDrumAndBass[] = R"j({"id": "drum_and_bass", "name": "Drum and Bass"})j";

constexpr const char kChiptune[] = R"j({"id": "chiptune", "name": "Chiptune"})j";

constexpr const char kMedieval[] = R"j({"id": "medieval", "name": "Medieval / Fantasy"})j";

}  // namespace

// The row order decides ties, both for the best recipe and in the written list, so moving a row
// can change which recipe a request gets. The id column serves exact lookups, genre phrases and
// requests by id, while word scoring reads the "id" inside the JSON; the two must agree. The table
// must fill kRecipeCount exactly: an extra row does not compile, and a missing one leaves a zeroed
// row whose null text would reach strlen when the recipes are parsed.
const RecipeRow kRecipes[kRecipeCount] = {
    {"funk", kFunk},
    {"indie", kIndie},
    {"pop", kPop},
    {"rock", kRock},
    {"punk", kPunk},
    {"metal", kMetal},
    {"metalcore", kMetalcore},
    {"math_rock", kMathRock},
    {"blues", kBlues},
    {"jazz", kJazz},
    {"jazz_waltz", kJazzWaltz},
    {"bossa", kBossa},
    {"reggae_dub", kReggaeDub},
    {"soul", kSoul},
    {"disco", kDisco},
    {"country", kCountry},
    {"folk", kFolk},
    {"ballad", kBallad},
    {"six_eight", kSixEight},
    {"film_cue", kFilmCue},
    {"ambient", kAmbient},
    {"lofi", kLofi},
    {"synthwave", kSynthwave},
    {"house", kHouse},
    {"acid_house", kAcidHouse},
    {"trap", kTrap},
    {"phonk", kPhonk},
    {"funk_carioca", kFunkCarioca},
    {"drum_and_bass", kDrumAndBass},
    {"chiptune", kChiptune},
    {"medieval", kMedieval},
    {"game_loop", kGameLoop},
};

// Phrases are tried from top to bottom and blanked when found, so a longer phrase must stand above
// any shorter one it contains. With "brazilian phonk" first, those words give funk_carioca 10 and
// phonk nothing; with "phonk" first, the points would go to phonk and the longer phrase would no
// longer match. Phrases must be lower-case, because they are compared exactly with lower-cased
// text. The second column must be an id from kRecipes: an unknown one adds no points, yet its
// phrase is still blanked. The last row spells the a with tilde as its two UTF-8 bytes.
const GenreWord kGenreWords[kGenreWordCount] = {
    {"brazilian phonk", "funk_carioca"},
    {"drift phonk", "phonk"},
    {"memphis phonk", "phonk"},
    {"funk carioca", "funk_carioca"},
    {"baile funk", "funk_carioca"},
    {"funk mandelao", "funk_carioca"},
    {"funk brasileiro", "funk_carioca"},
    {"montagem", "funk_carioca"},
    {"phonk", "phonk"},
    {"drift", "phonk"},
    {"memphis", "phonk"},
    {"808", "trap"},
    {"tamborzao", "funk_carioca"},
    {"tamborz\xC3\xA3o", "funk_carioca"},
};

}  // namespace vx::compose
