/*
 * Changes what one track plays in chosen song sections by a named rule, editing either the notes
 * of a written clip or the settings of a Smart part. The entry point resolves the track, the
 * sections and the rule, then takes the sections in song order and stops at the first that fails.
 * In each section a written clip wins: it is cut to the section, given content of its own, and
 * only then changed. Without one, the Smart part found there is adjusted, or turned into notes and
 * sent down the written path for octave moves. One Call value carries the context, a copy of the
 * track and the parsed arguments through all the helpers. Edits can replace clips and contents, so
 * ids are passed along and pointers are fetched again after an edit.
 */
#include "core/agent/compose/Vary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/agent/compose/Compose.h"
#include "core/agent/compose/Sections.h"
#include "core/agent/compose/SmartWords.h"
#include "core/agent/compose/Vocabulary.h"
#include "core/agent/ops/Arrange.h"
#include "core/agent/text/AgentText.h"
#include "core/base/Array.h"
#include "core/edit/BarOps.h"
#include "core/edit/ClipOps.h"
#include "core/edit/Editor.h"
#include "core/edit/TrackOps.h"
#include "core/edit/Transpose.h"
#include "core/io/Json.h"
#include "core/model/Document.h"
#include "core/smart/SmartOps.h"
#include "core/smart/SmartPart.h"

namespace vx::compose {

const char kVaryDescription[] =
    "Change a part in a section by a rule, so a section can lift or drop without rewriting it: busier, sparser (a "
    "Smart part's intensity and complexity; a written part's notes: long notes divided by a tone of the chord, or "
    "what's off the beat taken out), another_take (the same rhythm, other chord tones; a Smart part's next take), "
    "simpler (a moment a beat), syncopate (beats anticipated; written parts), octave_up, octave_down, half_time, "
    "double_time (written), drop (nothing there), fill_end (a drum fill into the next section). Written parts "
    "stay in their chords and range, and the answer says the notes a bar before and after. A linked part is made "
    "its own there first.";

// The enum under "how" lists the same words as kHows; the two must change together. The aliases in
// kHowWords are accepted too, though the schema doesn't offer them.
const char kVarySchema[] =
    R"j({"type": "object", "properties": {)j"
    R"j("track": {"anyOf": [{"type": "string"}, {"type": "integer"}], "description": "its name, or t1, t2…"}, )j"
    R"j("section": {"anyOf": [{"type": "string"}, {"type": "integer"}, {"type": "array", "items": {"anyOf": [{"type": "string"}, {"type": "integer"}]}}], "description": "\"Chorus\" (each), \"Chorus#3\", a number, or a list"}, )j"
    R"j("how": {"type": "string", "enum": ["busier", "sparser", "another_take", "simpler", "syncopate", "octave_up", "octave_down", "half_time", "double_time", "drop", "fill_end"]}, )j"
    R"j("seed": {"type": "integer", "description": "another_take: another seed, another take (default 1)"}}, )j"
    R"j("required": ["track", "section", "how"]})j";

// Indexed by the rule constants below, so the order here has to match their values. The words also
// go to the note rules and into messages, which is why an alias is turned into its index first.
const char* const kHows[kHowCount] = {"busier",      "sparser", "octave_up", "octave_down",  "half_time", "double_time",
                                      "drop",        "fill_end", "another_take", "simpler",  "syncopate"};
// The drum element of each fill stroke, in playing order: every element is struck twice before the
// next takes over. laneOf turns each into a lane of the track.
const u8 kFill[8] = {3, 3, 4, 4, 5, 5, 6, 6};

