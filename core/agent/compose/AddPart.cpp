/*
 * Turns a JSON request into a new track: it settles the role, instrument, tuning and name, makes
 * the track, then applies the sound, the Smart parts, the written parts, and last volume and pan.
 * Smart settings are gathered in one struct and checked together before any part is made, with the
 * context's error count deciding whether to go on. Replies go to the context's writer as each
 * stage is reached, and messages to its error and note calls. A stage that fails after the track
 * is made returns false without removing the track here.
 */
#include "core/agent/compose/AddPart.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/agent/compose/Compose.h"
#include "core/agent/compose/Sections.h"
#include "core/agent/compose/SmartWords.h"
#include "core/agent/compose/Sounds.h"
#include "core/agent/compose/Vocabulary.h"
#include "core/agent/compose/WritePart.h"
#include "core/agent/text/AgentText.h"
#include "core/base/Text.h"
#include "core/edit/Editor.h"
#include "core/edit/TrackOps.h"
#include "core/io/Json.h"
#include "core/l10n/L10n.h"
#include "core/model/Document.h"
#include "core/smart/SmartOps.h"
#include "core/smart/SmartPart.h"

namespace vx::compose {

// The styles, players and ranges named here repeat what the readers below accept, so a change
// there needs one here. The ellipsis is spelled as UTF-8 bytes, and the space after it matters: a
// hex escape swallows any hex digit that follows, so "\xA65" would be one escape.
const char kAddPartDescription[] =
    "Add a part: a track with its instrument and sound, played by Kivo's Smart band in a style over the sections "
    "(its intensity following each section's energy, fills, an intro and an ending), and/or written by you "
    "(\"written\", each as write_part takes it). Drums, bass and comping play well Smart; write the riff, the "
    "hook, the melody, the lead. Smart players beyond the band play under a melody too, from the chords: "
    "Fingerpicking (arpeggios, a bass on the root and fifth) and Travis Picking on a guitar, lute, harp or piano; "
    "String Section (voice-led pads, sustained or pulsing, a cello and bass on the roots: on strings, or violin, "
    "viola, cello and double bass tracks, each taking its voice); Chant (open fifths at complexity 1-2, parts "
    "from 3; drone: true); Ambient (slow open pads, or bell motifs on a celesta, music box or bells); Drone (the "
    "key's root and fifth held, pulsing as density rises). Each takes a register (low, mid, high, or a range "
    "\"C3-G5\") and a density (1 sparse \xE2\x80\xA6 5 busy; auto follows the intensity, so verses sparse and "
    "choruses fuller).";

// The pieces join into one JSON text, so each keeps its own comma. The delimiter j is needed
// because some descriptions contain a parenthesis followed by a quote, which would end a plain raw
// string. The limits here are also checked in the code below, which doesn't count on a request
// having followed the schema.
const char kAddPartSchema[] =
    R"j({"type": "object", "properties": {)j"
    R"j("role": {"type": "string", "enum": ["drums", "bass", "rhythm", "keys", "pad", "lead", "melody", "strings", "horns", "percussion"]}, )j"
    R"j("name": {"type": "string"}, )j"
    R"j("instrument": {"type": "string", "description": "guitar, overdrive guitar, distortion guitar, jazz guitar, acoustic guitar, nylon guitar, 12-string (each string doubled: octaves on the low four), 12-string electric, bass, pick bass, fretless bass, slap bass, upright bass, 5-string bass, synth bass, piano, electric piano, wurlitzer, clavinet, organ, rock organ, vibraphone, marimba, glockenspiel, harp, strings, slow strings, synth strings, violin, cello, timpani, accordion, harmonica, choir, voice, brass, trumpet, trombone, french horn, alto sax, tenor sax, flute, clarinet, synth, pad, lute (a nylon guitar's sound), recorder, pan flute, ocarina, piccolo, oboe, bassoon, fiddle, viola, double bass, tuba, church organ, tubular bells (or bells, chimes), church bell, dulcimer, bagpipe, celesta, music box, xylophone, drums, percussion; default by role"}, )j"
    R"j("tuning": {"type": "string", "description": "fretted: standard, drop d, half down, d standard, drop c, 7-string, 8-string, baritone, bass, 5-string bass"}, )j"
    R"j("sound": {"anyOf": [{"type": "object", "additionalProperties": true}, {"type": "array", "items": {"type": "object", "additionalProperties": true}}], "description": "a sound or a list of them, the first this device has winning (see set_sound)"}, )j"
    R"j("smart": {"type": "object", "properties": {)j"
    R"j("style": {"type": "string", "description": "Rock, Pop, Jazz Swing, Bossa Nova, Funk, Blues Shuffle, Reggae, Country, Ballad, Metal, House, Hip Hop, Disco, Punk, Soul, Samba, Reggaeton, Trap, Drum and Bass, Folk, Waltz, Jazz Waltz, 6/8 Ballad, Phonk, Funk Carioca; players: Fingerpicking, Travis Picking, String Section, Chant, Ambient, Drone"}, )j"
    R"j("complexity": {"type": "integer", "minimum": 1, "maximum": 5}, )j"
    R"j("feel": {"type": "string", "enum": ["straight", "natural", "loose"]}, )j"
    R"j("fills": {"type": "string", "enum": ["none", "sections", "8", "4"]}, )j"
    R"j("intensity": {"type": "integer", "minimum": -3, "maximum": 3, "description": "from each section's energy"}, )j"
    R"j("intro": {"type": "boolean", "description": "the drums lead in alone"}, )j"
    R"j("ending": {"type": "boolean", "description": "the band ends on the last chord (default true)"}, )j"
    R"j("register": {"anyOf": [{"type": "string"}, {"type": "array", "items": {"type": "string"}}], "description": "a player's: \"low\", \"mid\", \"high\", \"auto\" (its own), or a range \"C3-G5\""}, )j"
    R"j("density": {"anyOf": [{"type": "integer"}, {"type": "string"}], "description": "a player's: 1 (sparse: held) … 5 (busy: sixteenths), or \"auto\" (default: the intensity's, each section's)"}, )j"
    R"j("drone": {"type": "boolean", "description": "Chant: the key's tonic (and fifth) held under the voices"}}, )j"
    R"j("required": ["style"]}, )j"
    R"j("sections": {"anyOf": [{"type": "string"}, {"type": "integer"}, {"type": "array", "items": {"anyOf": [{"type": "string"}, {"type": "integer"}]}}], "description": "where the Smart part plays: \"Chorus\", \"Verse#2\", \"all\", a number, or a list; default all"}, )j"
    R"j("written": {"type": "array", "items": {"type": "object", "additionalProperties": true}, "description": "write_part's arguments, without track"}, )j"
    R"j("volume": {"type": "integer", "minimum": 0, "maximum": 127}, )j"
    R"j("pan": {"type": "integer", "minimum": -64, "maximum": 63}}, )j"
    R"j("required": ["role"]})j";

