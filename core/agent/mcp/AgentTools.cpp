// The tool registry and the dispatcher.
#include "core/agent/mcp/AgentTools.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/agent/compose/Cookbook.h"
#include "core/agent/mcp/McpSession.h"
#include "core/agent/text/Devices.h"
#include "core/agent/ops/OpSchemas.h"
#include "core/agent/references/References.h"
#include "core/agent/session/Session.h"
#include "core/agent/text/SongTexts.h"
#include "core/agent/text/SoundTexts.h"
#include "core/app/Commands.h"
#include "core/base/Arena.h"
#include "core/base/Text.h"
#include "core/base/TextScan.h"
#include "core/edit/Editor.h"
#include "core/edit/LayerOps.h"
#include "core/io/Json.h"
#include "core/l10n/L10n.h"
#include "core/model/Document.h"

namespace vx {

namespace {

// The registry's state. Outside tools are held as a pointer and a count beside the built-in
// catalogue; gExtrasChosen says the choice of outside tools has been made, so the registrar is not
// asked again, and gRegistrar is the callback that makes it. The rows are not copied: the caller's
// array has to stay in place and unchanged for as long as it is registered.
std::atomic<const AgentToolExtra*> gExtra{nullptr};
std::atomic<u32> gExtraCount{0};
bool gExtrasChosen = false;
void (*gRegistrar)() = nullptr;

// Asks the registrar for the outside tools on first use. The flag is set before the call, so a
// registrar that itself lists or looks up tools comes back here and returns at once instead of
// recursing. With no registrar installed the flag is still set, and agentSetToolRegistrar clears
// it again later.
void ensureRegistered() {
    if (gExtrasChosen) return;
    gExtrasChosen = true;
    if (gRegistrar) gRegistrar();
}

u32 extraCount() { return gExtraCount.load(std::memory_order_acquire); }
const AgentToolExtra* extras() { return gExtra.load(std::memory_order_acquire); }

// Clears the answer first, so that the error is the whole text the caller reads.
void noTool(AgentSong& song, const char* tool, AgentToolOutcome& out) {
    song.answer.clear();
    textAdd(song.answer, "no tool \"");
    textAddUtf8(song.answer, tool);
    textAdd(song.answer, "\" in this version of Kivo");
    out.error = 1;
}

bool named(const char* tool, const char* name) { return std::strcmp(tool, name) == 0; }

// Texts quoted in an error are cut to 63 bytes, never inside a character.
void quoteCut(Array<char>& out, const char* text, u32 limit) {
    // text[n] is the first byte left out. While it is a UTF-8 continuation byte (10xxxxxx) the cut
    // would fall inside a character, so it moves back. With a limit of 63 and a three-byte
    // character at bytes 62 to 64, text[63] is a continuation byte, n becomes 62, and the
    // character is dropped whole. A text that fits is copied unchanged, since n equals length.
    u64 length = std::strlen(text);
    u32 n = length < limit ? u32(length) : limit;
    while (n > 0 && n < length && (u8(text[n]) & 0xC0) == 0x80) --n;
    textAddUtf8Bytes(out, text, n);
}

// The error text of barRangeError spells out this 16, so the two change together.
constexpr u32 kMaxRanges = 16;
constexpr u32 kMaxBarsPerRead = 64;
constexpr u32 kMaxTracksPerRead = 64;

// Both ends are inclusive; last may also be kToSongEnd, which stands for an open end and is not a
// bar number.
struct BarRange {
    u32 first, last;
};

void barRangeError(AgentSong& song, const char* text) {
    textAdd(song.answer, "\"");
    quoteCut(song.answer, text, 63);
    textAdd(song.answer, "\" isn't a bar range (for example 13-20, one bar 13, or several: 5-8,13-16; at most 16)");
}

// The song's tracks as `t1 "Guitar", t2 "Bass"`, stopping once `stop` bytes
// are written (0: never).
void trackList(const Document& doc, Array<char>& out, u32 stop) {
    u32 start = out.count;
    bool any = false;
    for (u32 i = 0; i < doc.tracks.count; ++i) {
        // A label of 0 marks a track that is not to be named to the caller, so it is left out of
        // the list.
        u32 label = trackLabel(doc, i);
        if (!label) continue;
        // The limit is tested before an entry is begun, so names are never cut here, but the last
        // entry may run past `stop`. A caller with a fixed amount of room has to cut the result
        // itself.
        if (stop && out.count - start >= stop) break;
        textAddf(out, "%st%u \"", any ? ", " : "", label);
        textAddUtf8(out, doc.tracks[i].name);
        textAdd(out, "\"");
        any = true;
    }
    if (!any) textAdd(out, "no tracks");
}

// The error for a name in a "tracks" array. Besides the song's own tracks it looks at one other
// proposal, because a caller often names a track it has just added in a proposal that is not the
// document being read.
void noTrackInArray(AgentSong& song, const Document& doc, const char* name, const Proposal* reading) {
    textAdd(song.answer, "no track \"");
    textAddUtf8(song.answer, name);
    textAdd(song.answer, "\": the song has ");
    trackList(doc, song.answer, 0);
    // Walks from the end of the list and stops at the first live proposal that has a clone and is
    // not the one being read. Older proposals are not searched, even when this one lacks the
    // track.
    for (u32 i = song.proposals.count; i-- > 0;) {
        const Proposal* p = song.proposals[i];
        if (p->state != kProposalLive || p == reading || !p->hasClone) continue;
        u32 index = trackByLabel(p->clone, name);
        if (index != kNoTrack) {
            textAddf(song.answer, "; t%u \"", trackLabel(p->clone, index));
            textAddUtf8(song.answer, p->clone.tracks[index].name);
            textAddf(song.answer, "\" is only in proposal %u, which the person hasn't accepted", p->id);
        }
        break;
    }
}

// Reads read_bars' arguments; false with the error in the answer.
bool readBarsArgs(AgentSong& song, const Document& doc, JsonValue* args, const Proposal* reading, BarRange* ranges,
                  u32* rangeCount, u32* tracks, u32* trackCount) {
    // The text is split at commas by hand and each piece parsed alone: "5-8,13-16" gives two
    // ranges. They stay in the order given, and overlapping or repeated ranges are not merged.
    const char* bars = agentBarsArg(args, "bars");
    *rangeCount = 0;
    const char* piece = bars;
    while (true) {
        const char* comma = std::strchr(piece, ',');
        u64 length = comma ? u64(comma - piece) : std::strlen(piece);
        // 47 bytes and the closing zero fill the buffer exactly. A longer piece is refused before
        // the copy, and the error then quotes the start of the whole argument instead of the
        // piece.
        if (length > 47) {
            barRangeError(song, bars);
            return false;
        }
        char buffer[48];
        std::memcpy(buffer, piece, length);
        buffer[length] = 0;
        // Tested before a piece is parsed, so a 17th piece refuses the whole call and is the one
        // quoted; the 16 already read are not used.
        if (*rangeCount == kMaxRanges) {
            barRangeError(song, buffer);
            return false;
        }
        u32 first = 0, last = 0;
        if (!parseBarRange(doc, buffer, &first, &last)) {
            barRangeError(song, buffer);
            return false;
        }
        // A long range is shortened, not refused: first 0 and last 99 become 0 to 63, which is 64
        // bars. An open end passes through unshortened, and the test for it comes first because
        // kToSongEnd must not enter the subtraction as if it were a bar.
        if (last != kToSongEnd && last - first >= kMaxBarsPerRead) last = first + kMaxBarsPerRead - 1;
        ranges[(*rangeCount)++] = BarRange{first, last};
        if (!comma) break;
        piece = comma + 1;
    }
    *trackCount = 0;
    // A string names one track and an array several. With the argument absent, or of any other
    // kind, no track is recorded and the caller passes on a null list.
    JsonValue* t = args->get("tracks");
    if (t && t->kind == kJsonString) {
        u32 index = trackByLabel(doc, t->string);
        if (index == kNoTrack) {
            Array<char> list;
            list.init(doc.alloc);
            trackList(doc, list, 160);
            textAdd(song.answer, "no track \"");
            textAddUtf8(song.answer, t->string);
            textAdd(song.answer, "\" (the song has ");
            // trackList stops starting new names after 160 bytes, but one long name can still
            // overrun that, so the copy is bounded again at 199.
            textAddBytes(song.answer, list.items, list.count < 199 ? list.count : 199);
            textAdd(song.answer, ")");
            list.release();
            return false;
        }
        tracks[(*trackCount)++] = index;
    } else if (t && t->kind == kJsonArray) {
        // Stops quietly after 64 entries, which is the size of the caller's array. A track named
        // twice is recorded twice.
        for (JsonValue* e = t->child; e && *trackCount < kMaxTracksPerRead; e = e->next) {
            u32 index = e->kind == kJsonString ? trackByLabel(doc, e->string) : kNoTrack;
            if (index == kNoTrack) {
                Array<char> shown;
                shown.init(doc.alloc);
                if (e->kind == kJsonString) {
                    textAdd(shown, e->string);
                } else {
                    // An element that is not a string, such as a number, can't name a track; its
                    // JSON text is shown in the error so the caller sees which element was
                    // refused.
                    jsonValueText(shown, e);
                }
                noTrackInArray(song, doc, textCStr(shown), reading);
                shown.release();
                return false;
            }
            tracks[(*trackCount)++] = index;
        }
    }
    return true;
}

// Fills an inclusive range, starting from the whole song. A missing, null or empty "bars" keeps
// that default and succeeds. Unlike read_bars, this takes a single range and does not shorten it.
bool readChordsArgs(AgentSong& song, const Document& doc, JsonValue* args, u32* first, u32* last) {
    *first = 0;
    *last = kToSongEnd;
    JsonValue* bars = args->get("bars");
    if (!bars || bars->kind == kJsonNull) return true;
    const char* text = agentBarsArg(args, "bars");
    if (*text && !parseBarRange(doc, text, first, last)) {
        textAdd(song.answer, "\"");
        quoteCut(song.answer, text, 63);
        textAdd(song.answer, "\" isn't a bar range (for example 13-20, or one bar: 13)");
        return false;
    }
    return true;
}

// Checks that a command may be offered and answers; the command is not run here. An unknown id is
// tested before the policy, so the policy is asked only about ids the command table has.
AgentToolOutcome offerTool(AgentSong& song, JsonValue* args) {
    AgentToolOutcome out{};
    const char* id = args->str("command_id", "");
    if (commandFind(id) < 0) {
        textAdd(song.answer, "no command \"");
        textAddUtf8(song.answer, id);
        textAdd(song.answer, "\" (find_commands finds them)");
        out.error = 1;
    } else if (agentCommandPolicy(id) == kPolicyNever) {
        textAddUtf8(song.answer, id);
        textAdd(song.answer, " isn't one the Assistant may offer");
        out.error = 1;
    } else {
        textAdd(song.answer, "offered: a button is in the thread for the person\n");
    }
    return out;
}

// Lower-cases ASCII letters and leaves other bytes alone. A null text gives an empty string and a
// long one is cut at size - 1 bytes; size must be at least 1, since the closing zero is always
// written.
void lowerInto(const char* text, char* out, u32 size) {
    u32 n = 0;
    for (; text && text[n] && n + 1 < size; ++n) {
        char c = text[n];
        out[n] = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
    }
    out[n] = 0;
}

// One row of advice. The keywords are lower case with one space between them, because topicMatches
// splits on that space and compares them with words that are already lower-cased.
struct ToolTopic {
    const char* keywords;
    const char* text;
};

// Only tools this program offers are named here: a topic whose tool is not
// offered yet (Smart swing, the mix templates) joins the table with its tool.
const ToolTopic kToolTopics[] = {
    {"distort distortion overdrive saturation saturate drive fuzz grit gritty dirty crush crusher bitcrush "
     "bitcrusher lofi lo-fi compressor compression compress sidechain duck ducking pump pumping effect effects fx "
     "device devices insert reverb delay echo eq equalizer phaser flanger chorus tremolo filter widener hall limiter "
     "tape vinyl crackle hiss wow flutter clipper clip clipping",
     "devices: the edit tool's add_device, set_device, remove_device and move_device do it, on a track or the master "
     "(drive, compressor, crusher, tape, vinyl, clipper, duck keyed by a track, eq, delay, hall\xE2\x80\xA6); read_sound "
     "lists a track's devices and every setting's name and range"},
    {"mixer mix volume level levels pan balance send sends bus master loud loudness",
     "the mix: read_mix (every track's and bus's level, pan, sends, devices and automation), the edit tool's set_track "
     "(a track's volume and pan) and automate (over time), and the master's devices (read_sound "
     "{\"track\":\"master\"})"},
    {"dynamics crescendo diminuendo decrescendo softer louder quieter velocity velocities accent accents swell fade "
     "expression expressive robotic humanise quantise quantize legato staccato tenuto marcato slur slurs articulation "
     "articulations",
     "expression: the edit tool's velocity op (set, scale, from pp to f over bars, an arch, accents on the peak), "
     "humanize, quantize, length (legato), articulate (staccato, accents, tenuto on any track) and slur, each on notes "
     "a selector picks ({\"track\":\"Flute\",\"bars\":\"13-20\",\"pitch\":\"above C5\"})"},
    {"ritardando rallentando accelerando rit rall accel tempo slower faster ramp rubato",
     "tempo over time: the edit tool's tempo op with to_bar and to_bpm ramps (a ritardando into bar 33)"},
    {"automation automate automating sweep filter wobble lfo ride",
     "automation: the edit tool's automate op (volume, pan, cc11, a device's setting such as autofilter.cutoff, a "
     "Synth's source.cutoff, over bars: ramp, arch, lfo, points); read_mix and read_bars show the lanes"},
    {"sound sounds preset presets patch synth synthesizer instrument tone timbre glide portamento envelope release "
     "waveform oscillator cowbell 808",
     "sounds: read_sound lists a track's Source settings and every preset its kind takes; set_sound sets a preset, an "
     "amp, a kit, an instrument and the Source's params"},
    {"lufs meter metering measure mastering peak peaks crest masking muddy mud clash clashes problems arranger",
     "hearing it: measure renders the song offline (the mix, each layer, each track) and reads LUFS, true peak, crest "
     "and octave bands, before and after a change; check flags what the parts do together (silent tracks, ranges, "
     "clashes, parallels, masking, the loop seam), each with a fix"},
};

// Matches by prefix in both directions. A word that begins a keyword matches, so "comp" finds
// "compressor". A word longer than the keyword matches only when the keyword has five letters or
// more: "limiters" finds "limiter", but "pans" does not find "pan". Without that floor, short
// keywords such as "eq" or "fx" would catch unrelated longer words.
bool keywordMatches(const char* keyword, u32 keywordLength, const char* word) {
    u32 wordLength = u32(std::strlen(word));
    if (keywordLength >= wordLength) return std::strncmp(keyword, word, wordLength) == 0;
    return keywordLength >= 5 && std::strncmp(word, keyword, keywordLength) == 0;
}

// Walks the keyword string in place, passing each keyword with its length because it ends at a
// space and not at a zero. One match between any word and any keyword is enough.
bool topicMatches(const ToolTopic& topic, char words[][128], u32 wordCount) {
    for (const char* k = topic.keywords; *k;) {
        const char* end = std::strchr(k, ' ');
        u32 length = end ? u32(end - k) : u32(std::strlen(k));
        for (u32 w = 0; w < wordCount; ++w)
            if (keywordMatches(k, length, words[w])) return true;
        if (!end) break;
        k = end + 1;
    }
    return false;
}

void allOpNames(Array<char>& out) {
    for (u32 i = 0; i < kOpCount; ++i) textAddf(out, "%s%s", i ? ", " : "", kOps[i].name);
}

}  // namespace

// --- The registry --------------------------------------------------------------------------------

u32 agentRegisterTools(const AgentToolExtra* rows, u32 count) {
    // A direct registration also settles the choice, so the registrar is not called afterwards to
    // replace these rows.
    gExtrasChosen = true;
    if (!rows) count = 0;
    if (count > kExtraToolCapacity) count = kExtraToolCapacity;
    // The rows are published before the count. A reader that sees the new count through its
    // acquire load, and then loads the pointer, finds the rows that go with it.
    gExtra.store(rows, std::memory_order_release);
    gExtraCount.store(count, std::memory_order_release);
    return count;
}

// A registrar installed after the registry was first read still runs: an
// early listing must not fix the catalogue without the outside tools for the
// rest of the process. Rows already registered are kept.
void agentSetToolRegistrar(void (*registrar)()) {
    // Installing the same registrar again changes nothing; otherwise it would be run a second time
    // whenever it had registered no rows.
    if (registrar == gRegistrar) return;
    gRegistrar = registrar;
    // Clearing the flag makes the next ensureRegistered call the new registrar. It is cleared only
    // while no rows are registered.
    if (!extraCount()) gExtrasChosen = false;
}

namespace {
// Catalogue tools answered by parts this build does not have yet: the
// dispatcher has no branch for them, so an AI app is not offered them. The
// list is empty now; "" stands for no tool.
const char* const kNotYetRun[] = {""};
}  // namespace

// Says whether a tool can be called by this name. A catalogue name waiting in kNotYetRun counts
// only if a registered tool supplies it; other names are looked up in the catalogue and then among
// the registered tools.
bool agentToolRuns(const char* name) {
    if (!name) return false;
    ensureRegistered();
    for (const char* waiting : kNotYetRun)
        if (std::strcmp(waiting, name) == 0) {
            for (u32 i = 0, n = extraCount(); i < n; ++i)
                if (std::strcmp(extras()[i].name, name) == 0) return true;
            return false;
        }
    for (u32 i = 0; i < kBuiltInToolCount; ++i)
        if (std::strcmp(kTools[i].name, name) == 0) return true;
    for (u32 i = 0, n = extraCount(); i < n; ++i)
        if (std::strcmp(extras()[i].name, name) == 0) return true;
    return false;
}

// Tools share one numbering: the catalogue comes first, then the registered rows. With a catalogue
// of 20, index 22 would be registered row 2. The name, description, schema and strictness getters
// below subtract the same offset, and each gives an empty or false value for an index past the
// end.
u32 agentToolCount() {
    ensureRegistered();
    return kBuiltInToolCount + extraCount();
}

const char* agentToolName(u32 i) {
    ensureRegistered();
    if (i < kBuiltInToolCount) return kTools[i].name;
    i -= kBuiltInToolCount;
    return i < extraCount() ? extras()[i].name : "";
}

const char* agentToolDescription(u32 i) {
    ensureRegistered();
    if (i < kBuiltInToolCount) return kTools[i].description;
    i -= kBuiltInToolCount;
    return i < extraCount() ? extras()[i].description : "";
}

const char* agentToolSchema(u32 i) {
    ensureRegistered();
    // A catalogue row without its own schema gets the compact edit schema, which is built
    // separately from the table.
    if (i < kBuiltInToolCount) return kTools[i].schema ? kTools[i].schema : compactEditSchema();
    i -= kBuiltInToolCount;
    return i < extraCount() ? extras()[i].schema : "{}";
}

bool agentToolStrict(u32 i) {
    ensureRegistered();
    // Edit is the one catalogue tool reported as not strict. A registered tool is strict only when
    // its row says exactly 1.
    if (i < kBuiltInToolCount) return std::strcmp(kTools[i].name, "edit") != 0;
    i -= kBuiltInToolCount;
    return i < extraCount() && extras()[i].strict == 1;
}

// Of the built-in tools only edit counts as writing. For registered tools the row decides, and an
// unknown or null name counts as not writing.
bool agentToolWrites(const char* name) {
    ensureRegistered();
    if (!name) return false;
    if (std::strcmp(name, "edit") == 0) return true;
    const AgentToolExtra* rows = extras();
    for (u32 i = 0, n = extraCount(); i < n; ++i)
        if (std::strcmp(rows[i].name, name) == 0) return rows[i].writes == 1;
    return false;
}

// --- Small tools -------------------------------------------------------------------------------

namespace {

constexpr u32 kFinderWords = 8;
// One limit for a whole search. The exact and the closest matches are never mixed, since the
// second pass runs only when the first listed nothing.
constexpr u32 kFinderListed = 12;

// The line a command is matched on: id, English title, keywords and the title
// in the person's language (empty while no translation is active), lower-cased.
void commandLine(u32 index, bool translated, Array<char>& line) {
    // The spaces between the fields keep a search word from matching across the end of one field
    // and the start of the next. Lower-casing touches ASCII letters only, as is done to the query,
    // and the closing textCStr makes the line usable by strstr.
    const CommandRow& row = commandAt(index);
    line.clear();
    textAdd(line, row.id);
    textAdd(line, " ");
    textAdd(line, row.title);
    textAdd(line, " ");
    if (row.keywords) textAdd(line, row.keywords);
    textAdd(line, " ");
    if (translated) textAdd(line, commandTitle(index));
    for (char& c : line) c = lowerAscii(c);
    textCStr(line);
}

void listCommand(u32 index, bool translated, Array<char>& out) {
    const CommandRow& row = commandAt(index);
    textAddf(out, "%s \u00b7 %s", row.id, row.title);
    if (translated) {
        const char* title = commandTitle(index);
        // The translated title is added only where it differs from the English one, so an
        // untranslated command is not shown twice.
        if (std::strcmp(title, row.title) != 0) textAddf(out, " (in the person's app: \"%s\")", title);
    }
    textAddf(out, " \u00b7 %s", agentPolicyName(agentCommandPolicy(row.id)));
    for (u32 platform : {u32(kPlatformMac), u32(kPlatformWindows), u32(kPlatformIPad)}) {
        const CommandPlace& at = row.platforms[platform];
        const char* place = at.place ? at.place : "";
        const char* shortcut = at.shortcut ? at.shortcut : "";
        // A platform is passed over when the command isn't offered there, or when it has neither a
        // place nor a shortcut to show. With both present they are joined by a comma.
        if (at.state != kCommandOffered || (!*place && !*shortcut)) continue;
        textAddf(out, " \u00b7 %s: %s%s%s", commandPlatformName(platform), place, *place && *shortcut ? ", " : "",
                 shortcut);
    }
    textAdd(out, "\n");
}

// read_song's outline of `doc` onto `out`: written again only when the song
// is not the one the kept outline describes. A song's print is equal only for
// equal content, and the outline follows from the content (and which tempo
// map plays), so a read of a song nothing changed costs its print, which
// costs what was written since it was last asked for.
void agentOutline(AgentSong& song, const Document& doc, Array<char>& out) {
    u64 print = doc.fingerprint();
    // The kept outline counts only if the document's address, its revision, its print and the
    // tempo map in use all agree. Reading tools may pass a proposal's clone instead of the song,
    // so an outline kept for one must not answer for the other.
    bool kept = song.outlineKnown && song.outlineOf == &doc && song.outlineRevision == doc.revision &&
                song.outlinePrint == print && song.outlineFollows == doc.followsRecording;
    if (!kept) {
        song.outline.clear();
        writeOutline(doc, song.outline);
        song.outlineOf = &doc;
        song.outlineRevision = doc.revision;
        song.outlinePrint = print;
        song.outlineFollows = doc.followsRecording;
        song.outlineKnown = 1;
    }
    // The outline is copied out and the kept one left as it is, so callers may add lines of their
    // own after it.
    out.append(song.outline.items, song.outline.count);
}

}  // namespace

void findCommandsInto(const char* query, Array<char>& out) {
    char text[128];
    std::snprintf(text, sizeof text, "%s", query ? query : "");
    for (char* c = text; *c; ++c) *c = lowerAscii(*c);
    const char* words[kFinderWords];
    u32 wordCount = 0;
    for (char* c = text; *c && wordCount < kFinderWords;) {
        while (*c == ' ' || *c == ',' || *c == '?') *c++ = 0;
        if (!*c) break;
        words[wordCount++] = c;
        while (*c && *c != ' ' && *c != ',' && *c != '?') ++c;
    }
    // Short words ("a", "to") say little once longer ones are given.
    if (wordCount > 1) {
        // Words under three bytes are dropped only if a longer one remains: "go to loop" searches
        // for "loop" alone, while "go to" keeps both words. The count is reduced too, because a
        // full match is judged against it below.
        u32 longWords = 0;
        for (u32 w = 0; w < wordCount; ++w) longWords += std::strlen(words[w]) >= 3;
        if (longWords) {
            u32 kept = 0;
            for (u32 w = 0; w < wordCount; ++w)
                if (std::strlen(words[w]) >= 3) words[kept++] = words[w];
            wordCount = kept;
        }
    }
    const bool translated = !l10nEnglish();
    // Scores are kept from the first pass so that listing can follow the command table's order
    // without building each line again.
    u8 scores[kCommandCount];
    u32 best = 0;
    Array<char> line;
    line.init(nullptr);
    for (u32 i = 0; i < commandCount(); ++i) {
        commandLine(i, translated, line);
        u32 score = 0;
        // Each word scores at most once per command, however often it occurs, so a score equal to
        // wordCount means that every word was found. Matching is by substring: "loop" also finds
        // "looping". An empty query has no words, so every command scores 0, which equals
        // wordCount, and the first twelve are listed.
        for (u32 w = 0; w < wordCount; ++w) score += std::strstr(line.items, words[w]) != nullptr;
        scores[i] = u8(score);
        if (score > best) best = score;
    }
    line.release();
    u32 listed = 0;
    for (u32 i = 0; i < commandCount() && listed < kFinderListed; ++i) {
        if (scores[i] != wordCount) continue;
        listCommand(i, translated, out);
        ++listed;
    }
    // Falls back to the commands with the highest score. If three words were given and no command
    // has more than two of them, those with exactly two are listed, and a line above says they are
    // not full matches.
    if (listed == 0 && best > 0) {
        textAdd(out, "no command has every word; the closest:\n");
        for (u32 i = 0; i < commandCount() && listed < kFinderListed; ++i) {
            if (scores[i] != best) continue;
            listCommand(i, translated, out);
            ++listed;
        }
    }
    if (listed == 0)
        textAdd(out,
                "no command matches: try one word (\"loop\", \"tempo\", \"speed\"), or say you're not sure "
                "where it is\n");
}

// Adds advice about the assistant's own tools, so a question about an effect or the mix is not
// answered by app commands alone. It writes nothing when no topic matches, and the heading appears
// once, before the first topic that does.
void toolTopicsInto(const char* query, Array<char>& out) {
    char text[128];
    lowerInto(query, text, sizeof text);
    char words[64][128];
    u32 count = 0;
    for (char* w = text; *w && count < 64;) {
        while (*w == ' ' || *w == ',' || *w == '?' || *w == ';') ++w;
        char* end = w;
        while (*end && *end != ' ' && *end != ',' && *end != '?' && *end != ';') ++end;
        u32 length = u32(end - w);
        // Words of one or two bytes are ignored, because prefix matching would let them begin many
        // keywords. The copy fits its row: the whole query was cut to 127 bytes, so no word is
        // longer.
        if (length > 2) {
            std::memcpy(words[count], w, length);
            words[count][length] = 0;
            ++count;
        }
        w = end;
    }
    bool any = false;
    for (const ToolTopic& topic : kToolTopics) {
        if (!topicMatches(topic, words, count)) continue;
        if (!any) textAdd(out, "your own tools for this:\n");
        any = true;
        textAdd(out, topic.text);
        textAdd(out, "\n");
    }
}

bool describeOpsInto(JsonValue* ops, Array<char>& out) {
    // A single string is treated as a list of one. Any other kind, or a null pointer, leaves
    // `given` at 0 and ends in the error that lists the ops.
    bool usable = ops && (ops->kind == kJsonString || ops->kind == kJsonArray);
    u32 given = 0, known = 0;
    Array<char> unknown;
    unknown.init(nullptr);
    if (usable) {
        JsonValue* first = ops->kind == kJsonString ? ops : ops->child;
        for (JsonValue* v = first; v; v = ops->kind == kJsonString ? nullptr : v->next) {
            // Elements that are not strings are skipped without being counted, so a list holding
            // nothing else is answered as if it were empty.
            if (v->kind != kJsonString) continue;
            ++given;
            const char* schema = agentOpSchema(v->string);
            if (schema) {
                ++known;
                textAddf(out, "%s: %s\n", v->string, schema);
            } else {
                if (unknown.count) textAdd(unknown, ", ");
                textAdd(unknown, "\"");
                textAddUtf8(unknown, v->string);
                textAdd(unknown, "\"");
            }
        }
    }
    bool error = false;
    if (given == 0) {
        textAdd(out, "ops: a list of op names ( the ops are: ");
        allOpNames(out);
        textAdd(out, ")\n");
        error = true;
    } else if (unknown.count) {
        textAdd(out, "no op ");
        textAddBytes(out, unknown.items, unknown.count);
        textAdd(out, "; the ops are: ");
        allOpNames(out);
        textAdd(out, "\n");
        // Unknown names fail the call only when no name was known. With one known and one unknown
        // name the answer holds the schema followed by the unknown name and the list of ops, and
        // the call succeeds.
        error = known == 0;
    }
    unknown.release();
    return error;
}

// Chooses what the session plays: one layer, or every track. The words for every track are tried
// first, then layer names, then a position counted from 1, so a layer named "2" is found by name
// before the second layer is found by number. The document is only read; the choice is kept in the
// session.
AgentToolOutcome playLayerTool(AgentSong& song, const char* text) {
    AgentToolOutcome out{};
    const Document& doc = *song.document;
    const Layer* layers[8];
    u32 count = layersInOrder(doc, layers, 8);
    const Layer* chosen = nullptr;
    bool every = !*text || std::strcmp(text, "all") == 0 || std::strcmp(text, "every") == 0 ||
                 std::strcmp(text, "every track") == 0;
    if (!every) {
        for (u32 i = 0; i < count && !chosen; ++i) {
            const char* a = layers[i]->name;
            u32 k = 0;
            // Compares without regard to ASCII case. Setting bit 0x20 also makes some other
            // characters equal, such as "[" and "{", so a byte that isn't a letter has to match
            // exactly. Both texts must end together, otherwise a mere beginning of a name would
            // select its layer.
            while (a[k] && text[k] && (a[k] | 0x20) == (text[k] | 0x20) &&
                   ((a[k] >= 'A' && a[k] <= 'Z') || (a[k] >= 'a' && a[k] <= 'z') || a[k] == text[k]))
                ++k;
            if (!a[k] && !text[k]) chosen = layers[i];
        }
        if (!chosen) {
            // Takes at most nine digits, so n can't overflow 32 bits. Anything left over, a tenth
            // digit or a letter, means the text is not a number, and 0 or a number above the layer
            // count is refused.
            u32 n = 0, k = 0;
            while (text[k] >= '0' && text[k] <= '9' && k < 9) n = n * 10 + u32(text[k++] - '0');
            if (k > 0 && !text[k] && n >= 1 && n <= count) chosen = layers[n - 1];
        }
        if (!chosen) {
            if (count == 0) {
                textAdd(song.answer, "this song has no layers\n");
            } else {
                textAdd(song.answer, "no layer \"");
                textAddUtf8(song.answer, text);
                textAdd(song.answer, "\": the song has");
                for (u32 i = 0; i < count; ++i) {
                    textAddf(song.answer, "%s %u \"", i ? "," : "", i + 1);
                    textAddUtf8(song.answer, layers[i]->name);
                    textAdd(song.answer, "\"");
                }
                textAdd(song.answer, ", or \"all\"\n");
            }
            out.error = 1;
            return out;
        }
    }
    if (Session* session = song.session) {
        // The layer playing until now is looked up before playingLayer is overwritten, because the
        // answer names what the change came from. An id of 0 stands for every track.
        const Layer* was = session->playingLayer ? doc.layer(session->playingLayer) : nullptr;
        session->playingLayer = chosen ? chosen->id : 0;
        sessionSetLayer(*session, session->playingLayer);
        ++session->changeGeneration;
        if (!chosen) {
            textAdd(song.answer, "every track plays again");
            if (was) {
                textAdd(song.answer, " (was \"");
                textAddUtf8(song.answer, was->name);
                textAdd(song.answer, "\")");
            }
            textAdd(song.answer, "\n");
            return out;
        }
        textAdd(song.answer, "the song plays \"");
        textAddUtf8(song.answer, chosen->name);
        textAdd(song.answer, "\" now (");
        bool first = true;
        for (u32 i = 0; i < chosen->trackCount && i < 32; ++i) {
            const Track* t = doc.track(chosen->tracks[i]);
            // Tracks the document no longer has, and those the layer holds at gain 0, are not
            // heard in it and so are not listed.
            if (!t || chosen->gains[i] == 0) continue;
            textAdd(song.answer, first ? "\"" : ", \"");
            textAddUtf8(song.answer, t->name);
            textAdd(song.answer, "\"");
            first = false;
        }
        textAdd(song.answer, "), from ");
        textAddUtf8(song.answer, was ? was->name : "every track");
        textAddf(song.answer, ", crossfading over %.1f s while playing; the song is unchanged\n",
                 f64(chosen->fade) / 1000.0);
        return out;
    }
    // Nothing plays the song without a session: the layer is chosen for nothing.
    const char* name = chosen ? chosen->name : "every track";
    const char* measure = chosen ? chosen->name : "all";
    textAdd(song.answer, "nothing plays here (no app has the song open): ");
    textAddUtf8(song.answer, name);
    textAdd(song.answer, " chosen for nothing; measure {\"layer\":\"");
    textAddUtf8(song.answer, measure);
    textAdd(song.answer, "\"} gives its numbers\n");
    return out;
}

// Builds the short record of a tool call as its name and input, cut to fit `out`. For set_smart
// the earlier values are put in front of the new ones: input {"swing":60} with "was":{"swing":50}
// in the answer becomes set_smart {"was_swing":50,"swing":60}. If either text can't be read as an
// object, the plain form is written instead.
void agentStepSaid(const char* tool, const char* input, const char* answer, char* out, u32 size) {
    if (!out || size == 0) return;
    out[0] = 0;
    if (!tool) tool = "";
    if (!input || std::strcmp(input, "{}") == 0) input = "";
    Array<char> text;
    text.init(nullptr);
    bool done = false;
    const char* was = answer && std::strcmp(tool, "set_smart") == 0 ? std::strstr(answer, "\"was\":") : nullptr;
    if (was && *input) {
        // Skips the six bytes of "was": with its quotes and colon.
        const char* at = was + 6;
        while (*at == ' ') ++at;
        Arena arena;
        arena.init(nullptr, 2048);
        // Takes the text up to the first closing brace, which suits a flat object. If an object is
        // nested inside, the piece is incomplete and does not parse, and the plain form below is
        // used.
        const char* close = *at == '{' ? std::strchr(at, '}') : nullptr;
        JsonValue* wasValue = close ? jsonParse(at, u64(close - at + 1), &arena) : nullptr;
        JsonValue* in = jsonParse(input, std::strlen(input), &arena);
        if (wasValue && wasValue->kind == kJsonObject && in && in->kind == kJsonObject) {
            textAdd(text, tool);
            textAdd(text, " {");
            bool any = false;
            for (JsonValue* m = wasValue->child; m; m = m->next) {
                // Only settings that this call also names are recorded, as the others did not come
                // from its input.
                if (!in->get(m->key)) continue;
                if (any) textAdd(text, ",");
                textAdd(text, "\"was_");
                textAdd(text, m->key);
                textAdd(text, "\":");
                jsonValueText(text, m);
                any = true;
            }
            // The input's own text is reused after its opening brace, which was already written
            // above, so its members and closing brace follow the was_ members unchanged. The comma
            // is added only if something stands on both sides of it.
            const char* rest = std::strchr(input, '{');
            rest = rest ? rest + 1 : input;
            if (any && *rest && *rest != '}') textAdd(text, ",");
            textAdd(text, rest);
            done = true;
        }
        arena.destroy();
    }
    if (!done) {
        // Keeps 40 bytes of the buffer for the tool's name: with a size of 100, up to 60 bytes of
        // input are copied. Below 40 no input is copied at all.
        u32 room = size >= 40 ? size - 40 : 0;
        u64 length = std::strlen(input);
        u32 n = length < room ? u32(length) : room;
        while (n > 0 && n < length && (u8(input[n]) & 0xC0) == 0x80) --n;
        textAdd(text, tool);
        textAdd(text, " ");
        textAddBytes(text, input, n);
    }
    // The final cut covers both forms and keeps one byte for the closing zero. Like the cut above,
    // it steps back so as not to end inside a UTF-8 character.
    u32 n = text.count < size - 1 ? text.count : size - 1;
    while (n > 0 && n < text.count && (u8(text.items[n]) & 0xC0) == 0x80) --n;
    std::memcpy(out, text.items, n);
    out[n] = 0;
    text.release();
}

// --- The dispatcher ------------------------------------------------------------------------------

namespace {

// One call of a built-in tool: the song, the document it reads (the proposal
// under way for a reading tool, else the song) and its arguments, which live
// in the call's arena.
struct ToolCall {
    AgentSong& song;
    const Document& readDoc;
    // Null unless the tool reads proposals and one is under way; readDoc is then this proposal's
    // clone.
    Proposal* reading;
    JsonValue* args;
    Arena& arena;
    // Refers to the dispatcher's own outcome, so what a tool sets here is what runAgentTool
    // returns.
    AgentToolOutcome& out;
    // The tool freed the arena itself and has nothing said into a proposal
    // (edit, the registered tools).
    bool viaOwnPath;
};

void readBarsTool(ToolCall& c) {
    BarRange ranges[kMaxRanges];
    u32 tracks[kMaxTracksPerRead];
    u32 rangeCount = 0, trackCount = 0;
    if (!readBarsArgs(c.song, c.readDoc, c.args, c.reading, ranges, &rangeCount, tracks, &trackCount)) {
        c.out.error = 1;
        return;
    }
    JsonValue* ids = c.args->get("ids");
    bool withIds = ids && ids->kind == kJsonBoolean && ids->boolean;
    // A range wholly past the song's end reads nothing: its "no bars
    // there" is a failed call, not bars that happen to be empty.
    const u32 bars = songBarCount(c.readDoc);
    for (u32 r = 0; r < rangeCount; ++r) {
        // One such range marks the call as failed, but the loop goes on, so the other ranges are
        // still written. In a song of 32 bars, a range starting at index 40 sets the error while
        // one starting at index 4 is answered in full.
        if (ranges[r].first >= bars) c.out.error = 1;
        writeBars(c.readDoc, &c.song.aliases, trackCount ? tracks : nullptr, trackCount, ranges[r].first,
                  ranges[r].last, withIds, kBarsTextLimit, c.song.answer);
    }
}

void readSongTool(ToolCall& c) {
    agentOutline(c.song, c.readDoc, c.song.answer);
    // Written after the kept outline and not into it: the references are not part of the document,
    // so a change to them would not renew the outline.
    if (c.song.extras) referenceOutlineLine(*c.song.extras, &c.song.answer);
}

// Its table row has `reads` false, so readDoc is the song itself, the document the session's
// selection belongs to, and not a proposal's clone.
void readSelectionTool(ToolCall& c) {
    AgentSong& song = c.song;
    if (song.session)
        writeSelection(c.readDoc, &song.aliases, song.session->selection.items, song.session->selection.count,
                       song.answer);
    else
        textAdd(song.answer, "nothing selected (no view is open)\n");
}

void readChordsTool(ToolCall& c) {
    u32 first = 0, last = 0;
    if (!readChordsArgs(c.song, c.readDoc, c.args, &first, &last)) {
        c.out.error = 1;
        return;
    }
    u32 count = songBarCount(c.readDoc);
    if (last >= count) last = count - 1;
    writeChords(c.readDoc, first, last, c.song.answer);
}

void readSoundTool(ToolCall& c) {
    char message[600];
    u32 channel = 0;
    if (!agentChannelOf(c.readDoc, c.args->str("track", ""), &channel, message, sizeof message)) {
        textAddUtf8(c.song.answer, message);
        c.out.error = 1;
        return;
    }
    writeSound(c.readDoc, channel, c.song.answer);
}

void readMixTool(ToolCall& c) { writeMix(c.readDoc, c.song.answer); }

void editToolCall(ToolCall& c) {
    // The arguments live in the arena, so it is freed only after the edit has returned. viaOwnPath
    // then keeps the dispatcher from freeing it again.
    c.out = editTool(c.song, c.args);
    c.arena.destroy();
    c.viaOwnPath = true;
}

void showAlternativeToolCall(ToolCall& c) { showAlternativeTool(c.song, c.args->str("alternative", ""), c.out); }
void playLayerToolCall(ToolCall& c) { c.out = playLayerTool(c.song, c.args->str("layer", "")); }
void askPersonTool(ToolCall& c) { textAdd(c.song.answer, "asked: the person's answer will be their next message\n"); }
void offerToolCall(ToolCall& c) { c.out = offerTool(c.song, c.args); }
void threadSummaryTool(ToolCall& c) { textAdd(c.song.answer, "kept: earlier turns will be read from this summary\n"); }

void findCommandsTool(ToolCall& c) {
    const char* query = c.args->str("query", "");
    // Both searches write into the same answer: app commands first, then the assistant's own tools
    // that fit the words.
    findCommandsInto(query, c.song.answer);
    toolTopicsInto(query, c.song.answer);
}

// On a song file no application is there to run its own tools.
void cookbookToolCall(ToolCall& c) { c.out = cookbookTool(c.song, c.args, c.song.alone ? mcpAppOnlyTool : nullptr); }
void describeOpsTool(ToolCall& c) { c.out.error = describeOpsInto(c.args->get("ops"), c.song.answer) ? 1 : 0; }

// The tools the dispatcher answers itself; any other name goes to the
// registered tools.
struct BuiltInTool {
    const char* name;
    bool reads;  // reads the proposal under way, when there is one
    void (*run)(ToolCall& call);
};

// The tools with code in this program. The catalogue kTools decides what is listed and this table
// what is run, so a new built-in tool needs a row in both. These names are tried before the
// registered ones, so a registered tool of the same name is not reached through the dispatcher.
const BuiltInTool kBuiltInTools[] = {
    {"read_bars", true, readBarsTool},
    {"read_song", true, readSongTool},
    {"read_selection", false, readSelectionTool},
    {"read_chords", true, readChordsTool},
    {"read_sound", true, readSoundTool},
    {"read_mix", true, readMixTool},
    {"edit", false, editToolCall},
    {"show_alternative", false, showAlternativeToolCall},
    {"play_layer", false, playLayerToolCall},
    {"ask_person", false, askPersonTool},
    {"offer", false, offerToolCall},
    {"thread_summary", false, threadSummaryTool},
    {"find_commands", false, findCommandsTool},
    {"cookbook", false, cookbookToolCall},
    {"describe_ops", false, describeOpsTool},
};

const BuiltInTool* builtInTool(const char* tool) {
    for (const BuiltInTool& row : kBuiltInTools)
        if (named(tool, row.name)) return &row;
    return nullptr;
}

// A registered tool reads the call's input text itself, so the arena is
// freed before it runs. Catalogue tools in kNotYetRun fall through to here
// like any other name.
void runRegisteredTool(ToolCall& c, const char* tool, const char* input) {
    ensureRegistered();
    const AgentToolExtra* rows = extras();
    const AgentToolExtra* row = nullptr;
    for (u32 i = 0, n = extraCount(); i < n && !row; ++i)
        if (std::strcmp(rows[i].name, tool) == 0) row = &rows[i];
    // Returns with viaOwnPath still false, so the dispatcher frees the arena in this case.
    if (!row) {
        noTool(c.song, tool, c.out);
        return;
    }
    AgentSong& song = c.song;
    JsonValue* alternative = c.args->get("alternative");
    // The label's text lies in the arena, so it has to be taken into the song before the arena is
    // destroyed. It is taken only for tools that write, and only from a string.
    if (row->writes == 1 && alternative && alternative->kind == kJsonString)
        versionLabel(alternative->string, song.pendingLabel);
    c.arena.destroy();
    c.viaOwnPath = true;
    c.out = row->run(song, input && *input ? input : "{}");
    // The label belongs to this one run; left in place, it would be picked up by the next tool
    // that writes.
    std::memset(song.pendingLabel, 0, sizeof song.pendingLabel);
}

}  // namespace

// Runs one tool call from its name and JSON input. It parses the input, picks the document to
// read, runs the built-in or registered tool, and leaves the text in song.answer and the flags in
// the outcome. The answer is cleared before the tool runs, so a caller takes what it needs before
// the next call.
AgentToolOutcome runAgentTool(AgentSong& song, const char* tool, const char* input) {
    AgentToolOutcome out{};
    if (!tool) tool = "";
    // The registered tools install hooks the built-in ones use (add_track's
    // instrument words), so they are in place before the first call runs.
    ensureRegistered();
    Document& doc = *song.document;
    // Where the undo history stood before the call. The fold at the end needs both values, so they
    // are read before any tool can change the song.
    u32 startLength = song.editor ? song.editor->history.undoStack.count : 0;
    u32 startRevision = doc.revision;
    // Counts calls running inside one another. Each path below reaches the matching decrement, as
    // there is no early return after this line.
    ++song.depth;

    Arena arena;
    arena.init(doc.alloc, 16384);
    JsonValue* args = nullptr;
    bool parsed = true;
    if (input && *input) {
        args = jsonParse(input, std::strlen(input), &arena);
        parsed = args != nullptr;
    } else {
        // An absent or empty input is read as an empty object, so a tool finds its arguments
        // missing instead of having no argument object at all.
        args = jsonParse("{}", 2, &arena);
    }
    song.answer.clear();
    if (!parsed) {
        textAdd(song.answer, "the input isn't JSON");
        out.error = 1;
        arena.destroy();
    } else {
        const BuiltInTool* row = builtInTool(tool);
        // Only tools whose row says they read get the proposal under way; the others are given the
        // song's own document.
        Proposal* reading = row && row->reads ? agentReadingProposal(song) : nullptr;
        ToolCall call{song, reading ? reading->clone : doc, reading, args, arena, out, false};
        if (row)
            row->run(call);
        else
            runRegisteredTool(call, tool, input);
        // Skipped when the tool has freed the arena itself. Otherwise the answer to a successful
        // read is first noted as said in the proposal it was read from, and then the arena goes.
        if (!call.viaOwnPath) {
            if (reading && !out.error) agentSaidInProposal(song, *reading);
            arena.destroy();
        }
    }
    textCStr(song.answer);
    --song.depth;
    // Only the outermost call folds its undo steps, and only when something was applied; folding
    // in an inner call would split what its caller is still doing.
    if (song.depth == 0 && out.applied) agentFoldTurnUndo(song, startLength, startRevision);
    return out;
}

}  // namespace vx