namespace {

enum : int {
    kBusier = 0,
    kSparser = 1,
    kOctaveUp = 2,
    kOctaveDown = 3,
    kHalfTime = 4,
    kDoubleTime = 5,
    kDrop = 6,
    kFillEnd = 7,
    kAnotherTake = 8,
    kSimpler = 9,
    kSyncopate = 10,
};

struct HowWord {
    const char* word;
    int how;
};
// Looked at only after kHows has no match, so a word here can't shadow a rule's own name.
const HowWord kHowWords[] = {{"another take", kAnotherTake}, {"new_take", kAnotherTake},
                             {"simpler_rhythm", kSimpler},   {"simplify", kSimpler},
                             {"more_syncopation", kSyncopate}, {"syncopated", kSyncopate}};

// Eight strokes of 240 ticks make 1920, so the last stroke ends exactly where the content ends.
// Changing the stroke length or the stroke count means changing this too.
constexpr i64 kFillTicks = 1920;
constexpr i64 kFillStroke = 240;

// A clip names only its voice, so its track is found through that voice. A voice id that no longer
// resolves counts as not on the track.
bool onTrack(const Document& doc, u32 voiceId, u32 trackId) {
    const Voice* v = doc.voice(voiceId);
    return v && v->trackId == trackId;
}

struct Call {
    Ctx& ctx;
    Document& doc;
    Editor& editor;
    // A copy, so the id, name and kind stay readable while edits change the document's track list.
    // Its lanes can fall behind, which is why laneOf reads the live track instead.
    Track track;
    // The number used in "t%u" when a message suggests a follow-up call on this track.
    u32 label = 0;
    u32 seedArg = 1;
    int how = 0;
    Call(Ctx& c) : ctx(c), doc(*c.document), editor(*c.editor), track{} {}
};

// Takes the notes out by value, so they outlive the deletion that follows in stretchTime. The
// output is emptied first; a missing content gives an empty list, and a note that can't be read is
// skipped.
void copyNotes(const Document& doc, u32 contentId, Array<NoteCopy>& out) {
    out.clear();
    const DocContent* c = doc.content(contentId);
    for (u32 i = 0; c && i < c->notes.count; ++i) {
        EntityRecord r{};
        if (!readNote(doc, c->notes[i], &r)) continue;
        NoteCopy n{};
        n.start = r.noteBase.start;
        n.length = r.noteBase.length;
        n.pitch = r.noteBase.pitch;
        n.velocity = r.noteBase.velocity;
        // The mask says which optional parts the record holds: bit 2 for string and fret, bit 4
        // for articulations. Without the bit, the copy keeps its default values.
        if (r.mask & 2) {
            n.string = r.stringFret.string;
            n.fret = u8(r.stringFret.fret);
        }
        if (r.mask & 4) n.articulation = r.articulations.flags;
        out.push(n);
    }
}

// Deletes from the end and looks the content up again each round, since a deletion changes the
// list being read. A refused deletion ends the loop; otherwise the same note would be tried
// forever.
void deleteAllNotes(Call& c, u32 contentId) {
    for (;;) {
        const DocContent* content = c.doc.content(contentId);
        if (!content || !content->notes.count) return;
        Handle h = content->notes[content->notes.count - 1];
        if (deleteNote(c.editor, h) != kEditDone) return;
    }
}

// The lane of a drum element on the track, added when missing and there is room.
bool laneOf(Call& c, u8 element, u8* lane) {
    // The first pass looks for the lane and, failing that, adds it; the second finds the index the
    // new lane got. The track is fetched anew each pass because adding a lane changes its rows.
    // Sixteen lanes is the ceiling: on a full track a missing element gives false.
    for (int pass = 0; pass < 2; ++pass) {
        const Track* t = c.doc.track(c.track.id);
        if (!t) return false;
        for (u32 l = 0; l < t->rowCount && l < 16; ++l)
            if (t->laneElements[l] == element) {
                *lane = u8(l);
                return true;
            }
        if (pass || t->rowCount >= 16 || addDrumLane(c.editor, c.track.id, element, -1) != kEditDone) return false;
    }
    return false;
}

// The section's stretch of a written clip as an instance of its own: the
// clip cut where the section starts and ends. False after an error.
bool cutToSection(Call& c, const ComposeSection& s, const char* label, u32* instanceId) {
    Document& doc = c.doc;
    const ClipInstance* inst = doc.instance(*instanceId);
    if (!inst) return false;
    // Example: the section is 1000 to 2000 and the clip 500 to 2500. This cut leaves 500 to 1000
    // alone and moves on to the right-hand piece, 1000 to 2500, so the caller's id changes here.
    // The next cut, at 2000, keeps the left-hand piece and therefore the id.
    if (inst->start < s.start) {
        u32 right = 0;
        if (splitClip(c.editor, *instanceId, s.start, &right) != kEditDone || !right || !doc.instance(right)) {
            c.ctx.error("section: %s's clip in %s couldn't be cut to the section", c.track.name, label);
            return false;
        }
        *instanceId = right;
        inst = doc.instance(*instanceId);
    }
    // The span is measured after the first cut, on the piece now in hand. Whatever lies past the
    // section's end becomes a clip of its own and keeps its notes.
    if (inst->start + doc.spanOf(*inst) > s.end) {
        u32 right = 0;
        splitClip(c.editor, *instanceId, s.end, &right);
        if (!doc.instance(*instanceId)) return false;
    }
    return true;
}

// The rule acts on what plays in the section, bar for bar: a pattern
// repeated through it is written out, a longer content cut to it, so a
// fill lands in the last bar alone and the counts are the section's. A
// content other clips share is made the clip's own first.
bool fitToSection(Call& c, const char* label, u32 instanceId) {
    // Has to come before the fitting, which rewrites the content: with two or more clips sharing
    // it, the others would change as well. The clip may point to another content afterwards, so
    // callers read the content id only once this function is done.
    if (linkedInstanceCount(c.doc, instanceId) >= 2) makeClipUnique(c.editor, instanceId);
    if (fitContentToSpan(c.editor, instanceId) != kEditDone) {
        c.ctx.error("section: %s's clip in %s couldn't be made the section's length", c.track.name, label);
        return false;
    }
    return true;
}

// busier, sparser, another_take, simpler, syncopate: the agent's note rules.
bool varyByRule(Call& c, const char* label, u32 instanceId) {
    f64 before = 0, after = 0;
    char summary[300], error[300];
    // Both texts start empty so that the messages below can print them even if the rule wrote
    // nothing.
    summary[0] = error[0] = 0;
    if (!agentVaryNotes(c.editor, instanceId, kHows[c.how], c.seedArg, &before, &after, summary, sizeof summary, error,
                        sizeof error)) {
        c.ctx.error("how: %s", error);
        return false;
    }
    c.ctx.note("%s, %s: %s: %s; %.1f \xE2\x86\x92 %.1f notes a bar", c.track.name, label, kHows[c.how], summary, before,
               after);
    return true;
}

// Every note an octave up or down, refretted; drums have no octave.
bool moveOctave(Call& c, u32 contentId) {
    const DocContent* content = c.doc.content(contentId);
    bool up = c.how == kOctaveUp;
    // Starting from rejected makes drums end in the error below, since neither branch takes them.
    // A content without notes counts as done: there is nothing to move.
    EditResult r = kEditRejected;
    if (c.track.kind != kKindDrums && content->notes.count) {
        // The handles are copied out first so that the transposition doesn't edit the list it is
        // reading, and so that all notes move in one edit with one result.
        Array<Handle> handles;
        handles.init(c.doc.alloc);
        for (Handle h : content->notes) handles.push(h);
        r = transposeNotes(c.editor, handles.items, handles.count, up ? 12 : -12, kTransposeRefretAll, nullptr);
        handles.release();
    } else if (c.track.kind != kKindDrums) {
        r = kEditDone;
    }
    if (r != kEditDone) {
        c.ctx.error("how: %s an octave %s leaves its range there", c.track.name, up ? "up" : "down");
        return false;
    }
    return true;
}

// half_time spreads the notes to twice their length (what no longer fits
// is left out); double_time plays them at twice the speed, twice over.
void stretchTime(Call& c, u32 contentId) {
    // Example with a length of 7680 and a note at 1920 lasting 960. half_time puts it at 3840
    // lasting 1920, while a note at 3840 would land on 7680 and is dropped. double_time puts it at
    // 960 lasting 480, and again at 4800. The notes must be copied before the originals are
    // deleted.
    i64 length = c.doc.content(contentId)->length;
    Array<NoteCopy> copies;
    copies.init(c.doc.alloc);
    copyNotes(c.doc, contentId, copies);
    deleteAllNotes(c, contentId);
    for (const NoteCopy& n : copies) {
        NoteCopy m = n;
        if (c.how == kHalfTime) {
            m.start = n.start * 2;
            if (m.start >= length) continue;
            // A stretched note is cut at the end of the content: one at 3600 lasting 480 moves to
            // 7200 and would last 960, but only 480 remain of 7680.
            m.length = std::min(n.length * 2, length - m.start);
            addCopy(c.editor, contentId, c.track, m);
        } else {
            m.start = n.start / 2;
            // Halving never goes below 30 ticks: 62 gives 31, while 61 and anything shorter give
            // 30.
            m.length = n.length < 62 ? 30 : n.length / 2;
            addCopy(c.editor, contentId, c.track, m);
            m.start = n.start / 2 + length / 2;
            addCopy(c.editor, contentId, c.track, m);
        }
    }
    copies.release();
}

// A drum fill over the last beats: the notes there give way to eight
// strokes down the kFill lanes, each louder than the one before.
bool writeFillEnd(Call& c, u32 contentId) {
    if (c.track.kind != kKindDrums) {
        c.ctx.error("how: fill_end writes a drum fill; %s isn't drums", c.track.name);
        return false;
    }
    Document& doc = c.doc;
    const DocContent* content = doc.content(contentId);
    // Negative when the content is shorter than the fill. With a length of 960 it is -960: every
    // note is cleared, the first four strokes fall before zero and are skipped, and the last four
    // fill the content.
    i64 from = content->length - kFillTicks;
    // Walks backwards so that a deletion doesn't shift the notes still to be visited. Only the
    // start decides: a note that begins before the fill and rings into it stays.
    for (u32 i = content->notes.count; i-- > 0;) {
        const DocContent* now = doc.content(contentId);
        if (!now || i >= now->notes.count) continue;
        EntityRecord r{};
        if (readNote(doc, now->notes[i], &r) && r.noteBase.start >= from) deleteNote(c.editor, now->notes[i]);
    }
    for (u32 i = 0; i < 8; ++i) {
        u8 lane = 0;
        i64 at = from + i64(i) * kFillStroke;
        // A stroke whose lane can't be found or added is left out, and the rest of the fill still
        // plays.
        if (at < 0 || !laneOf(c, kFill[i], &lane)) continue;
        Handle h{};
        // For drums the lane goes where a string number would, with fret 0. Velocities climb by 3
        // from 92 to 113.
        addNote(c.editor, contentId, at, kFillStroke, lane, 0, u8(92 + 3 * i), &h);
    }
    return true;
}

bool varyWritten(Call& c, const ComposeSection& s, const char* label, u32 instanceId) {
    // Cutting comes first for every rule, so that even drop removes only what plays inside the
    // section. Drop then leaves before the fitting, which would be wasted on a clip about to go.
    if (!cutToSection(c, s, label, &instanceId)) return false;
    if (c.how == kDrop) {
        deleteClip(c.editor, instanceId);
        return true;
    }
    if (!fitToSection(c, label, instanceId)) return false;
    // Looked up only now, because the fitting may have given the clip a different content. The
    // check that the content exists also covers moveOctave, stretchTime and writeFillEnd, which
    // use it without asking again.
    const ClipInstance* inst = c.doc.instance(instanceId);
    if (!inst) return false;
    u32 contentId = inst->contentId;
    if (!c.doc.content(contentId)) return false;
    switch (c.how) {
        case kBusier:
        case kSparser:
        case kAnotherTake:
        case kSimpler:
        case kSyncopate:
            return varyByRule(c, label, instanceId);
        case kOctaveUp:
        case kOctaveDown:
            return moveOctave(c, contentId);
        case kHalfTime:
        case kDoubleTime:
            stretchTime(c, contentId);
            return true;
        case kFillEnd:
            return writeFillEnd(c, contentId);
        default:
            return true;
    }
}

// The track's Smart part for the section: the one that starts with it, else
// the first that plays in it (a part over the whole song is not one).
const SmartPart* sectionSmartPart(const Call& c, const ComposeSection& s) {
    // Two passes, so a part starting exactly with the section wins over an earlier one that merely
    // overlaps it. Ends are exclusive: a part ending where the section starts doesn't count. The
    // result points into the document's list, so copy it before any edit.
    for (const SmartPart& p : c.doc.smartParts)
        if (p.track == c.track.id && !(p.flags & kSmartWholeSong) && p.start == s.start) return &p;
    for (const SmartPart& p : c.doc.smartParts)
        if (p.track == c.track.id && !(p.flags & kSmartWholeSong) && p.start < s.end && p.end > s.start) return &p;
    return nullptr;
}

// busier and sparser move the part's intensity and complexity a step, and
// say what plays now; where that changed little, they say how to write the
// part instead.
bool smartBusierOrSparser(Call& c, const ComposeSection& s, const char* label, const Array<SongChord>& chords,
                          const SmartPart& part) {
    Document& doc = c.doc;
    SmartPart after = part;
    int step = c.how == kBusier ? 1 : -1;
    // An intensity of 0 means the part has none of its own, and the section's energy is the
    // starting point: with energy 3, busier stores 4 and sparser 2. Both settings stay within 1 to
    // 5, so a part already at the limit may not change.
    int intensity = part.intensity ? part.intensity : s.energy;
    after.intensity = u8(std::clamp(intensity + step, 1, 5));
    after.complexity = u8(std::clamp(int(part.complexity) + step, 1, 5));
    if (c.how == kBusier && after.fills == 0) after.fills = 1;
    SmartPlays before{}, now{};
    // Has to be measured before the edit, since it reads what the document plays at that moment;
    // the second measurement follows the edit.
    smartPlays(doc, chords, c.track.id, s.start, s.end, &before);
    if (setSmartPart(c.editor, after) != kEditDone) {
        c.ctx.error("section: %s's Smart part in %s couldn't be changed", c.track.name, label);
        return false;
    }
    smartPlays(doc, chords, c.track.id, s.start, s.end, &now);
    char change[200], plays[300];
    smartChangeText(doc, part, after, s.start, change, sizeof change);
    smartPlaysChange(before, now, plays, sizeof plays);
    // The edit applies to the whole part, so a part reaching outside the section changes there
    // too, and the note tells the caller.
    bool past = part.start < s.start || part.end > s.end;
    c.ctx.note("%s, %s: %s; %s%s", c.track.name, label, change, plays,
               past ? " (its part plays past this section too: set_smart changes one section alone)" : "");
    f64 a = perBar(before), b = perBar(now);
    bool same = samePlays(before, now);
    // Busier counts as having done little when it adds less than a fifth of the notes, or less
    // than one note a bar, whichever is larger. From 10 notes a bar it must add 2; from 3 it must
    // add 1.
    if (c.how == kBusier && b - a < std::max(0.2 * a, 1.0))
        c.ctx.note("%s, %s: %s (%.1f \xE2\x86\x92 %.1f notes a bar); to make it busier, write the part: "
                   "write_out_smart {\"track\":\"t%u\",\"section\":\"%s\"}, then read_bars with ids and edit "
                   "those bars (write_out_smart then edit it)",
                   c.track.name, label, same ? "the same notes play" : "barely more notes", a, b, c.label, label);
    else if (same)
        c.ctx.note("%s, %s: the same notes play; to make it busier, write_out_smart then edit it, or write "
                   "the part",
                   c.track.name, label);
    return true;
}

bool varySmart(Call& c, const ComposeSection& s, const char* label, const Array<SongChord>& chords) {
    Document& doc = c.doc;
    const SmartPart* chosen = sectionSmartPart(c, s);
    if (!chosen) {
        c.ctx.error("section: %s plays nothing in %s", c.track.name, label);
        return false;
    }
    // Copied because the pointer leads into the document's list, which the edits below change. The
    // copy also serves as the old state when the change is put into words.
    const SmartPart part = *chosen;
    SmartPart after = part;
    char change[200];
    switch (c.how) {
        case kBusier:
        case kSparser:
            return smartBusierOrSparser(c, s, label, chords, part);
        case kAnotherTake:
            // Built on the stored seed as well as the argument, so different arguments give
            // different takes of one part. From a stored seed of 0, argument 1 gives 12346 and
            // argument 2 gives 12347.
            after.seed = part.seed * 1103515245u + c.seedArg + 12345u;
            // Leaving the switch by break means the edit was refused; all such cases share the
            // error after it.
            if (setSmartPart(c.editor, after) != kEditDone) break;
            c.ctx.note("%s, %s: %s", c.track.name, label, "another take (its seed): the same style, other choices");
            return true;
        case kSimpler:
            // One step down, but never below 1; a stored 0 also becomes 1.
            after.complexity = u8(part.complexity > 1 ? part.complexity - 1 : 1);
            if (setSmartPart(c.editor, after) != kEditDone) break;
            smartChangeText(doc, part, after, s.start, change, sizeof change);
            c.ctx.note("%s, %s: %s", c.track.name, label, change);
            return true;
        case kDrop:
            if (removeSmartPart(c.editor, part.id) != kEditDone) break;
            return true;
        case kFillEnd:
            if (part.fills) c.ctx.note("%s: %s fills before the next section already", label, c.track.name);
            if (!after.fills) after.fills = 1;
            if (setSmartPart(c.editor, after) != kEditDone) break;
            return true;
        case kSyncopate:
            c.ctx.error("how: syncopate on a Smart part: it plays its style's rhythm (write_out_smart, then vary the "
                        "written part, syncopate)");
            return false;
        case kOctaveUp:
        case kOctaveDown: {
            // An octave move works on notes, so the section's stretch of the part is first
            // converted to a written clip. That clip is then looked up and takes the same route as
            // any other. The id stays 0 if the conversion fails or leaves no clip to find.
            u32 instance = 0;
            if (convertSmartToNotes(c.editor, part.id, s.start, s.end, 0, true) == kEditDone)
                instance = writtenIn(doc, c.track.id, s);
            if (!instance) {
                c.ctx.error("section: %s's Smart part in %s couldn't be written out", c.track.name, label);
                return false;
            }
            return varyWritten(c, s, label, instance);
        }
        case kHalfTime:
        case kDoubleTime:
            c.ctx.error("how: %s on a Smart part: it follows its style's groove (busier, sparser, drop or fill_end; or "
                        "write the part)",
                        kHows[c.how]);
            return false;
        default:
            break;
    }
    c.ctx.error("section: %s's Smart part in %s couldn't be changed", c.track.name, label);
    return false;
}

}  // namespace

