// The section ops (repeat_section, copy_section, move_section,
// swap_sections), mute, and the dispatch of the arrangement ops.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/agent/text/AgentText.h"
#include "core/agent/ops/Arrange.h"
#include "core/agent/ops/NoteCopy.h"
#include "core/agent/ops/Revoice.h"
#include "core/base/Sentences.h"
#include "core/base/Text.h"
#include "core/edit/BarOps.h"
#include "core/edit/ClipOps.h"
#include "core/io/Json.h"
#include "core/model/Document.h"
#include "core/smart/SmartPart.h"

namespace vx {

namespace {

// The first key wins when an op carries both: with "at" and "to" present, "to" is not looked at.
// The result can be null, so a caller either tests it or hands it on to a function that does the
// resolving.
JsonValue* memberOr(JsonValue* op, const char* name, const char* alias) {
    JsonValue* v = op->get(name);
    return v ? v : op->get(alias);
}

// Gives sectionsNamed room for a single span and accepts exactly one match. On failure the section
// ops just return false, because the message is expected to be in call.error already.
bool oneSection(OpCall& call, JsonValue* value, Span* span) {
    return sectionsNamed(*call.editor->document, value, true, span, 1, call.error, call.size) == 1;
}

// Turns a failed insertion into a refusal that names the bar as the user counts it, through
// shownBar. On success everything from `bar` on sits `count` bars later, so callers must shift any
// bar number they hold at or after it.
bool insertFor(OpCall& call, u32 bar, u32 count) {
    if (insertBars(*call.editor, bar, count) == kEditDone) return true;
    return refuse(call, "bars can't be inserted at bar %d (a recording is pinned to the song there or later)",
                  int(shownBar(*call.editor->document, bar)));
}

// Sums the counts of several agentCopyBars calls, so that repeat_section reports one total for all
// its copies.
void addCounts(AgentCopyCounts& sum, const AgentCopyCounts& c) {
    sum.clips += c.clips;
    sum.autoClips += c.autoClips;
    sum.markers += c.markers;
    sum.smartParts += c.smartParts;
    sum.changes += c.changes;
    sum.failed += c.failed;
}

// Appends to a sentence the caller has begun. The clip count is written even when it is zero; the
// other counts appear only when there is something to tell.
void copiedWords(Array<char>& text, const AgentCopyCounts& c, bool linked) {
    textAddf(text, "%s%u clip%s %s", kDot, c.clips, plural(c.clips),
             linked ? "linked (an edit to one changes both: make_unique to vary it)" : "copied");
    if (c.smartParts) textAddf(text, ", %u Smart part%s", c.smartParts, plural(c.smartParts));
    if (c.autoClips) textAddf(text, ", %u automation clip%s", c.autoClips, plural(c.autoClips));
    if (c.markers) textAddf(text, ", %u marker%s", c.markers, plural(c.markers));
    if (c.changes) textAddf(text, ", %u tempo, time or key change%s", c.changes, plural(c.changes));
}

// Moves bars first..last so that they begin at bar `target` (counted before
// the move); `newFirst` gets where they begin after it. The source bars are
// deleted only when everything in them was carried: otherwise the move would
// lose what failed to copy while reporting success.
bool moveBars(OpCall& call, u32 first, u32 last, u32 target, u32* newFirst) {
    // The order is insert, copy, delete, so the source exists until its copy is known to be
    // complete. `target` must not lie inside the moved bars, since the insertion would split them;
    // moveSection and swapSections both see to that before they call.
    Document& doc = *call.editor->document;
    u32 n = last - first + 1;
    if (!insertFor(call, target, n)) return false;
    // The insertion pushes the source back by n bars when the target is at or before it. Moving
    // bars 8-11 to 2 inserts four bars at 2, so the source is read from 12-15; moving them to 20
    // leaves it at 8-11.
    u32 source = target > first ? first : first + n;
    AgentCopyCounts counts{};
    // Copied linked, because the source clips are deleted below and the moved clips can go on
    // using the same content.
    if (!agentCopyBars(*call.editor, source, source + n - 1, target, true, &counts, call.error, call.size))
        return false;
    if (counts.failed) {
        // The message uses the bar numbers from before the insertion, which are the ones the
        // caller asked about.
        char bars[32];
        barsText(doc, first, last, bars);
        return refuse(call,
                      "%s can't be moved: %u of the markers, automation clips, tempo, time or key changes, "
                      "Smart parts and clips cut at their edges couldn't be carried, and moving would lose them",
                      bars, counts.failed);
    }
    // Deletes at `source`, not `first`: after a move towards the start, the bars at `first` are no
    // longer the ones that were copied.
    if (deleteBars(*call.editor, source, n) != kEditDone)
        return refuse(call, "bars %d-%d can't be taken out (a recording is pinned to the song there or later)",
                      int(shownBar(doc, source)), int(shownBar(doc, source + n - 1)));
    *newFirst = target > first ? target - n : target;
    // Deleting a source that lies before the target pulls the copy back by n. Bars 4-7 moved to 12
    // are copied to 12-15, then land on 8-11 once 4-7 are gone, so newFirst is 8.
    return true;
}

// Puts each copy straight after the one before. Insertions happen only behind the section, so
// span.first and span.last stay valid throughout and each pass copies the original bars. For bars
// 4-7 and times 2 the targets are 8 and 12, and the report names bars 8-15, 8 bars longer.
bool repeatSection(OpCall& call) {
    Document& doc = *call.editor->document;
    Span span;
    if (!oneSection(call, call.op->get("section"), &span)) return false;
    i64 times = call.op->integer("times", 1);
    // Checked while `times` is still 64 bits wide and signed, so the later casts to u32 can't wrap
    // a negative or huge value.
    if (times < 1 || times > 8) return refuse(call, "times %lld: 1 to 8", (long long)times);
    bool linked = linkedOf(call.op, true);
    u32 n = span.last - span.first + 1;
    u32 target = span.last + 1;
    AgentCopyCounts sum{};
    for (i64 i = 0; i < times; ++i) {
        if (!insertFor(call, target, n)) return false;
        AgentCopyCounts counts{};
        if (!agentCopyBars(*call.editor, span.first, span.last, target, linked, &counts, call.error, call.size))
            return false;
        addCounts(sum, counts);
        target += n;
    }
    ++call.report->structural;
    char bars[32];
    barsText(doc, span.last + 1, span.last + n * u32(times), bars);
    textAddf(*call.text, "%s%s again in %s (the song %u bars longer)", kDot, span.label, bars, n * u32(times));
    copiedWords(*call.text, sum, linked);
    return true;
}

// Inserts room at `place`, then copies the section into it. Unlike move_section, it accepts the
// section's own edges: a copy at its first bar or right after its last is a real change.
bool copySection(OpCall& call) {
    Document& doc = *call.editor->document;
    Span span;
    if (!oneSection(call, call.op->get("section"), &span)) return false;
    u32 place = 0;
    char placeLabel[96];
    if (!placeOf(doc, memberOr(call.op, "at", "to"), &place, placeLabel, call.error, call.size)) return false;
    // The first bar itself is allowed, as inserting there pushes the section back whole. Any later
    // bar up to span.last would cut it in two.
    if (place > span.first && place <= span.last)
        return refuse(call, "at is inside %s: a copy goes before or after it", span.label);
    bool linked = linkedOf(call.op, true);
    u32 n = span.last - span.first + 1;
    if (!insertFor(call, place, n)) return false;
    // A section at or after the insertion has moved by n. For bars 8-11 copied to 2, the source is
    // now 12-15 and the copy fills 2-5.
    u32 first = place <= span.first ? span.first + n : span.first;
    AgentCopyCounts counts{};
    if (!agentCopyBars(*call.editor, first, first + n - 1, place, linked, &counts, call.error, call.size))
        return false;
    ++call.report->structural;
    char bars[32];
    barsText(doc, place, place + n - 1, bars);
    textAddf(*call.text, "%s%s copied %s, now %s (the song %u bars longer)", kDot, span.label, placeLabel, bars, n);
    copiedWords(*call.text, counts, linked);
    return true;
}

// Checks the place, then leaves the work to moveBars. `place` counts bars as they were before the
// move, while the report uses newFirst, where the section begins afterwards.
bool moveSection(OpCall& call) {
    Document& doc = *call.editor->document;
    Span span;
    if (!oneSection(call, call.op->get("section"), &span)) return false;
    u32 place = 0;
    char placeLabel[96];
    if (!placeOf(doc, memberOr(call.op, "at", "to"), &place, placeLabel, call.error, call.size)) return false;
    // The bar right after the section is refused too: moving there would take the section out and
    // put it back where it was.
    if (place >= span.first && place <= span.last + 1) return refuse(call, "%s is there already", span.label);
    u32 newFirst = 0;
    if (!moveBars(call, span.first, span.last, place, &newFirst)) return false;
    ++call.report->structural;
    char bars[32];
    barsText(doc, newFirst, newFirst + span.last - span.first, bars);
    textAddf(*call.text, "%s%s moved %s: now %s (its clips, chords, markers and changes with it)", kDot, span.label,
             placeLabel, bars);
    return true;
}

// Swaps two sections of any lengths with two moves, the later one first. What lies between them
// keeps its order, but its bars shift when the lengths differ. The spans are sorted first, so the
// user may name the sections in either order.
bool swapSections(OpCall& call) {
    Document& doc = *call.editor->document;
    Span a, b;
    if (!oneSection(call, memberOr(call.op, "a", "section"), &a)) return false;
    if (!oneSection(call, memberOr(call.op, "b", "with"), &b)) return false;
    if (a.first > b.first) {
        Span t = a;
        a = b;
        b = t;
    }
    if (a.last >= b.first) return refuse(call, "%s and %s overlap: two sections apart", a.label, b.label);
    u32 nA = a.last - a.first + 1, nB = b.last - b.first + 1;
    u32 bFirst = 0, aFirst = 0;
    // This puts the later section at a.first, which pushes the earlier one and everything between
    // them back by nB bars.
    if (!moveBars(call, b.first, b.last, a.first, &bFirst)) return false;
    // Uses the shifted numbers. With a at 4-7 and b at 12-13, the first move leaves b at 4-5 and a
    // at 6-9. Then a goes to 14, the end of the old b, and lands on 10-13, with the bars between
    // on 6-9. This second move lies wholly behind bFirst, so bFirst stays right.
    if (!moveBars(call, a.first + nB, a.last + nB, b.first + nB, &aFirst)) return false;
    ++call.report->structural;
    char bBars[32], aBars[32];
    barsText(doc, bFirst, bFirst + nB - 1, bBars);
    barsText(doc, aFirst, aFirst + nA - 1, aBars);
    textAddf(*call.text, "%s%s now %s, %s now %s (their clips, chords, markers and changes with them)", kDot, b.label,
             bBars, a.label, aBars);
    return true;
}

// --- mute ------------------------------------------------------------------------------

constexpr u32 kMaxMuteTracks = 32;

// An instance knows only its voice, so the track is found through it. An instance whose voice
// can't be found counts as on no track.
bool onTrack(const Document& doc, const ClipInstance& inst, u32 trackId) {
    const Voice* v = doc.voice(inst.voiceId);
    return v && v->trackId == trackId;
}

// Sorts half-open spans by start and merges those that touch, so that a walk
// over bars in order can ask "is anything here" with one moving index.
void mergeSpans(Array<SmartRange>& spans) {
    // Works in place, since `out` never passes the index being read. [0,4), [2,6), [6,8), [10,12)
    // becomes [0,8), [10,12). Afterwards the spans are disjoint with gaps between them, and the
    // last one has the greatest end, which muteSpan relies on to stop its walk early.
    std::sort(spans.items, spans.items + spans.count,
              [](const SmartRange& a, const SmartRange& b) { return a.start < b.start; });
    u32 out = 0;
    for (u32 i = 0; i < spans.count; ++i) {
        if (out && spans[i].start <= spans[out - 1].end) {
            if (spans[i].end > spans[out - 1].end) spans[out - 1].end = spans[i].end;
        } else {
            spans[out++] = spans[i];
        }
    }
    spans.count = out;
}

// Whether a merged span overlaps [start, end); queries come in rising order.
struct SpanCursor {
    // Refers to the caller's array and doesn't copy it, so the array must outlive the cursor and
    // stay merged and sorted.
    const Array<SmartRange>& spans;
    u32 at;
    // `at` only moves forward, past spans that end at or before `start`. Asking about the same bar
    // twice is fine, but a query for an earlier bar could miss spans already passed. The ranges
    // are half-open, so a span that ends exactly at `start` doesn't overlap.
    bool overlaps(i64 start, i64 end) {
        while (at < spans.count && spans[at].end <= start) ++at;
        return at < spans.count && spans[at].start < end;
    }
};

// Chord tracks are left out because muteOp refuses them; the list offers just the tracks it would
// accept.
void trackList(const Document& doc, Array<char>& out) {
    bool first = true;
    for (u32 i = 0; i < doc.tracks.count; ++i) {
        if (doc.tracks[i].kind == kKindChords) continue;
        textAddf(out, "%st%u \"%s\"", first ? "" : ", ", trackLabel(doc, i), doc.tracks[i].name);
        first = false;
    }
}

// Whether a Smart part of the track plays somewhere in [start, end).
bool smartOver(const Document& doc, u32 trackId, i64 start, i64 end) {
    // A part flagged as whole-song matches whatever its start and end say, so those two are
    // compared only for the other parts.
    for (const SmartPart& p : doc.smartParts)
        if (p.track == trackId && ((p.flags & kSmartWholeSong) || (p.start < end && p.end > start))) return true;
    return false;
}

// Totals for one track over all the spans of the op. `restored` is a subset of `changed`: it
// counts unmuted clips that were then deleted. `silenced` counts the empty muted clips added, one
// for each unbroken run of bars.
struct MuteCounts {
    u32 changed;
    u32 restored;
    u32 silenced;
};

// Cuts the track's clips at the span's edges, then flips the mute flag of the pieces inside. When
// muting, it also lays empty muted clips over bars where just a Smart part plays. `ids` is scratch
// space lent by muteOp; `chords` is read only on the muting path.
void muteSpan(Editor& editor, u32 trackId, const Span& span, bool unmuting, const Array<SongChord>& chords,
              Array<u32>& ids, MuteCounts& counts) {
    Document& doc = *editor.document;
    const i64 start = doc.meter.barStart(span.first), end = doc.meter.barStart(span.last + 1);
    // Bit 0 of the flags marks a muted clip. Only clips in the state to be changed are cut and
    // flipped, so clips already as asked are not split for nothing.
    const u32 wanted = unmuting ? 1u : 0u;
    // The later edge first: each cut then copies only the bars the part after
    // it plays, never the same bars twice.
    const i64 cuts[2] = {end, start};
    for (i64 cut : cuts) {
        // Ids are gathered first and the clips split afterwards, so doc.instances isn't edited
        // while it is being walked. The comparisons are strict: a clip that merely touches the
        // edge needs no cut.
        ids.clear();
        for (const ClipInstance& inst : doc.instances)
            if (onTrack(doc, inst, trackId) && (inst.flags & 1u) == wanted && inst.start < cut &&
                inst.start + doc.spanOf(inst) > cut)
                ids.push(inst.id);
        for (u32 id : ids) splitClip(editor, id, cut, nullptr);
    }
    // Gathered afresh, because the cuts have made new pieces. Muting bars 4-7 of a clip over bars
    // 0-15 leaves pieces 0-3, 4-7 and 8-15, and the middle one is taken. A clip that still crosses
    // an edge is left as it is.
    ids.clear();
    for (const ClipInstance& inst : doc.instances)
        if (onTrack(doc, inst, trackId) && (inst.flags & 1u) == wanted && inst.start >= start &&
            inst.start + doc.spanOf(inst) <= end)
            ids.push(inst.id);
    for (u32 id : ids) {
        if (setClipMuted(editor, id, !unmuting) != kEditDone) continue;
        ++counts.changed;
        if (!unmuting) continue;
        // An empty clip over a Smart part is the one a mute put there to
        // silence it; an empty piece of a split clip elsewhere stays a clip.
        const ClipInstance* inst = doc.instance(id);
        // Looked up by id after the edit, and either lookup may give null. The clip is deleted
        // only if it has no notes, no chords and no source, and a Smart part plays over it.
        const DocContent* content = inst ? doc.content(inst->contentId) : nullptr;
        if (content && content->notes.count == 0 && content->chords.count == 0 && content->source == 0 &&
            smartOver(doc, trackId, inst->start, inst->start + doc.spanOf(*inst)) && deleteClip(editor, id) == kEditDone)
            ++counts.restored;
    }

    // The empty clips need a voice to sit on. Without one, or without Smart parts, the work ends
    // here, as it does when unmuting.
    u32 voice = trackVoice(doc, trackId, 0);
    if (unmuting || doc.smartParts.count == 0 || !voice) return;
    // Where the track has clips and where its Smart parts play, read once and
    // merged: the empty clips added below lie only in bars the walk has
    // passed, so neither list goes stale ahead of it.
    Array<SmartRange> placed, played;
    placed.init(doc.alloc);
    played.init(doc.alloc);
    for (const ClipInstance& inst : doc.instances) {
        i64 clipEnd = inst.start + doc.spanOf(inst);
        // Clips count here whether muted or not. That way a second mute of the same bars finds the
        // empty clip from the first and adds no other.
        if (onTrack(doc, inst, trackId) && inst.start < end && clipEnd > start)
            placed.push(SmartRange{inst.start, clipEnd});
    }
    SmartRange ranges[kSmartRangeCapacity];
    for (const SmartPart& part : doc.smartParts) {
        if (part.track != trackId) continue;
        u32 n = smartRanges(doc, part, chords, ranges, kSmartRangeCapacity);
        for (u32 i = 0; i < n; ++i) played.push(ranges[i]);
    }
    mergeSpans(placed);
    mergeSpans(played);
    SpanCursor clipsHere{placed, 0}, smartHere{played, 0};
    // Joins neighbouring bars into runs, one empty clip to a run. In bars 8-15, with a Smart part
    // over 8-13 and a clip in bar 10, it adds clips over 8-9 and 11-13, and `silenced` rises by
    // two.
    for (u32 bar = span.first; bar <= span.last;) {
        i64 a = doc.meter.barStart(bar), z = doc.meter.barStart(bar + 1);
        // Past the end of the last played range no bar can need silencing, so the rest of a long
        // span isn't walked.
        if (played.count == 0 || a >= played[played.count - 1].end) break;
        // The test is by whole bar: a clip that covers just part of a bar is enough to pass the
        // bar over.
        if (clipsHere.overlaps(a, z) || !smartHere.overlaps(a, z)) {
            ++bar;
            continue;
        }
        u32 last = bar;
        while (last < span.last) {
            // Looks one bar ahead, from the start of bar last + 1 to the start of the bar after
            // it. When this ends the run, the outer loop asks about the same bar again, which the
            // cursors allow.
            i64 a2 = doc.meter.barStart(last + 1), z2 = doc.meter.barStart(last + 2);
            if (clipsHere.overlaps(a2, z2) || !smartHere.overlaps(a2, z2)) break;
            ++last;
        }
        z = doc.meter.barStart(last + 1);
        u32 added = 0;
        // Counted only when the clip was both added and muted.
        if (addClip(editor, voice, a, z - a, &added) == kEditDone && added &&
            setClipMuted(editor, added, true) == kEditDone)
            ++counts.silenced;
        bar = last + 1;
    }
    placed.release();
    played.release();
}

// Resolves all tracks and spans before the first edit, so a wrong name refuses the op with the
// song unchanged. It then runs muteSpan for each pair of track and span, and succeeds if at least
// one track changed.
bool muteOp(OpCall& call) {
    Document& doc = *call.editor->document;
    const char* const trackHelp = "track: \"Drums\", \"t2\" or [\"t2\", \"t3\"]";
    JsonValue* trackArg = memberOr(call.op, "track", "tracks");
    const char* names[kMaxMuteTracks];
    u32 nameCount = 0;
    if (trackArg && trackArg->kind == kJsonString) {
        // The names point into the op's JSON and aren't copied, so they hold only as long as the
        // op does.
        names[nameCount++] = trackArg->string;
    } else if (trackArg && trackArg->kind == kJsonArray) {
        for (JsonValue* e = trackArg->child; e && nameCount < kMaxMuteTracks; e = e->next)
            if (e->kind == kJsonString) names[nameCount++] = e->string;
    }
    if (nameCount == 0) return refuse(call, "%s", trackHelp);
    u32 tracks[kMaxMuteTracks];
    for (u32 i = 0; i < nameCount; ++i) {
        u32 index = trackByLabel(doc, names[i]);
        if (index == kNoTrack || index >= doc.tracks.count || doc.tracks[index].kind == kKindChords) {
            Array<char> list;
            list.init(doc.alloc);
            trackList(doc, list);
            refuse(call, "no track \"%s\" (the song has %s)", names[i], textCStr(list));
            // Released after refuse has been given the text, since the message is built from it.
            list.release();
            return false;
        }
        tracks[i] = index;
    }

    JsonValue* sectionArg = memberOr(call.op, "section", "sections");
    JsonValue* barsArg = call.op->get("bars");
    if (sectionArg && barsArg) return refuse(call, "section or bars, not both");
    if (!sectionArg && !barsArg)
        return refuse(call,
                      "section (\"Breakdown\", \"Chorus#2\"; a name several share: all of them) or bars (\"17-24\")");
    Span spans[kMaxSpans];
    u32 spanCount = 0;
    if (barsArg) {
        char text[96];
        // Bars take the same route as section names: they are wrapped as a JSON string such as
        // "bars 17-24" for sectionsNamed to read. `text` has to stay alive through that call
        // because the value only points to it.
        std::snprintf(text, sizeof text, "bars %s", agentBarsArg(call.op, "bars"));
        JsonValue value{};
        value.kind = kJsonString;
        value.string = text;
        spanCount = sectionsNamed(doc, &value, false, spans, kMaxSpans, call.error, call.size);
        if (!spanCount) return false;
    } else if (sectionArg->kind == kJsonArray) {
        for (JsonValue* e = sectionArg->child; e; e = e->next) {
            if (spanCount == kMaxSpans)
                return refuse(call, "section: the list names more than %u sections; mute the rest in another op",
                              kMaxSpans);
            // Each entry may add several spans, written behind those already found and limited to
            // the room left. One entry that can't be resolved refuses the whole op.
            u32 got = sectionsNamed(doc, e, false, spans + spanCount, kMaxSpans - spanCount, call.error, call.size);
            if (!got) return false;
            spanCount += got;
        }
        // Reached with an empty list, where the loop has nothing to resolve and so leaves no
        // message of its own.
        if (!spanCount) return refuse(call, "section (\"Breakdown\", \"Chorus#2\"; a name several share: all of them) "
                                            "or bars (\"17-24\")");
    } else {
        spanCount = sectionsNamed(doc, sectionArg, false, spans, kMaxSpans, call.error, call.size);
        if (!spanCount) return false;
    }

    JsonValue* unmuteArg = call.op->get("unmute");
    JsonValue* mutedArg = call.op->get("muted");
    // Either "unmute": true or "muted": false unmutes. Anything else mutes, including values that
    // aren't booleans.
    bool unmuting = (unmuteArg && unmuteArg->kind == kJsonBoolean && unmuteArg->boolean) ||
                    (mutedArg && mutedArg->kind == kJsonBoolean && !mutedArg->boolean);

    Array<SongChord> chords;
    chords.init(doc.alloc);
    // Read once for all tracks and spans, and only when muteSpan will use it: unmuting, or a song
    // without Smart parts, returns before the chords matter.
    if (!unmuting && doc.smartParts.count) smartChords(doc, &chords);
    Array<u32> ids;
    ids.init(doc.alloc);
    bool any = false;
    for (u32 t = 0; t < nameCount; ++t) {
        u32 trackId = doc.tracks[tracks[t]].id;
        MuteCounts counts{};
        for (u32 s = 0; s < spanCount; ++s) muteSpan(*call.editor, trackId, spans[s], unmuting, chords, ids, counts);
        char name[64];
        textAddf(*call.text, "%s%s", kDot, trackName(doc, tracks[t], name));
        // A track with nothing to change gets its own words in the report but doesn't fail the op
        // while another track did change.
        if (counts.changed == 0 && counts.silenced == 0) {
            textAdd(*call.text, unmuting ? ": nothing muted there" : ": plays nothing there to mute");
            continue;
        }
        any = true;
        textAdd(*call.text, unmuting ? " back in" : " out of");
        for (u32 s = 0; s < spanCount; ++s) textAddf(*call.text, "%s %s", s ? "," : "", spans[s].label);
        // Clips deleted over a Smart part are reported apart from the others. If 3 were unmuted
        // and 1 of them was such an empty clip, the text says 2 clips unmuted and that the Smart
        // part plays there again.
        u32 clips = counts.changed - counts.restored;
        if (clips)
            textAddf(*call.text, ": %u clip%s %s", clips, plural(clips),
                     unmuting ? "unmuted" : "muted (their notes kept, not heard)");
        // The first detail after the section names follows a colon, later ones a semicolon,
        // whichever of them are present.
        const char* lead = clips ? ";" : ":";
        if (counts.silenced) {
            textAddf(*call.text, "%s its Smart part silenced there (an empty muted clip)", lead);
            lead = ";";
        }
        if (counts.restored) textAddf(*call.text, "%s its Smart part plays there again", lead);
    }
    ids.release();
    chords.release();
    // The arrays are released above so that this refusal and the success path both leave nothing
    // held.
    if (!any) return refuse(call, "%s", unmuting ? "nothing was muted there" : "those tracks play nothing there");
    ++call.report->structural;
    return true;
}

// --- Dispatch ---------------------------------------------------------------------------

struct ArrangeRow {
    const char* name;
    OpHandler run;  // null: not built yet, refused like an unknown name
};

// The one list of arrangement ops: agentIsArrangeOp and agentArrangeOp both search it, so a new op
// needs just a row here and a handler.
const ArrangeRow kArrangeRows[] = {
    {"repeat_section", repeatSection},
    {"copy_section", copySection},
    {"move_section", moveSection},
    {"swap_sections", swapSections},
    {"mute", muteOp},
    {"copy_bars", copyBarsOp},
    {"transpose", transposeOp},
    {"double", doubleOp},
    {"transform", transformOp},
    {"revoice", revoiceOp},
};

}  // namespace

// Looks at the name alone, not at `run`, so a row with a null handler would still be claimed here
// and then refused by agentArrangeOp.
bool agentIsArrangeOp(const char* name) {
    if (!name) return false;
    for (const ArrangeRow& row : kArrangeRows)
        if (std::strcmp(row.name, name) == 0) return true;
    return false;
}

// Bundles its arguments into an OpCall that borrows them all, then hands it to the first row with
// that name. The handler's result is returned as it is.
bool agentArrangeOp(Editor& editor, AliasTable& aliases, JsonValue* op, OpsReport& report, Array<char>& text,
                    char* error, u32 size) {
    OpCall call{&editor, &aliases, op, &report, &text, error, size};
    // The kind is tested before str is called, so a null op isn't dereferenced.
    const char* name = op && op->kind == kJsonObject ? op->str("op", "") : "";
    for (const ArrangeRow& row : kArrangeRows)
        if (std::strcmp(row.name, name) == 0 && row.run) return row.run(call);
    return refuse(call, "unknown op \"%s\"", name);
}

// Lets the arrangement ops be called through the common OpHandler shape: it unpacks the call, and
// agentArrangeOp builds an equal one around the same objects.
bool arrangeOp(OpCall& call) {
    return agentArrangeOp(*call.editor, *call.aliases, call.op, *call.report, *call.text, call.error, call.size);
}

}  // namespace vx
