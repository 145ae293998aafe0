// The write family ("write", "drums", and the grid ops) and the line ops
// ("pedal", "lyrics"). Everything the op says is read and checked before the
// first write; the writes then run in a fixed order inside the op's step.
#include "core/agent/ops/WriteOps.h"

#include <cstdio>
#include <cstring>

#include "core/agent/ops/AgentOps.h"
#include "core/agent/text/AgentText.h"
#include "core/agent/text/BarReader.h"
#include "core/agent/text/DrumWords.h"
#include "core/agent/ops/Grids.h"
#include "core/agent/text/PedalLyrics.h"
#include "core/base/Sentences.h"
#include "core/base/Text.h"
#include "core/edit/ClipOps.h"
#include "core/edit/Editor.h"
#include "core/edit/TrackOps.h"
#include "core/io/Json.h"
#include "core/model/Document.h"
#include "core/model/Drums.h"
#include "core/model/Sounding.h"
#include "core/smart/SmartOps.h"
#include "core/smart/SmartPart.h"

namespace vx {

namespace {

// How far before its note a grace note may start.
constexpr int kGraceReachTicks = 1920;
// The velocity of a note that names none.
constexpr u8 kDefaultVelocity = 100;

enum WriteKind : u8 { kWriteText, kWriteDrums, kWriteStrum, kWriteRiff, kWriteComp };

struct WriteOpRow {
    const char* name;
    WriteKind kind;
    const char* textMember;
};

// The write family: which reader each op's text goes through, and the member
// that holds it.
const WriteOpRow kWriteOps[] = {
    {"write", kWriteText, "text"},     {"drums", kWriteDrums, "pattern"}, {"strum", kWriteStrum, "pattern"},
    {"riff", kWriteRiff, "pattern"},   {"comp", kWriteComp, "pattern"},
};

// The row lies in a table that lasts as long as the program, so a job can keep a reference to it.
// Null means that the op isn't of this family.
const WriteOpRow* writeOpRow(const char* name) {
    for (const WriteOpRow& row : kWriteOps)
        if (std::strcmp(row.name, name) == 0) return &row;
    return nullptr;
}

// Scratch of one reading, freed together.
struct Reading {
    Array<TextEvent> events;
    TextExtras extras;
    void init(Allocator* alloc) {
        events.init(alloc);
        extras.init(alloc);
    }
    // Nothing calls this by itself: each path after init has to reach it before it returns.
    void destroy() {
        events.release();
        extras.destroy();
    }
};

// --- Drum patterns ---------------------------------------------------------------------

struct PatternBars {
    // What the drum pattern reader's callback needs to know. The bars are the model's indexes, and
    // both ends belong to the range.
    const Document* doc;
    u32 firstBar;
    u32 lastBar;
};

// Called by the drum pattern reader for a bar the pattern names. The number is the one shown to
// the user and is turned into the model's index first. The messages here lack a subject, such as
// "isn't a bar", so they don't stand as sentences of their own.
bool patternBarLength(void* user, int bar, long long* length, char* error, unsigned capacity) {
    const PatternBars& p = *static_cast<const PatternBars*>(user);
    u32 index = 0;
    if (!modelBarOf(*p.doc, bar, &index)) {
        if (error && capacity) std::snprintf(error, capacity, "isn't a bar");
        return false;
    }
    if (index < p.firstBar || index > p.lastBar) {
        if (error && capacity)
            std::snprintf(error, capacity, "is outside the bars given (%d-%d)", int(shownBar(*p.doc, p.firstBar)),
                          int(shownBar(*p.doc, p.lastBar)));
        return false;
    }
    *length = p.doc->meter.barLength(index);
    return true;
}

// The strum, riff and comp grids fill events as the bar reader does, and
// everything after reading is shared.
bool gridEvents(const Document& doc, const WriteOpRow& row, u32 trackIndex, const char* text, bool power, u32 first,
                u32 last, Array<TextEvent>& events, char* error, u32 size) {
    // Only the strum grid uses the power voicing. The default is the riff, since readWriteText
    // sends no other kinds here than strum, riff and comp.
    switch (row.kind) {
        case kWriteStrum:
            return strumPatternEvents(doc, trackIndex, text, power, first, last, events, error, size);
        case kWriteComp:
            return compPatternEvents(doc, trackIndex, text, first, last, events, error, size);
        default:
            return riffEvents(doc, trackIndex, text, first, last, events, error, size);
    }
}

}  // namespace

// Turns each hit into an event of one note, so hits struck together are separate events with the
// same start. The events are cleared first, but the extras are added to. After a failure the
// events read so far stay in the array, so go by the return value.
bool drumPatternEvents(const Document& doc, u32 trackIndex, const char* pattern, u32 firstBar, u32 lastBar,
                       Array<TextEvent>& events, TextExtras& extras, char* error, u32 size) {
    events.clear();
    if (trackIndex >= doc.tracks.count) return false;
    const Track& track = doc.tracks[trackIndex];
    PatternBars bars{&doc, firstBar, lastBar};
    Array<DrumHit> hits;
    hits.init(doc.alloc);
    bool ok = parseDrumPattern(pattern, patternBarLength, &bars, &hits, error, size);
    for (u32 i = 0; ok && i < hits.count; ++i) {
        const DrumHit& hit = hits[i];
        TextEvent event{};
        ok = modelBarOf(doc, hit.bar, &event.bar);
        if (!ok) {
            if (error && size) std::snprintf(error, size, "bar %d isn't a bar", hit.bar);
            break;
        }
        event.start = hit.tick;
        event.duration = hit.length;
        event.noteCount = 1;
        // The text note's fields take on the drum meaning here: the lane in place of the string,
        // the hit's technique in place of the fret, the rudiment as the grace kind and the roll as
        // the rate. writeGraces and the ornament step read them back that way.
        TextNote& note = event.notes[0];
        // The document can't be changed while reading, so lanes that the kit must gain are added
        // later, by addNeededLanes from the extras.
        ok = drumRowOf(doc, track, hit.element, &note.stringOrLane, &extras, error, size);
        note.fretOrTechnique = hit.technique;
        note.velocity = hit.velocity;
        note.graceKind = hit.rudiment;
        note.rate = hit.roll;
        note.marks = hit.marks;
        if (ok) events.push(event);
    }
    hits.release();
    return ok;
}

namespace {

// Reads the op's text into `r`; the reader's message is the refusal.
bool readWriteText(const Document& doc, const WriteOpRow& row, u32 trackIndex, u32 voice, const char* text,
                   bool power, u32 firstBar, u32 lastBar, Reading& r, char* error, u32 size) {
    // Each reader fills the same events, so the steps after this one need not know which notation
    // the op used. Text and drum patterns can also fill the extras; the grids can't.
    switch (row.kind) {
        case kWriteText:
            return parseBarsText(doc, trackIndex, voice, text, firstBar, lastBar, r.events, error, size, &r.extras);
        case kWriteDrums:
            return drumPatternEvents(doc, trackIndex, text, firstBar, lastBar, r.events, r.extras, error, size);
        case kWriteStrum:
        case kWriteRiff:
        case kWriteComp:
            return gridEvents(doc, row, trackIndex, text, power, firstBar, lastBar, r.events, error, size);
    }
    return false;
}

// Writes the grace notes a text note asked for onto the written note.
bool writeGraces(Editor& editor, const Track& track, const TextNote& n, u8 velocity, const TextExtras& extras,
                 Handle h) {
    // True covers both a note that asked for no graces and graces that were written; false means
    // they were refused.
    if (n.graceKind == 0) return true;
    Grace grace{};
    bool drums = track.kind == kKindDrums;
    // Kind 3 means graces spelled out in the text and kept in the extras. The other kinds are
    // rudiments, built from the lane, the technique and the velocity of the main hit.
    if (n.graceKind != 3) {
        grace = drumRudiment(n.graceKind, n.stringOrLane, n.fretOrTechnique, velocity);
        if (grace.count == 0) return true;
    } else {
        u32 count = n.graceCount > 8 ? 8 : n.graceCount;
        // The note holds only a place and a count in the shared grace list, so both are checked
        // against the list before it is read. At most 8 are taken.
        if (u32(n.firstGrace) + count > extras.graces.count) return false;
        grace.count = u8(count);
        for (u32 i = 0; i < count; ++i) {
            grace.notes[i] = extras.graces[n.firstGrace + i];
            // A velocity of 0 means that the text named none: a drum grace gets one worked out
            // from its main hit, and another grace takes the velocity of its note.
            if (grace.notes[i].velocity == 0)
                grace.notes[i].velocity = u8(drums ? drumGraceVelocity(velocity) : velocity);
        }
        if (count == 0) return true;
    }
    return setGrace(editor, h, &grace) == kEditDone;
}

// The name a refused ornament is called by.
const char* ornamentWord(const TextNote& n) {
    // The first match names the ornament, so a note with both a trill and a rate is called a
    // trill. Anything left over is called a strum.
    if (n.trillRate) return "trill";
    if (n.rate) return "tremolo";
    if (n.rasgueado) {
        const RasgueadoSpec* spec = rasgueadoSpec(n.rasgueado);
        return spec && spec->name ? spec->name : "rasgueado";
    }
    return "strum";
}

// The shown bars holding a stretch's first and last tick.
void stretchBars(const Document& doc, i64 start, i64 end, int* first, int* last) {
    *first = int(shownBar(doc, doc.meter.barAt(start)));
    *last = int(shownBar(doc, doc.meter.barAt(end > start ? end - 1 : start)));
}

// One write op on its way through its steps: what it read, and what the steps
// before have done that the steps after need.
struct WriteJob {
    // The call holds the op, its error buffer, the answer text and the report. The steps share
    // this job and return false to stop, after which writeFamilyOp goes no further.
    OpCall& call;
    Editor& editor;
    Document& doc;
    const WriteOpRow& row;
    u32 trackIndex = 0;
    u32 label = 0;
    u32 trackId = 0;
    u8 kind = 0;
    // The voice as the op counts it, from 1. It may be one more than the track has, which asks for
    // a new voice.
    i64 voice = 1;
    // 0 while the voice doesn't exist yet; addTheNewVoice fills it in before a step needs it to
    // place clips.
    u32 voiceId = 0;
    // The model's bar indexes, both ends included.
    u32 first = 0, last = 0;
    // The op's own words for its bars, quoted in the advice of editableAt and cut to 23
    // characters.
    char barsCopy[24] = {};
    Reading r;
    bool merge = false;
    // The whole range in song ticks, with the end left out.
    i64 from = 0, to = 0;
    u32 barCount = 0;
    // Which bars of the range hold an event, and which a Smart part played in.
    Array<u8> barHas;
    // Filled on a replace only: a bar that loses what a Smart part played gets a clip even if the
    // text leaves it empty.
    Array<u8> barSmart;
    u32 earliest = 0, latest = 0;
    // The stretch the Smart parts make way over, and the parts found there.
    i64 stretchFrom = 0, stretchTo = 0;
    u32 smartIds[kMaxSmartPartsListed] = {};
    u32 smartCount = 0;
    // The stretch those parts really sound in, which is what the answer names; it can be shorter
    // than the stretch they make way over.
    i64 smartStart = 0, smartEnd = 0;
    const char* styleName = "";
    // How many notes were written, and the numbers of the first and last one for the answer.
    u32 written = 0, firstNumber = 0, lastNumber = 0;

