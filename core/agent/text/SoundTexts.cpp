// The mix and sound texts.
#include "core/agent/text/SoundTexts.h"

#include <cmath>
#include <cstring>

#include "core/agent/text/AgentText.h"
#include "core/agent/text/AutomationText.h"
#include "core/agent/text/Devices.h"
#include "core/base/Sentences.h"
#include "core/base/Text.h"
#include "core/edit/PatchPresets.h"
#include "core/edit/SoundOps.h"
#include "core/model/AmpPresets.h"
#include "core/model/Document.h"
#include "core/model/Patch.h"
#include "core/model/Processors.h"

namespace vx {

namespace {

// What each kind of device does, in a line.
struct KindText {
    // Matched with an exact, case-sensitive strcmp in wordsOf, against a device kind's key or a
    // Source setting's key. A key renamed in its own table without a change here loses its words
    // but still prints.
    const char* key;
    // Printed as it stands after the device's heading or handed to paramLine, so it carries no
    // newline or closing punctuation of its own.
    const char* words;
};
// Looked up by key, so the order of the entries carries no meaning. A kind without an entry gets
// an empty description in devicesText, and its heading line and settings are still written.
const KindText kDeviceWords[] = {
    {"drive",
     "distortion and a cabinet: gain is how hard (6 warm, 14 crunchy, 30+ fuzz); highpass and lowpass cut around it "
     "(on an 808 or a sub keep highpass at 20-40 Hz, or the lows go)"},
    {"amp", "a guitar amp and cabinet (amp presets set it whole)"},
    {"reverb", "a room"},
    {"compressor",
     "a bus compressor and limiter: threshold lower and ratio higher squeeze harder; makeup brings it back up; "
     "truepeak 1 holds the ceiling between the samples too, as a meter reads it (3 ms later)"},
    {"mix", "where a split's lanes join: each input's gain"},
    {"delay", "echoes"},
    {"chorus", "a swaying double"},
    {"wah", "a swept peak"},
    {"eq", "cuts, shelves and bells"},
    {"phaser", "swept notches"},
    {"flanger", "a swaying comb"},
    {"crusher", "a bitcrusher: fewer bits and a lower rate for grit and aliasing (lo-fi, chip, phonk)"},
    {"tremolo", "the level swaying (or auto-pan)"},
    {"autofilter", "a filter swept by an LFO and the level"},
    {"widener", "the sides against the middle; the bass kept mono"},
    {"hall", "a long reverb, with shimmer"},
    {"duck",
     "a sidechain: ducked by another track's notes (key: that track; depth: how far; release: how fast it comes "
     "back, the pump)"},
    {"dyneq", "one band cut only while needed (its own level, or a key track's notes)"},
    {"impulse", "an impulse response the person loaded"},
    {"plugin", "a hosted plugin the person chose"},
    {"capture", "an amp or pedal capture the person loaded"},
    {"tape",
     "tape: drive saturates (6 warm, 12 gritty, 18+ crushed; small signals up by half the drive), lows keeps "
     "everything under it out of the drive (an 808's sub stays round: 80-120), wow and flutter wobble the pitch "
     "(20-40 a worn tape), tone rolls the highs off (8000-12000 lo-fi), mix against the input"},
    {"vinyl",
     "a record: crackle (clicks and pops) and hiss while the song plays, wow (a warp's drift), tone rolls the highs "
     "off; best on the master or a pad, 20-40 each for a lo-fi bed"},
    {"clipper",
     "a clipper: drive pushes into the ceiling and the peaks are squared off (oversampled), louder without the "
     "pumping a limiter gives; the loud phonk and trap master: drive 3-8 dB, ceiling -1, a limiter after"},
};

// What each Source setting does, by its key, in the Source table's order.
const KindText kSourceWords[] = {
    {"takes", "1 one take; 2 double-tracked (the part played again on the other side); 3 quad"},
    {"width", "how far apart the takes sit (0 both in the middle, 100 hard left and right)"},
    {"attack", "the pick's attack: 0 round, 100 a bright burst (guitar synth)"},
    {"osc1shape", "oscillator 1's wave: 0 sine, 1 triangle, 2 saw, 3 square, morphing in between"},
    {"osc1pw", "oscillator 1's pulse width on a square (50 hollow, near 5 or 95 thin and nasal)"},
    {"osc1level", "oscillator 1's level"},
    {"osc1tune", "oscillator 1's pitch in semitones (12 an octave up)"},
    {"osc1fine", "oscillator 1's fine tuning in cents"},
    {"osc2shape", "oscillator 2's wave: 0 sine, 1 triangle, 2 saw, 3 square, morphing in between"},
    {"osc2pw", "oscillator 2's pulse width on a square"},
    {"osc2level", "oscillator 2's level (0: off)"},
    {"osc2tune", "oscillator 2's pitch in semitones against oscillator 1 (7 a fifth, 12 an octave)"},
    {"osc2fine", "oscillator 2's detune in cents (a few: a slow beating that thickens)"},
    {"osc2mode", "how oscillator 2 meets oscillator 1: mixed, ring-modulated (metallic) or as FM"},
    {"fm", "frequency modulation: bells, a growling bass, clangs"},
    {"fmenv", "how much the mod envelope adds to the FM (a bright pluck that settles)"},
    {"sub", "the sub oscillator's level, an octave or two below (weight under a bass)"},
    {"suboctave", "the sub oscillator two or one octaves down"},
    {"subshape", "the sub oscillator's wave: sine (round) or square (buzzier)"},
    {"noise", "noise mixed in (breath, air, a snare-like hit)"},
    {"noisecolor", "the noise's colour: a low rumble up to a bright hiss"},
    {"unison", "voices stacked per note (1\xE2\x80\x93" "7, detuned and spread): a supersaw"},
    {"detune", "how far the unison voices are detuned, in cents"},
    {"spread", "how wide the unison voices spread across the stereo field"},
    {"filtertype", "the filter: low-pass 12 or 24 (darker), band-pass (thin) or high-pass (no lows)"},
    {"cutoff", "the filter's cutoff: lower is darker and softer, higher brighter"},
    {"resonance", "the filter's peak at the cutoff: higher whistles and squelches"},
    {"drive", "saturation before the filter: warmth and grit"},
    {"keytrack", "how far the cutoff follows the note (100: high notes as bright as low ones)"},
    {"filterenv", "how far the filter envelope moves the cutoff (negative closes it)"},
    {"fattack", "the filter envelope's attack: how fast the cutoff opens"},
    {"fdecay", "the filter envelope's decay: how fast it falls to its sustain"},
    {"fsustain", "the filter envelope's sustain level while held"},
    {"frelease", "the filter envelope's release after the note ends"},
    {"aattack", "the amp envelope's attack: how fast a note comes in (0 a click, long a pad's swell)"},
    {"adecay", "the amp envelope's decay: how fast the level falls to its sustain"},
    {"asustain", "the amp envelope's sustain level while held (0: every note decays away, a pluck or a hit)"},
    {"arelease", "the amp envelope's release: how long a note rings after it ends (an 808's tail)"},
    {"mattack", "the mod envelope's attack (it moves modpitch and fmenv)"},
    {"mdecay", "the mod envelope's decay: how fast the pitch sweep or the FM settles"},
    {"modpitch", "the mod envelope's pitch sweep in semitones (an 808 kick's drop, a zap)"},
    {"lfo1shape", "LFO 1's wave (it moves the pitch and the cutoff)"},
    {"lfo1rate", "LFO 1's speed"},
    {"lfo1pitch", "LFO 1 on the pitch: vibrato, in cents"},
    {"lfo1cutoff", "LFO 1 on the cutoff: a wah-like sweep"},
    {"lfo2shape", "LFO 2's wave (it moves the oscillators' shape and the level)"},
    {"lfo2rate", "LFO 2's speed"},
    {"lfo2morph", "LFO 2 on the oscillators' shape: a slow morph"},
    {"lfo2amp", "LFO 2 on the level: tremolo"},
    {"play",
     "poly (chords), mono (one note at a time), legato (mono, and a note tied into the next doesn't restart: with "
     "glide, an 808 slide)"},
    {"glide", "portamento: the time a note's pitch takes to slide from the one before (mono or legato; 0 none)"},
    {"velocity", "how much playing strength changes the level and brightness (0: every note the same)"},
    {"level", "the Synth's output level"},
    {"engine",
     "analog (the oscillators above), chip (8-bit: square pulses, a triangle, noise) or bell (struck metal: "
     "bellkind's partials; the presets Tubular Bells, Church Bell, Celesta, Music Box)"},
    {"chiparp", "the chip engine's fast arpeggio through a chord's notes, steps a second (0 off)"},
    {"arp", "the arpeggiator: a held chord played a note at a time (up, down, both ways, random, as played)"},
    {"arprate", "the arpeggiator's step"},
    {"arpoctaves", "how many octaves the arpeggiator climbs"},
    {"arpgate", "how long each arpeggiated note sounds, % of its step"},
    {"fretmute", "palm muting on every note: 0 open, 100 choked"},
    {"taketiming", "how loosely the extra takes follow the first (more: a looser double)"},
    {"takedetune", "how far the extra takes are detuned"},
    {"stems", "a kit's stems: grouped (8) or detailed (16), each a lane of devices"},
    {"kit", "the sampled kit (set it with set_sound's kit)"},
    {"fretnoise", "string squeaks and fret noise between notes"},
    {"humanize", "timing and strength varied a little on every note (0 exact, 100 loose)"},
    {"swing", "swing: 50 straight, 58 light, 62 medium, 66 a triplet's, 75 dotted (the off-beats pushed late)"},
    {"swinggrid", "which notes swing: eighths or sixteenths"},
    {"groove", "a kit's pieces a little ahead or behind: laid back, pushed, loose"},
    {"sampleattack", "a sampled instrument: a fade-in on every note (a bowed or swelling start)"},
    {"samplerelease", "a sampled instrument: its release, % of the recording's (200: rings twice as long after the key)"},
    {"samplevelocity", "a sampled instrument: how much playing strength changes the level (0: every note the same)"},
    {"sampletone", "a sampled instrument: its brightness (lower darkens it)"},
    {"courses",
     "Kivo Strings: single, or 12-string (each string doubled: an octave up on the four lowest, in unison on the "
     "two highest; the tab stays six strings; the presets 12-String Acoustic and 12-String Electric, Jangle)"},
    {"bellkind", "the bell engine's partials: tubular, church, celesta or music box"},
    {"bellring", "how long the bell rings, % of its natural decay"},
    {"bellhardness", "the mallet: soft and round (0) to hard and bright (100)"},
};

// The Source settings read_mix shows when they are not at their defaults.
const u32 kFeel[] = {65, 66, 0, 69, 70, 71, 72};

// A linear search in which the first match wins. A missing key gives an empty string rather than
// null, because devicesText passes the result straight to a %s.
const char* wordsOf(const KindText* table, u32 count, const char* key) {
    for (u32 i = 0; i < count; ++i)
        if (std::strcmp(table[i].key, key) == 0) return table[i].words;
    return "";
}

// Turns a track's id, which is what sends, patches and key settings store, into its position in
// doc.tracks, which is what trackLabel takes. Callers must test for kNoTrack before indexing with
// the result.
u32 trackIndexOf(const Document& doc, u32 id) {
    for (u32 i = 0; i < doc.tracks.count; ++i)
        if (doc.tracks[i].id == id) return i;
    return kNoTrack;
}

// An exact comparison with no tolerance: a setting a hair off its default is listed. NaN equals
// nothing, so it counts as different and is shown too.
bool differs(f32 value, f32 defaultValue) { return !(value == defaultValue); }

// The node's input ports some wire of the song ends at, one bit a port: a
// Mix shows only the gains of inputs that are fed.
u32 fedPorts(const Document& doc, u32 node) {
    // Ports 0 and 2 fed give binary 101, so 5; two wires into one port set the same bit once.
    // Ports from 32 up are left out, because shifting a 32-bit value by 32 or more is undefined.
    u32 fed = 0;
    for (const PatchWire& w : doc.patchWires)
        if (w.to == node && w.toPort < 32) fed |= 1u << w.toPort;
    return fed;
}

// The kinds whose "key" setting holds a track's id stored as a float. Their callers print that
// track's name where other settings would print the number.
bool keyedByTrack(u8 type) { return type == kProcessorDuck || type == kProcessorDynEq; }

// Volume follows a square law with 100 as unity: the gain is (volume / 100) squared. Volume 50
// gives 0.25, shown as -12.0 dB, and 127 gives about 1.61, shown as +4.2 dB.
void levelText(u8 volume, i8 pan, Array<char>& out) {
    f64 gain = f64(volume) / 100.0;
    gain *= gain;
    // Zero is taken out first because its logarithm is minus infinity, which would be printed as a
    // level.
    if (volume == 0) {
        textAddf(out, "vol %u (silent)", u32(volume));
    } else {
        f64 db = 20.0 * std::log10(gain);
        // What would round to 0.0 becomes plain zero, so the sign printed is a plus and not
        // "-0.0". The neighbouring steps are clear of the limit: 99 is about -0.17 dB and 101
        // about +0.17 dB.
        if (std::fabs(db) < 0.05) db = 0;
        textAddf(out, "vol %u (%+.1f dB)", u32(volume), db);
    }
    if (pan == 0) {
        textAdd(out, " \xC2\xB7 pan C");
    } else {
        // The letter carries the side, so the number is printed without a sign: -20 becomes L20
        // and 20 becomes R20. Widening to int before negating leaves room for -128, whose opposite
        // doesn't fit in an i8.
        textAddf(out, " \xC2\xB7 pan %c%d", pan < 0 ? 'L' : 'R', pan < 0 ? -int(pan) : int(pan));
    }
}

// The short form of a channel's chain for read_mix, added to a line already begun, so it writes no
// newline. The channel is a track's id, a bus's id or 0 for the master. devicesText is the long
// form, with the same numbering.
void devicesLine(const Document& doc, u32 channel, Array<char>& out) {
    u32 ids[kMaxDeviceOrder];
    u32 count = deviceOrder(doc, channel, ids, nullptr);
    if (!count) {
        textAdd(out, " \xC2\xB7 no devices");
        return;
    }
    textAdd(out, " \xC2\xB7 devices");
    for (u32 i = 0; i < count; ++i) {
        // The order lists node ids, and each is looked up again. An id without a node, or a node
        // of a type without info, is written as "?" and keeps its number, so the devices after it
        // aren't renumbered.
        const PatchNode* n = node(doc, ids[i]);
        const ProcessorInfo* info = n ? processorInfo(n->type) : nullptr;
        textAddf(out, " #%u %s", i + 1, info && info->key ? info->key : "?");
        // Past this test n is known to be set too, since info is only looked up for a node that
        // was found. The lines below read n without testing it, so they must stay after this.
        if (!info) continue;
        if (n->flags & 1) textAdd(out, " (bypassed)");
        // Counts the settings written: the first opens the bracket, later ones add a comma, and
        // the end of the loop uses it to choose between closing the bracket and writing
        // "(defaults)".
        u32 shown = 0;
        u32 fed = n->type == kProcessorMix ? fedPorts(doc, n->id) : 0;
        for (u32 k = 0; k < info->paramCount; ++k) {
            const ProcessorParam& p = info->params[k];
            f32 value = n->params[k];
            // A Mix shows the gain of each fed input even at its default, taking setting k as the
            // gain of port k; other kinds show only what was changed. The k < 32 test comes first
            // to keep the shift within the mask's width.
            bool show = n->type == kProcessorMix ? k < 32 && (fed >> k & 1) : differs(value, p.defaultValue);
            if (!show) continue;
            textAdd(out, shown++ ? ", " : " (");
            if (keyedByTrack(n->type) && std::strcmp(p.key, "key") == 0) {
                // The range is tested on the float before the cast, because converting a negative,
                // NaN or too large float to u32 is undefined. Zero, a value out of range and an id
                // no track has all end as "none".
                u32 at = value > 0 && value <= kMaxParamId ? trackIndexOf(doc, u32(value)) : kNoTrack;
                textAdd(out, "key ");
                textAddUtf8(out, at == kNoTrack ? "none" : doc.tracks[at].name);
                // Leaves before the general path below, which would print the track's id as a
                // plain number.
                continue;
            }
            textAddf(out, "%s ", p.key);
            if (p.choiceCount) {
                // A choice is stored as a number counted from the setting's minimum: with a
                // minimum of 1, the value 3 picks choices[2]. Fractions are cut off, and NaN or
                // infinity becomes -1, which the next line turns into "?".
                f64 at = std::isfinite(value) ? std::trunc(f64(value) - f64(p.minimum)) : -1;
                // The bounds are checked while the index is still a float, so a huge value is
                // rejected before it is cast and used to index the choices.
                textAdd(out, at >= 0 && at < f64(p.choiceCount) ? p.choices[u32(at)] : "?");
            } else {
                numberText(out, value);
                // Units beginning with a percent sign or a colon join the number, as in "50%" or
                // "4:1"; others follow a space, as in "20 Hz". A null or empty unit adds nothing.
                if (p.unit && *p.unit) textAddf(out, "%s%s", p.unit[0] == '%' || p.unit[0] == ':' ? "" : " ", p.unit);
            }
        }
        textAdd(out, shown ? ")" : " (defaults)");
    }
}

// What a track plays, for the mix line.
void playsText(const Document& doc, const Track& t, Array<char>& out) {
    // Drum tracks and the others keep their sampled sound in different places, hence two lookups;
    // 0 means none. An id that doc.kits doesn't hold leaves ref null, and the track is then
    // described by its flags and kind.
    u32 kit = t.kind == kKindDrums ? trackKit(doc, t.id) : trackInstrument(doc, t.id);
    const KitRef* ref = kit ? doc.kits.find(kit) : nullptr;
    // The order of these tests decides the answer. A sampled sound that is found wins over the
    // flags, and the Synth flag is tested before the strings kind, so a fretted track set to the
    // Synth isn't said to play Kivo Strings.
    if (ref) {
        textAdd(out, " \xC2\xB7 plays \"");
        textAddUtf8(out, ref->name);
        textAdd(out, "\"");
    } else if (t.flags & kTrackSynth) {
        textAdd(out, " \xC2\xB7 plays the Synth");
    } else if (t.kind == kKindStrings && !(t.flags & kTrackSoundFont)) {
        textAdd(out, " \xC2\xB7 plays Kivo Strings");
    } else if (t.kind == kKindAudio) {
        textAdd(out, " \xC2\xB7 recordings");
    } else if (t.kind == kKindDrums) {
        textAdd(out, " \xC2\xB7 a kit");
    } else {
        textAddf(out, " \xC2\xB7 plays GM %u", u32(t.program));
    }
}

// Preset names hold commas ("Metal, Doubled"), so the lists of them are
// parted by a separator no name holds.
const char kPresetSeparator[] = "; ";

// Appends the built-in presets of one family: soundChoicesText asks for 0 for guitars, 1 for the
// Synth and 2 for kits. A family without presets adds nothing.
void presetNames(u8 family, Array<char>& out) {
    // The separator hangs on this flag and not on the index, because the first preset of the
    // family may sit anywhere in the list.
    bool any = false;
    for (u32 i = 0, n = builtinPatchPresetCount(); i < n; ++i) {
        if (patchPresetFamily(i) != family) continue;
        textAddf(out, "%s%s", any ? kPresetSeparator : "", patchPresetName(i));
        any = true;
    }
}

}  // namespace

// Writes a header that explains the notation, then each track but the chord tracks, each bus and
// the master, one line apiece with automation lines below tracks and master. It appends to the
// buffer, so the returned text also begins with whatever the caller had put there.
const char* writeMix(const Document& doc, Array<char>& out) {
    u32 tracks = 0, buses = doc.buses.count;
    // Collected in a pass of its own before any track is written: a track near the top has to be
    // marked silent when the soloed one comes further down.
    bool anySolo = false;
    for (const Track& t : doc.tracks) {
        // Chord tracks are skipped here just as in the loop that writes the lines, so the count in
        // the header agrees with the lines below it. A solo flag on one doesn't silence the others
        // in this text.
        if (t.kind == kKindChords) continue;
        ++tracks;
        if (t.flags & kTrackSolo) anySolo = true;
    }
    textAddf(out,
             "mix \xC2\xB7 %u track%s, %u bus%s \xC2\xB7 vol 0-127 (100 = 0 dB), pan L64 \xE2\x80\xA6 C \xE2\x80\xA6 "
             "R63 \xC2\xB7 settings at their defaults left out (read_sound has every one) \xC2\xB7 automation: "
             "bar.beat:value, \xE2\x86\x92 straight, ~ smooth, a space a step\n",
             tracks, tracks == 1 ? "" : "s", buses, buses == 1 ? "" : "es");
    // The upper bound of the automation shown, computed once and used for the tracks and the
    // master alike.
    i64 songEnd = doc.meter.barStart(songBarCount(doc));
    for (u32 i = 0; i < doc.tracks.count; ++i) {
        const Track& t = doc.tracks[i];
        if (t.kind == kKindChords) continue;
        // The label is asked for by the position in doc.tracks and not by counting written lines,
        // so skipping a chord track can't make this text name a track differently from the others
        // that use trackLabel.
        textAddf(out, "t%u \"", trackLabel(doc, i));
        textAddUtf8(out, t.name);
        textAdd(out, "\"");
        textAdd(out, kDot);
        levelText(t.volume, t.pan, out);
        if (t.flags & kTrackMuted) textAdd(out, " \xC2\xB7 muted");
        // Mute and solo are told apart so the reader learns why a track isn't heard. A track both
        // muted and soloed shows both words; a muted one gets no second note about someone else's
        // solo.
        if (t.flags & kTrackSolo) {
            textAdd(out, " \xC2\xB7 solo");
        } else if (!(t.flags & kTrackMuted) && anySolo) {
            textAdd(out, " \xC2\xB7 silent (another track is soloed)");
        }
        playsText(doc, t, out);
        // A track may have no source node; the settings are then left out, just as they are when
        // they stand at their defaults.
        const PatchNode* source = channelSource(doc, t.id);
        if (source) {
            // The numbers in kFeel are positions in the Source's settings: 65 humanize, 66 swing,
            // 0 takes and 69 to 72 the sample settings. They must be changed whenever that table
            // is reordered. The output follows kFeel's order.
            for (u32 index : kFeel) {
                const ProcessorParam* p = processorParam(kProcessorSource, index);
                if (!p || !differs(source->params[index], p->defaultValue)) continue;
                textAddf(out, " \xC2\xB7 %s ", p->key);
                numberText(out, source->params[index]);
            }
        }
        bool firstSend = true;
        // Sends form one list for the whole song, so it is filtered once per track here and once
        // per bus below. Each send therefore shows from both ends, with the same level.
        for (const Send& s : doc.sends) {
            if (s.trackId != t.id) continue;
            // Stays null when the send's bus is no longer in the song; the send is still listed,
            // with "?" for its name, so its level isn't hidden.
            const Bus* bus = nullptr;
            for (const Bus& b : doc.buses)
                if (b.id == s.busId) bus = &b;
            textAdd(out, firstSend ? " \xC2\xB7 sends " : ", ");
            firstSend = false;
            textAdd(out, "\"");
            textAddUtf8(out, bus ? bus->name : "?");
            textAddf(out, "\" %u", u32(s.level));
        }
        devicesLine(doc, t.id, out);
        textAdd(out, "\n");
        // Comes after the newline because automation takes indented lines of its own under the
        // track, while the devices above belong to the track's own line.
        writeAutomationLines(doc, t.id, 0, songEnd, "  ", 12, out);
    }
    for (const Bus& b : doc.buses) {
        textAdd(out, "bus \"");
        textAddUtf8(out, b.name);
        textAdd(out, "\"");
        textAdd(out, kDot);
        levelText(b.volume, b.pan, out);
        if (b.flags & 1) textAdd(out, " \xC2\xB7 muted");
        // Does two jobs: it picks the opening words before the first sender, and if it is still
        // true after the loop, no send reaches this bus and the line says so.
        bool firstFrom = true;
        for (const Send& s : doc.sends) {
            if (s.busId != b.id) continue;
            const Track* from = doc.track(s.trackId);
            textAdd(out, firstFrom ? " \xC2\xB7 from " : ", ");
            firstFrom = false;
            textAdd(out, "\"");
            textAddUtf8(out, from ? from->name : "?");
            textAddf(out, "\" %u", u32(s.level));
        }
        if (firstFrom) textAdd(out, " \xC2\xB7 nothing sent to it");
        devicesLine(doc, b.id, out);
        textAdd(out, "\n");
    }
    // The master is channel 0. It gets no level or pan here, only its devices and its automation.
    textAdd(out, "master");
    devicesLine(doc, 0, out);
    textAdd(out, "\n");
    writeAutomationLines(doc, 0, 0, songEnd, "  ", 12, out);
    return textCStr(out);
}

namespace {

// What the track plays: a drum track's kit, a sampled instrument, the Synth,
// the guitar synth or a SoundFont program. True for a sampled instrument.
bool trackPlaysText(const Document& doc, const Track& track, Array<char>& out) {
    bool synth = track.flags & kTrackSynth;
    u32 kit = track.kind == kKindDrums ? trackKit(doc, track.id) : trackInstrument(doc, track.id);
    const KitRef* ref = kit ? doc.kits.find(kit) : nullptr;
    // Drum tracks are settled first and return false even with a sampled kit. The result means a
    // sampled instrument, and sourceParamsText uses it to decide whether the sample settings are
    // listed.
    if (track.kind == kKindDrums) {
        if (ref) {
            textAdd(out, "a drum track playing the sampled kit \"");
            textAddUtf8(out, ref->name);
            textAdd(out, "\"");
        } else if (track.program == 24) {
            textAdd(out, "a drum track playing the drum synth's 909 voices");
        } else if (track.program == 25) {
            textAdd(out, "a drum track playing the drum synth's 808 voices");
        } else {
            textAddf(out, "a drum track playing %s",
                     (track.flags & kTrackSoundFont) ? "the SoundFont's kit" : "a built-in kit");
        }
        return false;
    }
    if (ref) {
        textAdd(out, "plays the sampled instrument \"");
        textAddUtf8(out, ref->name);
        textAdd(out,
                "\" (its round robins alternate by themselves; a note marked st plays its short samples where it "
                "has them; sample\xE2\x80\xA6 settings below shape its envelope and tone)");
        // The one path that returns true. It is taken before the Synth flag is looked at, so a
        // found instrument wins, the same precedence as in playsText.
        return true;
    }
    if (synth) {
        textAdd(out, "plays the Synth (its voice: the Source's settings below)");
    } else if (track.kind == kKindStrings && !(track.flags & kTrackSoundFont)) {
        textAdd(out, "a fretted track playing Kivo Strings (the guitar synth)");
    } else {
        textAddf(out, "plays the SoundFont, General MIDI program %u", u32(track.program));
    }
    return false;
}

// The Source's settings the channel uses, one line each; the sample settings
// only for a sampled instrument.
void sourceParamsText(const Document& doc, u32 channel, const Track& track, bool sampled, Array<char>& out) {
    bool synth = track.flags & kTrackSynth;
    PatchNode fresh;
    // A stand-by node filled with the defaults. When the channel has no source node, its values
    // are listed instead, so the reader still sees which settings exist and where they start. It
    // must outlive the loop, since values may point into it.
    initNode(&fresh, kProcessorSource);
    const PatchNode* source = channelSource(doc, channel);
    const f32* values = source ? source->params : fresh.params;
    const ProcessorInfo* info = processorInfo(kProcessorSource);
    bool any = false;
    for (u32 i = 0; i < info->paramCount; ++i) {
        // Leaves out settings that do nothing for what this channel plays. Unlike read_mix, those
        // that remain are written even at their defaults.
        if (!sourceParamUsed(doc, channel, i, -1)) continue;
        // Positions 69 to 72 are sampleattack, samplerelease, samplevelocity and sampletone. The
        // numbers are tied to the Source table's order, as those in kFeel are, so the two must be
        // changed together.
        if (i >= 69 && i <= 72 && !sampled) continue;
        // The heading waits for the first setting that passes both tests, so a channel with none
        // to show doesn't get a heading with nothing under it.
        if (!any) textAddf(out, "source (set_sound's params, by these keys)%s:\n", synth ? "; the Synth's voice" : "");
        any = true;
        const ProcessorParam& p = info->params[i];
        paramLine(out, p, values[i], wordsOf(kSourceWords, sizeof kSourceWords / sizeof kSourceWords[0], p.key), "  ");
    }
    // Tells the reader that more settings appear after a change of instrument, since the list
    // above holds only those in use now. Drum tracks are left out because they can't take the
    // Synth.
    if (track.kind != kKindDrums && !synth)
        textAdd(out,
                "  (the Synth's settings are there once it plays the Synth: set_sound {\"instrument\": "
                "\"synth\"} or a Synth preset)\n");
}

// One device's settings: its key track by name, a mixer's fed ports only.
void deviceParamsText(const Document& doc, const PatchNode& n, const ProcessorInfo& info, Array<char>& out) {
    // Bits of the mixer's ports that have a wire; for other kinds it stays 0 and isn't consulted.
    // Settings at their defaults are written here, unlike in devicesLine.
    u32 fed = n.type == kProcessorMix ? fedPorts(doc, n.id) : 0;
    for (u32 k = 0; k < info.paramCount; ++k) {
        const ProcessorParam& p = info.params[k];
        f32 value = n.params[k];
        if (keyedByTrack(n.type) && std::strcmp(p.key, "key") == 0) {
            // The same guard as in devicesLine: the range is tested before the cast, and an id no
            // track has reads as none. The label is written beside the name, since it tells apart
            // two tracks with the same name.
            u32 at = value > 0 && value <= kMaxParamId ? trackIndexOf(doc, u32(value)) : kNoTrack;
            if (at != kNoTrack) {
                textAddf(out, "    key t%u \"", trackLabel(doc, at));
                textAddUtf8(out, doc.tracks[at].name);
                textAdd(out, "\" (the track whose notes key it)\n");
            } else {
                textAdd(out, "    key none (the track whose notes key it: \"t1\", \"Drums\")\n");
            }
            continue;
        }
        // Gains of inputs without a wire would read as lanes that don't exist. Testing k < 32
        // first keeps the shift defined for a mixer with more settings than the mask has bits.
        if (n.type == kProcessorMix && !(k < 32 && (fed >> k & 1))) continue;
        paramLine(out, p, value, "", "    ");
    }
}

// The channel's devices in order from the source, each with its settings.
void devicesText(const Document& doc, u32 channel, Array<char>& out) {
    u32 ids[kMaxDeviceOrder];
    u32 count = deviceOrder(doc, channel, ids, nullptr);
    // An empty chain is said outright, with the way to add a device, and the function ends before
    // the heading that explains the numbers.
    if (!count) {
        textAdd(out, "devices: none (add_device in an edit adds one)\n");
        return;
    }
    textAdd(out, "devices, in order from the source (refer to one as #2, or by kind: \"drive\", \"drive#2\"):\n");
    for (u32 i = 0; i < count; ++i) {
        const PatchNode* n = node(doc, ids[i]);
        const ProcessorInfo* info = n ? processorInfo(n->type) : nullptr;
        // The place is still written, so "#3" here means the same device as in devicesLine even
        // when an earlier one is unknown. Skipping on also keeps the null n and info from being
        // read below.
        if (!info) {
            textAddf(out, "#%u ?\n", i + 1);
            continue;
        }
        textAddf(out, "#%u %s (%s)%s \xC2\xB7 %s\n", i + 1, info->key, info->label,
                 (n->flags & 1) ? " \xC2\xB7 bypassed" : "",
                 wordsOf(kDeviceWords, sizeof kDeviceWords / sizeof kDeviceWords[0], info->key));
        deviceParamsText(doc, *n, *info, out);
    }
}

// The presets, amps, kits and instruments set_sound can give the track.
void soundChoicesText(const Track& track, Array<char>& out) {
    bool drums = track.kind == kKindDrums;
    textAddf(out, "presets (set_sound {\"preset\": \xE2\x80\xA6}%s): ",
             drums ? ": a kit's stems" : ": the Synth's, any track but drums, which then plays the Synth");
    // Each track gets just the family it can use: kits' stems for drums, the Synth's for the rest.
    // Fretted tracks get the guitar family and the amps as well, in the block below.
    presetNames(drums ? 2 : 1, out);
    textAdd(out, "\n");
    if (track.kind == kKindStrings) {
        textAdd(out, "guitar presets (set_sound {\"preset\": \xE2\x80\xA6}): ");
        presetNames(0, out);
        textAdd(out, "\namps (set_sound {\"amp\": \xE2\x80\xA6}): ");
        // Nothing is filtered out here, so the index itself tells the first name from the rest,
        // and no flag is needed as in presetNames.
        for (u32 i = 0, n = ampPresetCount(); i < n; ++i)
            textAddf(out, "%s%s", i ? kPresetSeparator : "", ampPreset(i).name);
        textAdd(out, "\n");
    }
    if (drums) {
        textAdd(out,
                "kits (set_sound {\"kit\": \xE2\x80\xA6}): \"sound:kivokit\" (the Kivo Kit, if installed), "
                "\"soundfont\", \"synth\" (the drum synth), \"808\", \"909\"\n");
    } else {
        textAdd(out,
                "instruments (set_sound {\"instrument\": \xE2\x80\xA6}): \"synth\", \"soundfont\" (with \"program\": "
                "General MIDI 0\xE2\x80\x93" "127), \"strings\" (Kivo Strings, fretted tracks), \"sound:<id>\" (the "
                "Sound Library's)\n");
    }
}

}  // namespace

// The read_sound text for one channel: what the track plays, its source settings, its devices,
// then what could be added or chosen. With channel 0 it describes the master, which has devices
// but no source or presets to list.
void writeSound(const Document& doc, u32 channel, Array<char>& out) {
    // Zero is the master and isn't searched for among the tracks. An id that no track has also
    // gives kNoTrack and ends in the master's text.
    u32 index = channel ? trackIndexOf(doc, channel) : kNoTrack;
    const Track* track = index != kNoTrack ? &doc.tracks[index] : nullptr;
    if (!track) {
        // Needed when an id matched no track: devicesText below takes the channel, and it must
        // list the devices of the master that the heading has just announced.
        channel = 0;
        textAdd(out, "master: the whole mix goes through its devices (track 0's patch)\n");
    }
    if (track) {
        textAddf(out, "t%u \"", trackLabel(doc, index));
        textAddUtf8(out, track->name);
        textAdd(out, "\"");
        textAdd(out, kDot);
        // Writes the rest of the heading line and also reports whether the sample settings apply,
        // so it has to run before sourceParamsText, which takes that answer.
        const bool sampled = trackPlaysText(doc, *track, out);
        textAdd(out, "\n");
        sourceParamsText(doc, channel, *track, sampled, out);
    }
    devicesText(doc, channel, out);
    textAdd(out, "device kinds add_device takes: ");
    addableList(out);
    textAdd(out, "\n");
    // Presets, amps, kits and instruments are set on a track, so the master's text ends with the
    // device kinds.
    if (track) soundChoicesText(*track, out);
}

}  // namespace vx