namespace {

// Indexed by role number, in the order of the schema's role list: 0 is drums, 1 bass, 9
// percussion. The code below tests those numbers directly, so the order can't change alone.
L10nSlot gNames[10] = {
    l10nSlot("Drums"), l10nSlot("Bass"),    l10nSlot("Rhythm Guitar"), l10nSlot("Keys"),  l10nSlot("Pad"),
    l10nSlot("Lead"),  l10nSlot("Melody"),  l10nSlot("Strings"),       l10nSlot("Horns"), l10nSlot("Percussion"),
};

// Case is ignored, so "bass" counts as taken when a track is called "Bass".
bool nameTaken(const Document& doc, const char* name) {
    for (const Track& t : doc.tracks)
        if (equalsNoCase(t.name, name)) return true;
    return false;
}

// The track's name: the role's or the given one, made unique with " 2", " 3"…
void uniqueName(const Document& doc, const char* wanted, char out[48]) {
    cutCopy(out, wanted, 47);
    if (!nameTaken(doc, out)) return;
    char head[41];
    // The head is cut to 40 bytes so that the space, the number and the terminator fit in the 48
    // of `out`, even for a name that filled all 47.
    cutCopy(head, wanted, 40);
    for (u32 n = 2; n <= 19; ++n) {
        std::snprintf(out, 48, "%s %u", head, n);
        // Counting ends at 19, which is used without looking whether it is taken.
        if (n == 19 || !nameTaken(doc, out)) return;
    }
}

// A keys track is judged by its program, a stringed one by its lowest string: a lowest pitch of 28
// is a bass, 40 is not. Other kinds, and a stringed track without rows, are not.
bool isBass(const Track& t) {
    if (t.kind == kKindKeys) return t.program >= 32 && t.program <= 39;
    if (t.kind != kKindStrings || t.rowCount == 0) return false;
    u8 lowest = 127;
    // Takes the minimum over the strings, so their order doesn't matter, and looks at no more than
    // 16 of them.
    for (u32 i = 0; i < t.rowCount && i < 16; ++i) lowest = t.tuning[i] < lowest ? t.tuning[i] : lowest;
    return lowest < 36;
}

// Turns a JSON number into a 32-bit seed. Values that aren't finite or lie beyond 9e18 give 0,
// since casting them to an integer is undefined in C++. The rest lose their fraction and wrap: -1
// gives 4294967295, and 4294967297 gives 1.
u32 seedArgument(f64 s) {
    if (!std::isfinite(s)) return 0;
    f64 t = std::trunc(s);
    if (t > 9e18 || t < -9e18) return 0;
    return u32(u64(i64(t)));
}

// What "smart" asks for, with the defaults for settings left out: middle complexity, natural feel,
// fills at sections, an ending and no intro. Style 0 means that no style was read, and the checks
// below test for it.
struct SmartSettings {
    u8 style = 0;
    u8 complexity = 3;
    u8 feel = 1;
    u8 fills = 1;
    i32 intensity = 0;
    u8 flags = kSmartEnding;
    PlayerAsk player{-1, -1, -1, -1, -1};
};

// A setting's words and the values they stand for.
struct SettingWord {
    const char* word;
    u8 value;
};
// makeSmartParts copies these numbers into the part as they stand, so they must agree with what a
// Smart part means by them.
const SettingWord kFeelWords[] = {{"straight", 0}, {"natural", 1}, {"loose", 2}};
const SettingWord kFillsWords[] = {{"none", 0}, {"sections", 1}, {"8", 2}, {"4", 3}};
// Must stay outside the values of both tables, whose highest is 3.
constexpr u8 kNoSuchWord = 9;

// The value of the setting's word (a string), kNoSuchWord for any other.
template <u32 N>
u8 settingValue(const SettingWord (&words)[N], JsonValue* v) {
    // A value that isn't a string becomes "", which matches no word, so fills given as the number
    // 8 is refused while "8" is taken. Case counts.
    const char* t = isString(v) ? v->string : "";
    for (const SettingWord& w : words)
        if (std::strcmp(t, w.word) == 0) return w.value;
    return kNoSuchWord;
}

// The Smart style by its name. Errors recorded.
void readSmartStyle(Ctx& ctx, JsonValue* smart, SmartSettings& s) {
    JsonValue* style = member(smart, "style");
    int number = isString(style) ? smartStyleByName(style->string) : 0;
    // Outside 1 to 31 the style stays 0 and the error is recorded; reading goes on, so the other
    // settings can still report theirs.
    if (number >= 1 && number <= 31)
        s.style = u8(number);
    else
        styleError(ctx, "smart.style", style);
}

// A Smart bass (not a player, style 26 on) plays on a bass track.
void checkSmartBass(Ctx& ctx, int role, const Track& track, const SmartSettings& s) {
    bool player = s.style >= 26;
    // Role 1 is bass. The test of s.style keeps a style that couldn't be read from causing a
    // second error here.
    if (s.style && role == 1 && !player && !isBass(track))
        ctx.error("smart: a Smart bass plays on a bass (instrument \"bass\" or \"synth bass\"); %s is keys or a "
                  "guitar: write its part instead",
                  track.name);
}

// complexity, feel, fills and intensity (over each section's energy).
void readSmartShape(Ctx& ctx, JsonValue* smart, SmartSettings& s) {
    if (JsonValue* v = member(smart, "complexity")) {
        // The upper bound is below 6 rather than at most 5 because the cast drops the fraction:
        // 5.9 is taken as 5, 0.9 is refused.
        if (isNumber(v) && v->number >= 1 && v->number < 6)
            s.complexity = u8(v->number);
        else
            ctx.error("smart.complexity: 1 (simplest) \xE2\x80\xA6 5");
    }
    if (JsonValue* v = member(smart, "feel")) {
        // On an unknown word kNoSuchWord stays in the settings, but the recorded error stops
        // addSmart before a part could take it.
        s.feel = settingValue(kFeelWords, v);
        if (s.feel == kNoSuchWord) ctx.error("smart.feel: straight, natural or loose");
    }
    if (JsonValue* v = member(smart, "fills")) {
        s.fills = settingValue(kFillsWords, v);
        if (s.fills == kNoSuchWord)
            ctx.error("smart.fills: \"none\", \"sections\" (before each), \"8\" or \"4\" (and every 8 or 4 bars)");
    }
    if (JsonValue* v = member(smart, "intensity")) {
        // Open bounds at 4 on both sides, as the cast cuts toward zero: -3.9 becomes -3. In the
        // message the string is split before each 3, since the digit would otherwise be read as
        // part of the hex escape.
        if (isNumber(v) && v->number > -4 && v->number < 4)
            s.intensity = i32(v->number);
        else
            ctx.error("smart.intensity: \xE2\x88\x92" "3\xE2\x80\xA6" "3 from each section's energy");
    }
}

// The players' own settings (register, density, drone), an intro and an
// ending.
void readSmartPlayer(Ctx& ctx, JsonValue* smart, const Track& track, SmartSettings& s) {
    bool player = s.style >= 26;
    readPlayerAsk(ctx, smart, &s.player);
    // Only a note, not an error: a band style with such a setting still gets its parts.
    if (s.player.any() && s.style && !player)
        ctx.note("smart: register, density and drone are the players' (Fingerpicking, Travis Picking, String "
                 "Section, Chant, Ambient, Drone); %s doesn't read them",
                 smartStyleName(s.style));
    if (player && track.kind == kKindDrums) ctx.error("smart: %s plays pitches, not a kit", smartStyleName(s.style));
    JsonValue* intro = member(smart, "intro");
    // The two flags have opposite defaults: the intro needs an explicit true, while the ending is
    // on unless an explicit false clears it. Values that aren't booleans leave both as they were.
    if (intro && intro->kind == kJsonBoolean && intro->boolean) s.flags |= kSmartIntro;
    JsonValue* ending = member(smart, "ending");
    if (ending && ending->kind == kJsonBoolean && !ending->boolean) s.flags &= u8(~kSmartEnding);
}

// The sections the parts go in: those "sections" names, else every one.
u64 smartSections(Ctx& ctx, JsonValue* args, const ComposeSection* sections, u32 count) {
    u64 mask = 0;
    if (JsonValue* where = member(args, "sections")) {
        // The count before the call shows whether sectionMask has recorded a message of its own;
        // the general one is added only if it hasn't.
        u32 errors = ctx.errorCount;
        if (!sectionMask(ctx, sections, count, where, &mask, "sections") && ctx.errorCount == errors)
            ctx.error("sections: the song has %s", noFormYet());
    } else {
        // Bit i stands for sections[i]. The 1 is widened first because shifting a 32-bit value by
        // 32 or more is undefined.
        for (u32 i = 0; i < count; ++i) mask |= u64(1) << i;
    }
    return mask;
}

// A part in each chosen section, set as asked, its intensity the section's
// energy moved by the asked intensity; with a seed, each part's own seed
// from it, the track and the section. Gives how many were made.
u32 makeSmartParts(Ctx& ctx, JsonValue* args, const ComposeSection* sections, u32 count, u64 mask,
                   const SmartSettings& s, u32 trackId) {
    JsonValue* seedArg = member(args, "seed");
    // A "seed" in the arguments goes before the context's. With neither, the parts keep the seed
    // they were made with.
    bool seeded = isNumber(seedArg) || ctx.seedSet;
    u32 seed = isNumber(seedArg) ? seedArgument(seedArg->number) : seedArgument(ctx.seed);
    u32 made = 0;
    for (u32 i = 0; i < count; ++i) {
        if (!(mask >> i & 1)) continue;
        u32 id = 0;
        // A section whose clip can't be made is passed over without an error, so the count given
        // back can be lower than the number of sections chosen.
        if (addSmartClip(*ctx.editor, trackId, sections[i].start, sections[i].end, s.style, &id) != kEditDone || !id)
            continue;
        const SmartPart* found = ctx.document->smartPart(id);
        if (!found) continue;
        // Settings are changed on a copy and handed back through the editor below, so the document
        // isn't written to directly.
        SmartPart part = *found;
        i32 intensity = i32(sections[i].energy) + s.intensity;
        // Held to 1 to 5: energy 4 with an asked 3 gives 7 and becomes 5, energy 2 with -3 gives
        // -1 and becomes 1.
        part.intensity = u8(intensity < 1 ? 1 : intensity > 5 ? 5 : intensity);
        part.complexity = s.complexity;
        part.feel = s.feel;
        part.fills = s.fills;
        // Both bits are cleared before the asked ones go in, so an ending the new clip came with
        // can be turned off; its other flags are kept.
        part.flags = u8((part.flags & ~(kSmartIntro | kSmartEnding)) | s.flags);
        s.player.apply(part);
        // Unsigned arithmetic that wraps, so the same seed, track id and section index give the
        // same value again. Neighbouring sections of a track differ by 97.
        if (seeded) part.seed = seed * 2654435761u + trackId * 40503u + 97u * i;
        setSmartPart(*ctx.editor, part);
        ++made;
    }
    return made;
}

// A Smart bass without a sound asked for gets its style's tone, at once or,
// while a song is composed, when the song's sounds are chosen.
void keepBassTone(Ctx& ctx, u32 trackId, u8 style) {
    // Deferred tones are only noted here as a track and its style, at the same index of two
    // arrays. The list stops at 8 entries, and a track beyond that isn't added.
    if (!ctx.deferBassTones) {
        applySmartBassTone(*ctx.editor, trackId, style);
        return;
    }
    if (ctx.bassCount < 8) {
        ctx.bassTracks[ctx.bassCount] = trackId;
        ctx.bassStyles[ctx.bassCount] = style;
        ++ctx.bassCount;
    }
}

// Reads "smart" and makes its parts; false when the call fails.
bool addSmart(Ctx& ctx, JsonValue* args, JsonValue* smart, int role, u32 trackId, u32* made) {
    ComposeSection sections[kMaxSections];
    u32 count = readSections(ctx, sections);
    if (!count) {
        ctx.error("smart: the song has no form yet (set_form first)");
        return false;
    }
    // The style is read first because the checks after it go by its number: from 26 on it is a
    // player, below that the band.
    SmartSettings s;
    readSmartStyle(ctx, smart, s);
    const Track* track = ctx.document->track(trackId);
    if (!track) return false;
    checkSmartBass(ctx, role, *track, s);
    readSmartShape(ctx, smart, s);
    readSmartPlayer(ctx, smart, *track, s);
    u64 mask = smartSections(ctx, args, sections, count);
    // Tested only after all the readers have run, so one reply can name several wrong settings.
    // The count is the context's, so an error recorded before this function stops it too. No part
    // has been made yet at this point.
    if (ctx.errorCount) return false;
    *made += makeSmartParts(ctx, args, sections, count, mask, s, trackId);
    ctx.writer->key("smart_parts");
    ctx.writer->integer(*made);
    // With a "sound" in the arguments the tone is left alone, as addPart has already applied that
    // sound.
    if (role == 1 && !member(args, "sound")) keepBassTone(ctx, trackId, s.style);
    return true;
}

// Writes the entries in order and stops at the first that fails; the ones before it stay written.
// An empty list succeeds and adds nothing to the reply.
bool addWritten(Ctx& ctx, JsonValue* written, u32 trackId) {
    if (written->kind != kJsonArray) {
        ctx.error("written: a list of parts, each as write_part takes it ({\"section\", \"text\", \"repeat_in\"})");
        return false;
    }
    JsonWriter& w = *ctx.writer;
    const char* outer = ctx.prefix;
    u32 index = 0;
    for (JsonValue* entry = written->child; entry; entry = entry->next, ++index) {
        w.key(index ? "written_more" : "written");
        w.beginObject(true);
        char prefix[160];
        std::snprintf(prefix, sizeof prefix, "%swritten[%u]: ", outer ? outer : "", index);
        // The context now points at a buffer that lives only for this round of the loop, so the
        // outer prefix must be put back before the round ends, on failure as well. The third
        // entry's messages start with "written[2]: ", after any outer prefix.
        ctx.prefix = prefix;
        u32 errors = ctx.errorCount;
        bool ok = entry->kind == kJsonObject ? writePartOn(ctx, trackId, entry) : false;
        if (entry->kind != kJsonObject) ctx.error("write_part's arguments as an object ({\"section\", \"text\"})");
        // Makes sure that a failure carries at least one message, without adding a second when one
        // was already recorded.
        if (!ok && ctx.errorCount == errors) ctx.error("it couldn't be written");
        ctx.prefix = outer;
        // Closed before the failure return, so the reply's objects stay balanced either way.
        w.endObject();
        if (!ok) return false;
    }
    return true;
}

}  // namespace