    WriteJob(OpCall& c, const WriteOpRow& w) : call(c), editor(*c.editor), doc(*c.editor->document), row(w) {}
};

// The track, which must hold notes.
bool readWriteTrack(WriteJob& job) {
    OpCall& call = job.call;
    const Document& doc = job.doc;
    if (!opTrack(call, &job.trackIndex)) return false;
    job.label = trackLabel(doc, job.trackIndex);
    job.trackId = doc.tracks[job.trackIndex].id;
    job.kind = doc.tracks[job.trackIndex].kind;
    // Here and in the steps below a refusal puts its message in the call and gives the step its
    // false.
    if (job.kind == kKindAudio) return refuse(call, "t%u is a recording: it has no notes", job.label);
    return true;
}

// The voice: an existing one, or the next one to add.
bool readWriteVoice(WriteJob& job) {
    u32 voices = trackVoiceCount(job.doc, job.trackId);
    job.voice = opInteger(job.call.op, "voice", 1);
    // On a track with two voices, 1 and 2 exist, 3 asks for a new one and 4 is refused.
    if (job.voice < 1 || job.voice > i64(voices) + 1)
        return refuse(job.call, "voice %lld: t%u has %u voice%s", (long long)job.voice, job.label, voices,
                      plural(voices));
    // A new voice is only noted here, by the id 0, because nothing may be written before the whole
    // text has been read.
    job.voiceId = job.voice <= i64(voices) ? trackVoice(job.doc, job.trackId, u32(job.voice - 1)) : 0;
    return true;
}

// The bars.
// An open range ends at the song's last bar, which may lie before its
// first: that is refused here rather than read as one bar.
bool readWriteBars(WriteJob& job) {
    const char* barsText = agentBarsArg(job.call.op, "bars");
    if (!parseBarRange(job.doc, barsText, &job.first, &job.last))
        return refuse(job.call, "\"%s\" isn't a bar range (for example 13-20, or one bar: 13)", barsText);
    // The marker for an open range becomes the index of the song's last bar, so the comparison
    // below works on real bars.
    if (job.last == kToSongEnd) job.last = songBarCount(job.doc) - 1;
    // The order of the two tests matters: the bars are unsigned, and with the last before the
    // first the subtraction would wrap.
    if (job.last < job.first || job.last - job.first + 1 > kMaxWriteBars)
        return refuse(job.call, "at most 256 bars a write");
    std::snprintf(job.barsCopy, sizeof job.barsCopy, "%s", barsText);
    return true;
}

// The track must play what the op writes.
bool trackPlaysWhatIsWritten(WriteJob& job) {
    OpCall& call = job.call;
    u32 label = job.label;
    bool fretted = job.kind == kKindStrings, drums = job.kind == kKindDrums, keys = job.kind == kKindKeys;
    switch (job.row.kind) {
        case kWriteComp:
            if (!keys)
                return refuse(call, "t%u isn't a keys track: the comp op plays keys (a guitar's: the strum op)", label);
            break;
        case kWriteDrums:
            if (!drums) return refuse(call, "t%u isn't a drum track: write its bars with the write op", label);
            break;
        case kWriteStrum: {
            if (!fretted) return refuse(call, "t%u isn't a fretted track: the strum op strums a guitar", label);
            // Checked here so that readWholeText can take anything other than "power" as the open
            // voicing.
            const char* voicing = call.op->str("voicing", "open");
            if (std::strcmp(voicing, "open") != 0 && std::strcmp(voicing, "power") != 0)
                return refuse(call, "voicing \"%s\": open (the chord's shape) or power", voicing);
            break;
        }
        case kWriteRiff:
            if (!fretted && !keys)
                return refuse(call, "t%u plays no pitches: the riff op writes a bass line (or a guitar's, or keys')",
                              label);
            break;
        // Plain bar text suits any track that got this far, since recordings were refused along
        // with the track.
        case kWriteText:
            break;
    }
    return true;
}

// Reads the whole text before anything is written; a refusal says how to mend
// the text where it can.
bool readWholeText(WriteJob& job) {
    OpCall& call = job.call;
    const Document& doc = job.doc;
    const char* text = call.op->str(job.row.textMember, nullptr);
    // A missing text is refused at once and passes the later checks by, including the mending,
    // which is for a text that was given.
    bool read = text != nullptr;
    if (!read) refuse(call, "\"%s\": the bars to write", job.row.textMember);
    bool power = job.row.kind == kWriteStrum && std::strcmp(call.op->str("voicing", "open"), "power") == 0;
    if (read)
        read = readWriteText(doc, job.row, job.trackIndex, u32(job.voice), text, power, job.first, job.last, job.r,
                             call.error, call.size);
    // Pedal lifts are checked against the track now, while a refusal still leaves the song as it
    // was.
    if (read && job.r.extras.pedalSteps.count)
        read = checkPedalLifts(doc, job.trackId, job.r.extras.pedalBars, job.r.extras.pedalSteps, call.error,
                               call.size);
    // Only the plain bar text goes through these two, and in this order: the events are given
    // their frets first, and the check then looks at the result.
    if (read && job.row.kind == kWriteText)
        read = fretTextEvents(doc, job.trackIndex, job.r.events, call.error, call.size) &&
               checkFrettedEvents(doc, job.trackIndex, job.r.events, call.error, call.size);
    // Works on the refusal already in the call's error buffer, so it must come after the reader or
    // check that wrote it.
    if (!read && text) mendRefusal(doc, job.trackIndex, call.op, u32(job.voice), job.first, job.last, call.error,
                                   call.size);
    return read;
}

// Marks the bars of the range that hold an event, and the first and last of them.
void markBarsWithEvents(WriteJob& job) {
    // One byte for each bar of the range, indexed from the range's first bar. For a range of bars
    // 4 to 7 with events in 5 and 6 it holds 0, 1, 1, 0, with 5 as the earliest and 6 as the
    // latest.
    job.barHas.pushZeroed(job.barCount);
    // Both start at the wrong end, so the first event sets them. Without events they stay crossed,
    // which writeFamilyOp allows for on a merge.
    job.earliest = job.last;
    job.latest = job.first;
    for (const TextEvent& e : job.r.events) {
        // An event outside the range would index past the ends of the array.
        if (e.bar < job.first || e.bar > job.last) continue;
        job.barHas[e.bar - job.first] = 1;
        if (e.bar < job.earliest) job.earliest = e.bar;
        if (e.bar > job.latest) job.latest = e.bar;
    }
}

// Bars of an existing voice must be the voice's own before they change.
bool ownTheVoiceBars(WriteJob& job) {
    // A voice still to be added has no clips that could be shared.
    if (!job.voiceId) return true;
    OpCall& call = job.call;
    const Document& doc = job.doc;
    u32 first = job.first, last = job.last;
    bool ok = true;
    bool shared = false;
    for (u32 b = first; b <= last && !shared; ++b) {
        // A merge leaves bars without events alone, so whether those are shared doesn't matter.
        if (job.merge && !job.barHas[b - first]) continue;
        const ClipInstance* inst = placementAt(doc, job.voiceId, doc.meter.barStart(b));
        const DocContent* content = inst ? doc.content(inst->contentId) : nullptr;
        if (!inst || !content) continue;
        // Shared means that the clip has linked copies, or that this bar lies in a later pass of a
        // repeating clip. In both cases a write here would be heard elsewhere too.
        shared = linkedInstanceCount(doc, inst->id) > 1 || doc.meter.barStart(b) - inst->start >= content->length;
    }
    if (shared) {
        u32 made = 0;
        // One shared bar is enough to make the whole range the voice's own in a single call.
        ok = agentMakeUniqueBars(job.editor, job.trackIndex, first, last, u32(job.voice), &made, call.error,
                                 call.size);
        if (ok && made) {
            ++call.report->structural;
            textAddf(*call.text,
                     " \xC2\xB7 bars %d-%d made their own first (linked copies or repeats there; the other bars "
                     "keep theirs)",
                     int(shownBar(doc, first)), int(shownBar(doc, last)));
        }
    }
    // The clips may have been split just now, so each bar is looked up afresh and tested again. A
    // clip whose content is missing was passed over above and is refused here.
    for (u32 b = first; ok && b <= last; ++b) {
        if (job.merge && !job.barHas[b - first]) continue;
        const ClipInstance* inst = placementAt(doc, job.voiceId, doc.meter.barStart(b));
        ok = editableAt(doc, job.voiceId, b, job.barsCopy, inst, call.error, call.size);
    }
    return ok;
}

// A new voice, where the op named the next one.
bool addTheNewVoice(WriteJob& job) {
    // The id is tested as well as the result, because the steps that follow place clips and notes
    // by it.
    if (!job.voiceId && (addVoice(job.editor, job.trackId, &job.voiceId) != kEditDone || !job.voiceId))
        return refuse(job.call, "couldn't add a voice to t%u", job.label);
    return true;
}

// The drum lanes the text needs, at the end of the kit.
bool addNeededLanes(WriteJob& job) {
    const TextExtras& extras = job.r.extras;
    if (!extras.laneCount) return true;
    bool ok = true;
    for (u32 i = 0; ok && i < extras.laneCount && i < 16; ++i) {
        u32 element = extras.lanesToAdd[i];
        // The row count is read anew on each turn, so each lane goes behind the one just added.
        // The notes were given their lanes before these existed, so the order of the list has to
        // be kept.
        if (addDrumLane(job.editor, job.trackId, element, int(job.doc.tracks[job.trackIndex].rowCount)) !=
            kEditDone) {
            const DrumElement* def = drumElementDef(element);
            ok = refuse(job.call, "couldn't add a lane for %s", def && def->key ? def->key : "?");
        }
    }
    // All the new lanes together count as one structural change.
    if (ok) ++job.call.report->structural;
    return ok;
}

// Replace: the range's old notes go.
bool clearReplacedNotes(WriteJob& job) {
    if (job.merge) return true;
    const Document& doc = job.doc;
    Array<PlacedNote> notes;
    notes.init(doc.alloc);
    // The notes are listed first and deleted afterwards, so the walk doesn't run over clips that
    // are changing under it.
    voiceNotes(doc, job.voiceId, job.from, job.to, notes);
    bool ok = true;
    for (const PlacedNote& p : notes) {
        if (!doc.entities.isAlive(p.note)) continue;  // listed again through another pass
        if (deleteNote(job.editor, p.note) != kEditDone) {
            ok = refuse(job.call, "bar %d: a note there couldn't be taken out",
                        int(shownBar(doc, doc.meter.barAt(p.tick))));
            break;
        }
    }
    notes.release();
    return ok;
}

// Smart parts that play where the notes go: found, their bars marked, and on a
// merge written out first so the new notes join what they play.
bool takeInSmartParts(WriteJob& job) {
    const Document& doc = job.doc;
    // The stretch is empty when a merge has no events, and there is then nothing to join.
    if (!doc.smartParts.count || job.stretchFrom >= job.stretchTo) return true;
    bool ok = true;
    Array<SongChord> chords;
    chords.init(doc.alloc);
    smartChords(doc, &chords);
    job.smartCount = smartPartsIn(doc, chords, job.trackId, job.stretchFrom, job.stretchTo, job.smartIds,
                                  &job.smartStart, &job.smartEnd);
    // The answer names one style only: that of the first listed part that has one.
    for (u32 i = 0; i < job.smartCount && !job.styleName[0]; ++i)
        for (const SmartPart& p : doc.smartParts)
            if (p.id == job.smartIds[i] && p.style) job.styleName = smartStyleName(p.style);
    if (job.smartCount && !job.merge) {
        // On a replace the stretch is the whole range, so each bar is asked on its own whether a
        // part sounds in it. Only the count matters here; the ids and the ticks are thrown away.
        for (u32 b = job.first; b <= job.last; ++b) {
            u32 ids[kMaxSmartPartsListed];
            i64 s = 0, e = 0;
            job.barSmart[b - job.first] = smartPartsIn(doc, chords, job.trackId, doc.meter.barStart(b),
                                                       doc.meter.barStart(b + 1), ids, &s, &e) > 0;
        }
    }
    if (job.smartCount && job.merge) {
        for (u32 i = 0; ok && i < job.smartCount; ++i) {
            // The parts' notes are written into the op's voice over the merged stretch. The parts
            // themselves are cut only at the end, by smartPartsMakeWay.
            if (convertSmartToNotes(job.editor, job.smartIds[i], job.stretchFrom, job.stretchTo, job.voiceId,
                                    false) != kEditDone) {
                int a = 0, b = 0;
                stretchBars(doc, job.stretchFrom, job.stretchTo, &a, &b);
                ok = refuse(job.call, "the Smart part in bars %d-%d couldn't be written out to merge into", a, b);
            }
        }
    }
    chords.release();
    return ok;
}

// Clips where notes go (or where a Smart part played) and none is.
bool placeMissingClips(WriteJob& job) {
    const Document& doc = job.doc;
    bool ok = true;
    for (u32 b = job.first; ok && b <= job.last; ++b) {
        // Bars with neither an event nor a Smart part stay without a clip, unless they follow one
        // that needs it.
        if (!job.barHas[b - job.first] && !job.barSmart[b - job.first]) continue;
        if (placementAt(doc, job.voiceId, doc.meter.barStart(b))) continue;
        // A new clip runs on to the next clip of the voice or the end of the range. With no clips
        // in bars 13-20 and the first event in 14, one clip covers 14 to 20 and bar 13 stays bare.
        u32 end = b + 1;
        while (end <= job.last && !placementAt(doc, job.voiceId, doc.meter.barStart(end))) ++end;
        i64 start = doc.meter.barStart(b);
        if (addClip(job.editor, job.voiceId, start, doc.meter.barStart(end) - start, nullptr) != kEditDone)
            ok = refuse(job.call, "couldn't place a clip at bar %d", int(shownBar(doc, b)));
        // The loop's own step then goes on at `end`, the first bar the new clip doesn't cover.
        b = end - 1;
    }
    return ok;
}

// The trill, tremolo, strum or rasgueado a text note asked for.
bool setTextOrnament(WriteJob& job, const TextNote& n, Handle h, int shown) {
    Ornament o;
    // Nothing was asked for, which counts as success.
    if (!textOrnament(n, &o)) return true;
    if (setOrnament(job.editor, h, &o) == kEditDone) return true;
    if (job.kind == kKindDrums)
        return refuse(job.call, "bar %d: a roll%u doesn't fit that hit (a roll's strokes need a longer note)", shown,
                      u32(n.rate));
    return refuse(job.call,
                  "bar %d: that %s doesn't fit the note (its strokes need a longer note; a trill's note "
                  "must be on the neck)",
                  shown, ornamentWord(n));
}

// One note of a text event at `offset` into its clip, with what its marks
// said, numbered for the answer.
bool writeTextNote(WriteJob& job, const TextNote& n, u32 contentId, i64 offset, i64 duration, i64 room, int shown) {
    OpCall& call = job.call;
    Editor& editor = job.editor;
    bool drums = job.kind == kKindDrums, keys = job.kind == kKindKeys;
    // A velocity of 0 means that the text named none.
    u8 velocity = n.velocity ? n.velocity : kDefaultVelocity;
    // A note's own length overrides the event's, which was already cut to the clip. With 600 ticks
    // of room and a length of 960 of its own, a drum hit is cut to 600 and any other note keeps
    // 960.
    i64 length = n.ownLength ? i64(n.ownLength) : duration;
    if (drums && length > room) length = room;
    if (length < 1) length = 1;
    Handle h{};
    // Keys are written by pitch; other tracks by string and fret, which on drums are the lane and
    // the technique.
    u32 added = keys ? addKeyNote(editor, contentId, offset, length, n.pitch, velocity, &h)
                     : addNote(editor, contentId, offset, length, n.stringOrLane, n.fretOrTechnique, velocity, &h);
    if (added != kEditDone) {
        // Asked only to word the refusal: a place that yields no pitch lies outside the
        // instrument.
        bool outside = !keys && job.doc.pitchFor(contentId, n.stringOrLane, n.fretOrTechnique) < 0;
        return refuse(call, "bar %d: a note couldn't be written there (%s)", shown,
                      outside ? "outside the instrument" : "refused");
    }
    // The note has to exist before its marks, technique, bend, graces and ornament can be set, as
    // each is laid on its handle. The first one that doesn't fit refuses the whole op.
    if (n.marks && setArticulation(editor, h, n.marks) != kEditDone)
        return refuse(call, "bar %d: a note couldn't be written there (%s)", shown, "refused");
    if (n.technique && setTechnique(editor, h, n.technique) != kEditDone)
        return refuse(call, "bar %d: a note couldn't be written there (%s)", shown, "refused");
    if (n.hasBend && setBend(editor, h, &n.bend) != kEditDone)
        return refuse(call, "bar %d: that bend doesn't fit the note", shown);
    if (!writeGraces(editor, job.doc.tracks[job.trackIndex], n, velocity, job.r.extras, h))
        return refuse(call, "bar %d: those graces don't fit before the note (at most %d ticks away, on the neck)",
                      shown, kGraceReachTicks);
    if (!setTextOrnament(job, n, h, shown)) return false;
    // The number by which the answer, and later ops, can name the note. The handle also goes into
    // the report's list.
    u32 number = call.aliases->aliasOf(h);
    call.report->named.push(h);
    if (!job.written) job.firstNumber = number;
    job.lastNumber = number;
    ++job.written;
    return true;
}

// The notes of every event, each into the clip that holds its start.
bool writeTextNotes(WriteJob& job) {
    const Document& doc = job.doc;
    bool ok = true;
    for (u32 i = 0; ok && i < job.r.events.count; ++i) {
        const TextEvent& e = job.r.events[i];
        int shown = int(shownBar(doc, e.bar));
        i64 tick = doc.meter.barStart(e.bar) + e.start;
        const ClipInstance* inst = placementAt(doc, job.voiceId, tick);
        const DocContent* content = inst ? doc.content(inst->contentId) : nullptr;
        i64 offset = inst ? tick - inst->start : 0;
        // ownTheVoiceBars looked only at where each bar starts. A clip can end within a bar, so
        // the event's own start is tested here.
        if (!inst || !content || offset >= content->length)
            return refuse(job.call, "bar %d: no clip to write in", shown);
        // The content's id and the room are read out before the first note is written, so the
        // pointers to the clip aren't needed after an edit.
        u32 contentId = inst->contentId;
        i64 room = content->length - offset;
        // An event that would ring past the clip's end is cut to the room left: 960 with 600 left
        // becomes 600.
        i64 duration = e.duration < room ? e.duration : room;
        for (u32 k = 0; ok && k < e.noteCount && k < kTextEventNotes; ++k)
            ok = writeTextNote(job, e.notes[k], contentId, offset, duration, room, shown);
    }
    return ok;
}

// The pedal and the lyrics the text carried.
bool applyPedalAndLyrics(WriteJob& job) {
    OpCall& call = job.call;
    const TextExtras& x = job.r.extras;
    bool ok = true;
    // The pedal belongs to the track and the lyrics to the voice, which is why the two take
    // different ids. Each adds its words to the answer only once it has been applied.
    if (x.pedalBars.count) {
        ok = applyPedalBars(job.editor, job.trackId, x.pedalBars, x.pedalSteps, call.error, call.size);
        if (ok) textAddf(*call.text, " \xC2\xB7 the pedal in %u bar%s", x.pedalBars.count, plural(x.pedalBars.count));
    }
    if (ok && x.lyricBars.count) {
        ok = applyLyricBars(job.editor, job.voiceId, x.lyricBars, x.syllables, call.error, call.size);
        if (ok) textAddf(*call.text, " \xC2\xB7 lyrics in %u bar%s", x.lyricBars.count, plural(x.lyricBars.count));
    }
    return ok;
}

// The Smart parts make way for the written bars.
bool smartPartsMakeWay(WriteJob& job) {
    // This runs on a merge too: the parts have been written out as notes by then, and left in
    // place they would sound a second time.
    if (job.smartCount && !agentCutSmartClips(job.editor, job.trackId, job.stretchFrom, job.stretchTo)) {
        int a = 0, b = 0;
        stretchBars(job.doc, job.stretchFrom, job.stretchTo, &a, &b);
        return refuse(job.call, "the Smart part in bars %d-%d couldn't make way", a, b);
    }
    return true;
}

// What was done: lanes added, bars written short, the notes' new numbers and
// the Smart part written over.
void describeWrite(WriteJob& job) {
    Array<char>& out = *job.call.text;
    const TextExtras& x = job.r.extras;
    if (x.laneCount) {
        // The two bytes are the middle dot in UTF-8, which parts the pieces of the answer.
        textAdd(out, " \xC2\xB7 lanes added: ");
        for (u32 i = 0; i < x.laneCount && i < 16; ++i) {
            const DrumElement* def = drumElementDef(x.lanesToAdd[i]);
            if (i) textAdd(out, ", ");
            textAdd(out, def && def->key ? def->key : "?");
        }
    }
    if (x.shortCount) {
        textAdd(out, " \xC2\xB7 written short, a rest to the end: ");
        shortBarsWords(x, out);
    }
    // A text of rests alone writes no notes, and the answer then has no numbers to give.
    if (job.written)
        textAddf(out, " \xC2\xB7 %u notes \xC2\xB7 new #%u-#%u", job.written, job.firstNumber, job.lastNumber);
    else
        textAdd(out, " \xC2\xB7 the bars emptied");
    if (job.smartCount) {
        int a = 0, b = 0;
        // The bars named are those where the parts sounded, not the whole stretch that was
        // cleared.
        stretchBars(job.doc, job.smartStart, job.smartEnd, &a, &b);
        textAddf(out, " \xC2\xB7 %s the Smart %s%spart in bars %d-%d", job.merge ? "merged into" : "replaces",
                 job.styleName, job.styleName[0] ? " " : "", a, b);
    }
}

}  // namespace

// Runs one op of the write family: look up its row, check track, voice, bars and kind, read the
// text, then write step by step. Refusals up to the reading leave the song untouched. The first
// four checks allocate nothing here, so they can return at once.
bool writeFamilyOp(OpCall& call) {
    const WriteOpRow* row = writeOpRow(call.op->str("op", ""));
    if (!row) return refuse(call, "unknown op");
    WriteJob job(call, *row);
    if (!readWriteTrack(job) || !readWriteVoice(job) || !readWriteBars(job) || !trackPlaysWhatIsWritten(job))
        return false;

    Document& doc = job.doc;
    job.r.init(doc.alloc);
    if (!readWholeText(job)) {
        // Only the reading has been set up by now, so it is all there is to free.
        job.r.destroy();
        return false;
    }
    // Any mode other than "merge" is taken as a replace.
    job.merge = std::strcmp(call.op->str("mode", "replace"), "merge") == 0;
    job.from = doc.meter.barStart(job.first);
    job.to = doc.meter.barStart(job.last + 1);
    job.barCount = job.last - job.first + 1;
    job.barHas.init(doc.alloc);
    // Must come before the stretch is worked out, which uses the earliest and latest bar found
    // here.
    markBarsWithEvents(job);
    // A merge makes way only over the bars it writes in.
    job.stretchFrom = job.merge ? doc.meter.barStart(job.earliest) : job.from;
    // The stretch has no holes: a merge into bars 13-20 with events in 14 and 16 covers 14 to 16,
    // bar 15 included.
    job.stretchTo = job.merge ? doc.meter.barStart(job.latest + 1) : job.to;
    // Without events the crossed marks don't always give an empty stretch: in a range of one bar
    // both name that bar. So it is closed here.
    if (job.merge && job.r.events.count == 0) job.stretchTo = job.stretchFrom;
    job.barSmart.init(doc.alloc);
    job.barSmart.pushZeroed(job.barCount);

    // The order matters. Bars become the voice's own before notes are deleted, the voice and the
    // lanes exist before notes need them, Smart parts are found before clips are placed over their
    // bars, and they are cut only after the notes stand. The first step to fail skips the rest.
    bool ok = ownTheVoiceBars(job) && addTheNewVoice(job) && addNeededLanes(job) && clearReplacedNotes(job) &&
              takeInSmartParts(job) && placeMissingClips(job) && writeTextNotes(job) && applyPedalAndLyrics(job) &&
              smartPartsMakeWay(job);
    if (ok) describeWrite(job);
    job.barSmart.release();
    job.barHas.release();
    job.r.destroy();
    return ok;
}

// --- Line ops -----------------------------------------------------------------------------

namespace {

// Plain words of a lyrics op, one syllable a note start of the voice in the range.
bool plainLyrics(OpCall& call, u32 voiceId, u32 label, u32 voiceNumber, u32 verse, u32 first, u32 last,
                 const char* text, Array<u32>& bars, Array<LyricSyllable>& syllables) {
    // Only reads the song: the bars and syllables go into the caller's arrays, which must come in
    // empty, and lineOp applies them afterwards.
    Document& doc = *call.editor->document;
    i64 from = doc.meter.barStart(first), to = doc.meter.barStart(last + 1);
    Array<PlacedNote> notes;
    notes.init(doc.alloc);
    voiceNotes(doc, voiceId, from, to, notes);
    Array<i64> starts;
    starts.init(doc.alloc);
    // The notes of a chord share a tick and get one syllable between them. Comparing with the note
    // before relies on the list being in tick order.
    for (u32 i = 0; i < notes.count; ++i)
        if (i == 0 || notes[i].tick != notes[i - 1].tick) starts.push(notes[i].tick);
    notes.release();
    // Bar and verse share one number, the bar in the low 24 bits and the verse, from 0, above
    // them. Bar 12 in verse 2 is 16777228. Each bar of the range is listed, whether a syllable
    // falls in it or not.
    for (u32 b = first; b <= last; ++b) bars.push(b | (verse - 1) << 24);
    bool ok = true;
    const char* p = text;
    while (ok) {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
        if (!*p) break;
        const char* word = p;
        // A syllable ends at a blank, or just after a hyphen inside a word.
        while (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') {
            ++p;
            // A hyphen ends a syllable only if something stands before it and the word goes on, so
            // "hel-lo" gives "hel-" and "lo", while a leading hyphen stays part of its word.
            if (p[-1] == '-' && p - 1 > word && *p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') break;
        }
        u32 length = u32(p - word);
        LyricSyllable s{};
        // A lone underscore uses up a note start without singing anything on it.
        if (length == 1 && word[0] == '_') {
            s.empty = 1;
        } else {
            u32 n = length;
            // The closing hyphen is kept as a flag and not as text: "hel-" is stored as "hel". A
            // hyphen on its own is too short for this and stays as text.
            if (n >= 2 && word[n - 1] == '-') {
                s.hyphen = 1;
                --n;
            }
            // The limit is in bytes, so a letter that takes two bytes in UTF-8 counts twice.
            if (n > kMaxSyllable) {
                ok = refuse(call, "lyrics: \"%.*s\": a syllable a note (at most %u bytes)", int(length), word,
                            kMaxSyllable);
                break;
            }
            std::memcpy(s.text, word, n);
        }
        // The number of syllables so far is also the index of the next note start, so this must be
        // tested before the lookup below. Too few syllables are fine: the later notes go without.
        if (syllables.count == starts.count) {
            ok = refuse(call, "lyrics: more syllables than t%u v%u starts notes in bars %d-%d (%u): fewer words, or "
                              "more bars",
                        label, voiceNumber, int(shownBar(doc, first)), int(shownBar(doc, last)), starts.count);
            break;
        }
        s.verse = u8(verse - 1);
        s.bar = doc.meter.barAt(starts[syllables.count]);
        syllables.push(s);
    }
    starts.release();
    return ok;
}

}  // namespace

// Serves both line ops; anything not called "pedal" is handled as lyrics. Text with bar lines, and
// pedal text in any case, is labelled and sent through the bar reader, while plain words are laid
// on the voice's notes.
bool lineOp(OpCall& call) {
    Editor& editor = *call.editor;
    Document& doc = *editor.document;
    bool pedal = std::strcmp(call.op->str("op", ""), "pedal") == 0;

    // 1. The track must have notes to hold or to sing.
    u32 trackIndex = 0;
    if (!opTrack(call, &trackIndex)) return false;
    const Track& track = doc.tracks[trackIndex];
    u32 label = trackLabel(doc, trackIndex);
    if (track.kind == kKindDrums || track.kind == kKindAudio || track.kind == kKindChords)
        return refuse(call, "t%u has no %s", label, pedal ? "sustain pedal" : "notes to sing");
    if (pedal && (track.flags & kTrackSynth))
        return refuse(call,
                      "t%u \"%s\" plays the Synth, which doesn't hear the sustain pedal: hold the notes instead (the "
                      "length op's legato, or its release in set_sound's params)",
                      label, track.name);

    // 2. Verse and voice.
    i64 verse = opInteger(call.op, "verse", 1);
    if (!pedal && (verse < 1 || verse > 5)) return refuse(call, "verse %lld: 1 to %u", (long long)verse, 5u);
    // The pedal has no verses, so whatever the op says there is dropped.
    if (pedal) verse = 1;
    i64 voice = opInteger(call.op, "voice", 1);
    u32 voices = trackVoiceCount(doc, track.id);
    // The range is tested before the cast, so a negative or huge voice number gives 0 and not some
    // other voice.
    u32 voiceId = voice >= 1 && voice <= i64(voices) ? trackVoice(doc, track.id, u32(voice - 1)) : 0;
    // Lyrics need notes to sit on, so their voice must exist. The pedal belongs to the track and
    // can do without one.
    if (!pedal && !voiceId)
        return refuse(call, "t%u has no voice %lld (write its notes first)", label, (long long)voice);
    u32 voiceNumber = voice >= 1 && voice <= 0xFFFF ? u32(voice) : 1;

    // 3. The bars.
    u32 first = 0, last = 0;
    if (!opBars(call, &first, &last)) return false;
    const char* text = call.op->str("text", nullptr);
    if (!text) return refuse(call, "\"text\": the %s", pedal ? "pedal lines" : "lyrics");

    // From here on there is no early return: `ok` carries the result down to the place where the
    // reading is freed.
    Reading r;
    r.init(doc.alloc);
    bool ok = true;
    u32 barsDone = 0;
    if (!pedal && !std::strchr(text, '|')) {
        // 4. Plain words onto the voice's note starts.
        ok = plainLyrics(call, voiceId, label, voiceNumber, u32(verse), first, last, text, r.extras.lyricBars,
                         r.extras.syllables);
        if (ok) ok = applyLyricBars(editor, voiceId, r.extras.lyricBars, r.extras.syllables, call.error, call.size);
        barsDone = r.extras.lyricBars.count;
    } else {
        // 5. Bar lines, read as the bar notation's pedal or lyrics lines.
        Array<char> lines;
        lines.init(doc.alloc);
        // The lines are given their kind here, because the reader would otherwise take what stands
        // between the bar lines as notes.
        kindLines(text, pedal, voiceNumber, u32(verse), lines);
        ok = parseBarsText(doc, trackIndex, voiceNumber, textCStr(lines), first, last, r.events, call.error,
                           call.size, &r.extras);
        lines.release();
        if (!ok) {
            mendRefusal(doc, trackIndex, call.op, voiceNumber, first, last, call.error, call.size);
        } else if (r.events.count) {
            // The reader accepts notes as well, so they are turned away afterwards, before
            // anything has been written.
            ok = refuse(call, "the %s op's lines hold the %s alone: notes go with the write op",
                        pedal ? "pedal" : "lyrics", pedal ? "pedal" : "words");
        } else if (pedal ? r.extras.pedalBars.count == 0 : r.extras.lyricBars.count == 0) {
            ok = refuse(call, pedal ? "no pedal lines (13 | down@1 change@3 up@4.5 |)"
                                    : "no lyrics (13 | Get- up off the |)");
        }
        if (ok && r.extras.pedalSteps.count) {
            // All the pedal steps are checked before the first is applied, so a lift that doesn't
            // fit leaves the pedal as it was.
            ok = checkPedalLifts(doc, track.id, r.extras.pedalBars, r.extras.pedalSteps, call.error, call.size);
            if (!ok) mendRefusal(doc, trackIndex, call.op, voiceNumber, first, last, call.error, call.size);
        }
        // A text may carry both kinds of line; each goes where it belongs.
        if (ok && r.extras.pedalBars.count)
            ok = applyPedalBars(editor, track.id, r.extras.pedalBars, r.extras.pedalSteps, call.error, call.size);
        if (ok && r.extras.lyricBars.count) {
            // Only a pedal op can get here without a voice; a lyrics op was refused for that
            // above.
            if (!voiceId) {
                ok = refuse(call, "t%u has no voice %u (write its notes first)", label, voiceNumber);
            } else {
                ok = applyLyricBars(editor, voiceId, r.extras.lyricBars, r.extras.syllables, call.error, call.size);
            }
        }
        // Only the op's own kind is counted for the answer, even if the text carried lines of the
        // other.
        barsDone = pedal ? r.extras.pedalBars.count : r.extras.lyricBars.count;
    }
    // 6. What was done.
    if (ok)
        textAddf(*call.text, " \xC2\xB7 %s in %u bar%s", pedal ? "the pedal" : "lyrics", barsDone, plural(barsDone));
    r.destroy();
    return ok;
}

}  // namespace vx