// Gives the index into kHows, ignoring case, or -1 for a null or unknown word. "simplify", for
// example, isn't in kHows and comes back as 9, the index of "simpler".
int howByName(const char* word) {
    if (!word) return -1;
    for (u32 i = 0; i < kHowCount; ++i)
        if (equalsNoCase(kHows[i], word)) return int(i);
    for (const HowWord& w : kHowWords)
        if (equalsNoCase(w.word, word)) return w.how;
    return -1;
}

// A clip that starts inside the section is preferred; only without one does a clip reaching in
// from before count. The first match in document order is returned, and 0 means none, which
// callers test as false.
unsigned writtenIn(Document& doc, unsigned trackId, const ComposeSection& section) {
    for (const ClipInstance& inst : doc.instances)
        if (onTrack(doc, inst.voiceId, trackId) && inst.start >= section.start && inst.start < section.end)
            return inst.id;
    for (const ClipInstance& inst : doc.instances)
        if (onTrack(doc, inst.voiceId, trackId) && inst.start < section.start &&
            inst.start + doc.spanOf(inst) > section.start)
            return inst.id;
    return 0;
}

// Keys notes are placed by pitch, all others by string and fret, with a drum's lane in the string
// field. Articulations need the new note's handle, so they are set afterwards and only if the note
// was added.
void addCopy(Editor& editor, unsigned contentId, const Track& track, const NoteCopy& copy) {
    Handle h{};
    EditResult r = track.kind == kKindKeys
                       ? addKeyNote(editor, contentId, copy.start, copy.length, copy.pitch, copy.velocity, &h)
                       : addNote(editor, contentId, copy.start, copy.length, copy.string, copy.fret, copy.velocity, &h);
    if (r == kEditDone && copy.articulation) setArticulation(editor, h, copy.articulation);
}