// Any role from 9 up gives the percussion name, so the index can't leave the table.
const char* defaultName(unsigned char role) { return gNames[role < 9 ? role : 9].get(); }

// Needs an object already open in the context's writer, since it adds bare keys. Role, instrument
// and tuning are all checked before the track is made, so a request refused for one of them leaves
// the song unchanged.
bool addPart(Ctx& ctx, JsonValue* args) {
    Document& doc = *ctx.document;
    Editor& editor = *ctx.editor;
    JsonValue* roleArg = member(args, "role");
    int role = isString(roleArg) ? roleByName(roleArg->string) : -1;
    if (role < 0) {
        ctx.error("role: drums, bass, rhythm, keys, pad, lead, melody, strings, horns or percussion");
        return false;
    }
    JsonValue* instrumentArg = member(args, "instrument");
    // A missing instrument, or one that isn't a string, falls back to the role's default.
    const char* word = isString(instrumentArg) ? instrumentArg->string : defaultInstrumentFor(role);
    const Instrument* instrument = instrumentByName(word);
    if (!instrument) {
        char names[1400];
        instrumentNames(names, sizeof names);
        char text[64];
        cutCopy(text, word, 60);
        ctx.error("instrument: \"%s\" isn't one Kivo makes (%s)", text, names);
        return false;
    }
    bool kit = instrument->kind == kInstrumentDrums;
    // Drums must have a kit, percussion may have a kit or pitches, and the other roles can't have
    // a kit. So percussion on a marimba passes, and a lead on drums is refused.
    if ((role == 0 && !kit) || (role != 0 && role != 9 && kit)) {
        ctx.error("instrument: %s plays %s", roleName(role),
                  kit ? "notes, not a kit" : "a kit (instrument \"drums\" or \"percussion\")");
        return false;
    }
    u8 tuning = instrument->tuning;
    if (JsonValue* t = member(args, "tuning")) {
        int preset = isString(t) ? tuningByName(t->string) : -1;
        // An unknown word and a tuning on an instrument that isn't fretted give the same error.
        // Without the argument the instrument's own tuning stands.
        if (preset < 0 || instrument->kind != kInstrumentFretted) {
            ctx.error("tuning: on a fretted instrument: standard, drop d, half down, d standard, drop c, 7-string, "
                      "8-string, baritone, bass, 5-string bass");
            return false;
        }
        tuning = u8(preset);
    }
    JsonValue* nameArg = member(args, "name");
    char name[48];
    // An empty name counts as none, and the role's name is used.
    uniqueName(doc, isString(nameArg) && nameArg->string[0] ? nameArg->string : defaultName(u8(role)), name);
    u32 trackId = 0;
    // The lookup is tested here along with the edit's result, because the track is fetched and
    // used below without another null test.
    if (makeInstrumentTrack(editor, name, *instrument, tuning, &trackId) != kEditDone || !doc.track(trackId)) {
        ctx.error("the track couldn't be made");
        return false;
    }
    const Track* track = doc.track(trackId);
    char id[16];
    // The track's index comes from subtracting pointers, which holds only because doc.track gives
    // an element of doc.tracks.
    std::snprintf(id, sizeof id, "t%u", trackLabel(doc, u32(track - doc.tracks.items)));
    ctx.writer->key("track");
    ctx.writer->string(track->name);
    ctx.writer->key("id");
    ctx.writer->string(id);
    // Runs before the Smart stage and is called even without a "sound" argument, passing on
    // whatever member gives for it.
    if (!applySound(ctx, trackId, member(args, "sound"))) return false;
    if (JsonValue* smart = member(args, "smart")) {
        u32 made = 0;
        if (!addSmart(ctx, args, smart, role, trackId, &made)) return false;
    }
    if (JsonValue* written = member(args, "written"))
        if (!addWritten(ctx, written, trackId)) return false;
    // Volume and pan outside their range, or not numbers, are ignored without an error, and the
    // track keeps what it has. A fraction is dropped: 99.9 sets 99.
    JsonValue* volume = member(args, "volume");
    if (isNumber(volume) && volume->number >= 0 && volume->number <= 127)
        setTrackVolume(editor, trackId, int(volume->number));
    JsonValue* pan = member(args, "pan");
    if (isNumber(pan) && pan->number >= -64 && pan->number <= 63) setTrackPan(editor, trackId, int(pan->number));
    return true;
}

}  // namespace vx::compose