bool vary(Ctx& ctx, JsonValue* args) {
    Call c(ctx);
    Document& doc = c.doc;
    const Track* track = trackRef(ctx, member(args, "track"), "track");
    if (!track) return false;
    c.track = *track;
    // The label comes from the track's position in the document's list, so the pointer itself is
    // needed here; the copy in the Call has no position.
    c.label = trackLabel(doc, u32(track - doc.tracks.items));
    ComposeSection sections[kMaxSections];
    u32 count = readSections(ctx, sections);
    u64 mask = 0;
    // Remembered so that the general message is added only when the section lookup failed without
    // recording an error of its own.
    u32 errors = ctx.errorCount;
    if (!sectionMask(ctx, sections, count, member(args, "section"), &mask, "section")) {
        if (ctx.errorCount == errors) ctx.error("section: the song has %s", noFormYet());
        return false;
    }
    JsonValue* howArg = member(args, "how");
    c.how = isString(howArg) ? howByName(howArg->string) : -1;
    if (c.how < 0) {
        ctx.error("how: busier, sparser, another_take, simpler, syncopate, octave_up, octave_down, half_time, "
                  "double_time, drop or fill_end");
        return false;
    }
    JsonValue* seed = member(args, "seed");
    // A fraction is cut off, so 2.7 becomes 2, and values too large for 32 bits become the largest
    // one. A missing, negative or non-finite seed leaves the default of 1.
    if (isNumber(seed) && seed->number >= 0 && std::isfinite(seed->number))
        c.seedArg = seed->number < 4294967295.0 ? u32(seed->number) : 0xFFFFFFFFu;
    Array<SongChord> chords;
    chords.init(doc.alloc);
    // The chords are worked out at most once, and only when a section without a written clip needs
    // them.
    bool haveChords = false;
    JsonWriter& w = *ctx.writer;
    // From here on a failure must leave the loop by break, not return: the JSON array still has to
    // be closed and the chords released.
    w.key("varied");
    w.beginArray(true);
    for (u32 i = 0; i < count; ++i) {
        if (!(mask >> i & 1)) continue;
        const ComposeSection& s = sections[i];
        char label[64];
        // The name is cut to 48 bytes, which leaves room in the 64 for "#" and any 32-bit number.
        std::snprintf(label, sizeof label, "%.48s#%u", s.name, u32(s.occurrence));
        u32 before = ctx.errorCount;
        // Looked up per section inside the loop, because varying an earlier section may have cut
        // the clip that reaches into this one.
        u32 instance = writtenIn(doc, c.track.id, s);
        bool ok;
        if (instance) {
            ok = varyWritten(c, s, label, instance);
        } else {
            if (!haveChords) {
                smartChords(doc, &chords);
                haveChords = true;
            }
            ok = varySmart(c, s, label, chords);
        }
        // An error recorded along the way counts as failure even if the helper returned true. The
        // general message is added only when nothing more specific was recorded, and later
        // sections are not tried.
        if (!ok || ctx.errorCount != before) {
            if (ctx.errorCount == before) ctx.error("section: %s couldn't be varied in %s", c.track.name, label);
            break;
        }
        // Written only after success, so the list names just the sections that were varied before
        // any failure.
        w.string(label);
    }
    w.endArray();
    chords.release();
    return ctx.errorCount == 0;
}

}  // namespace vx::compose
