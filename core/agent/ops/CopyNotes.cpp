// The note copy under copy_bars (and the ops that copy before they change
// notes), and the copy_bars op itself.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/agent/ops/AgentOps.h"
#include "core/agent/text/AgentText.h"
#include "core/agent/ops/Arrange.h"
#include "core/agent/ops/NoteCopy.h"
#include "core/agent/ops/Revoice.h"
#include "core/base/Sentences.h"
#include "core/base/Text.h"
#include "core/edit/ClipOps.h"
#include "core/edit/Clipboard.h"
#include "core/edit/Editor.h"
#include "core/io/Archive.h"
#include "core/io/Json.h"
#include "core/model/Document.h"

namespace vx {

namespace {

// Copies picked notes from one stretch of bars to another, either as linked clips or as new notes.
// copyBarsOp gathers the request into one BarsCopy, picks the notes and, when asked, tries linked
// clips first; otherwise the picks are expanded into occurrences, one for each place a note
// sounds. copyOccurrences then prepares the destination voices (own clips, cleared when replacing,
// gaps filled) before it pastes batch by batch through the clipboard. That order matters, because
// the clip lists cached for pasting are made once and would go stale if clips were still being
// added. Failures return false with a sentence in error.
constexpr u32 kMaxGroups = 64;
// Sizes the fixed track arrays in occurrences and BarsCopy, so pickedTracks must not write past
// it.
constexpr u32 kMaxCopyTracks = 64;

// The handles sorted, so membership is a binary search: a large pick stays
// linear-logarithmic instead of quadratic.
struct HandleSet {
    // Sorted once in init and not added to afterwards, which is what the binary search in has
    // depends on.
    Array<u64> values;
    void init(const Handle* notes, u32 count, Allocator* alloc) {
        values.init(alloc);
        for (u32 i = 0; i < count; ++i) values.push(handleValue(notes[i]));
        std::sort(values.items, values.items + values.count);
    }
    bool has(Handle h) const { return std::binary_search(values.items, values.items + values.count, handleValue(h)); }
    void release() { values.release(); }
};

// The distinct tracks of the picked notes in pick order, at most 64.
u32 pickedTracks(const Array<PickedNote>& picked, u32 out[kMaxCopyTracks]) {
    u32 n = 0;
    for (const PickedNote& p : picked) {
        bool seen = false;
        // A linear look through at most 64 entries. Picks on tracks 3, 1, 3 give 3, 1.
        for (u32 i = 0; i < n && !seen; ++i) seen = out[i] == p.track;
        if (!seen && n < kMaxCopyTracks) out[n++] = p.track;
    }
    return n;
}

// One destination voice and the span from its earliest copied start to its latest copied end, with
// end exclusive. Copies at ticks 100-200 and 400-500 on the same voice make one Group of 100-500.
struct Group {
    u32 track;
    u32 voice;  // number within the track
    i64 start;
    i64 end;
};

// The end is exclusive: a clip that ends at 960 does not cover tick 960, and another may start
// there.
i64 instanceEnd(const Document& doc, const ClipInstance& inst) { return inst.start + doc.spanOf(inst); }

}  // namespace

// Sorted by start because lastStartingBy halves its way through the list. Each entry also keeps
// the clip's index in doc.instances, which is good only while that table stays unchanged, so
// clipAtForPaste checks it before use.
void voiceClips(const Document& doc, u32 voiceId, Array<VoiceClip>& out) {
    out.clear();
    for (u32 i = 0; i < doc.instances.count; ++i) {
        const ClipInstance& inst = doc.instances[i];
        if (inst.voiceId == voiceId) out.push(VoiceClip{inst.start, instanceEnd(doc, inst), i});
    }
    std::sort(out.items, out.items + out.count,
              [](const VoiceClip& a, const VoiceClip& b) { return a.start < b.start; });
}

namespace {

// The last clip starting at or before `tick` (clips of one voice do not
// overlap, so it is the only one that can cover it); -1 when none.
i64 lastStartingBy(const Array<VoiceClip>& clips, i64 tick) {
    // Clips before lo start at or before tick, and clips from hi on start after it. With starts 0,
    // 100, 200 and tick 150 the loop ends at lo = 2, so the answer is 1; with tick -1 it ends at
    // lo = 0 and gives -1.
    u32 lo = 0, hi = clips.count;
    while (lo < hi) {
        const u32 mid = (lo + hi) / 2;
        if (clips[mid].start <= tick)
            lo = mid + 1;
        else
            hi = mid;
    }
    return i64(lo) - 1;
}
bool voiceCovers(const Array<VoiceClip>& clips, i64 tick) {
    const i64 k = lastStartingBy(clips, tick);
    return k >= 0 && clips[u32(k)].end > tick;
}
// Searching from to - 1 finds the last clip that starts before the stretch ends. As clips of one
// voice do not overlap, that clip also ends last, so testing its end alone is enough. A clip of
// 0-100 does not overlap 100-200.
bool voiceOverlaps(const Array<VoiceClip>& clips, i64 from, i64 to) {
    const i64 k = lastStartingBy(clips, to - 1);
    return k >= 0 && clips[u32(k)].end > from;
}
// The earliest clip start of the voice inside (from, to), else `to`.
i64 nextClipStart(const Array<VoiceClip>& clips, i64 from, i64 to) {
    // One past the last clip starting by `from` is the first that starts strictly after it, so a
    // clip starting exactly at `from` is not returned.
    const i64 k = lastStartingBy(clips, from) + 1;
    return k < i64(clips.count) && clips[u32(k)].start < to ? clips[u32(k)].start : to;
}
// The same half-open test as voiceOverlaps, but straight from the instance table, so it needs no
// sorted list. linkedCandidates uses it, as its clips may belong to different voices.
bool voiceOverlapsScan(const Document& doc, u32 voiceId, i64 from, i64 to) {
    for (const ClipInstance& inst : doc.instances)
        if (inst.voiceId == voiceId && inst.start < to && instanceEnd(doc, inst) > from) return true;
    return false;
}

// Gives the group's voice clips of its own, clears it when replacing and
// fills its gaps with empty clips, so every pasted note finds a clip.
bool prepareGroup(Editor& editor, const Group& g, const HandleSet& sources, bool replace, char* error, u32 size) {
    const Document& doc = *editor.document;
    const u32 first = doc.meter.barAt(g.start);
    // The group's end is exclusive, so the last bar is the one holding end - 1. A group that ends
    // exactly on a barline does not draw in the bar after it.
    const u32 last = doc.meter.barAt(g.end - 1 >= g.start ? g.end - 1 : g.start);
    u32 made = 0;
    // This has to come before the deletes and the paste: a clip still linked to another would
    // carry those changes to the other place too. The voice goes in one higher than the zero-based
    // number trackVoice takes.
    if (!agentMakeUniqueBars(editor, g.track, first, last, g.voice + 1, &made, error, size)) return false;
    const u32 voiceId = trackVoice(doc, doc.tracks[g.track].id, g.voice);
    // From here the work is on whole bars. A group that begins in the middle of a bar still has
    // that bar cleared and filled from its barline.
    const i64 from = doc.meter.barStart(first), to = doc.meter.barStart(last + 1);
    if (replace) {
        Array<PlacedNote> notes;
        // The notes are gathered into a list first, so deleting does not disturb the walk that
        // finds them.
        notes.init(doc.alloc);
        voiceNotes(doc, voiceId, from, to, notes);
        // Notes being copied are spared even where they lie in the target bars, because
        // copyOccurrences puts them on the clipboard only after this has run.
        for (const PlacedNote& n : notes)
            if (!sources.has(n.note)) deleteNote(editor, n.note);  // a note gone already (linked twice) is fine
        notes.release();
    }
    // The clips as they are before any gap is filled: a new clip lies behind
    // the walk, so the bars still ahead see the same clips.
    Array<VoiceClip> clips;
    clips.init(doc.alloc);
    voiceClips(doc, voiceId, clips);
    bool ok = true;
    // Joins neighbouring empty bars into one clip. For bars 2 to 5 with only bar 3 filled, it adds
    // a clip over bar 2, steps past bar 3, then adds one clip over bars 4 and 5.
    for (u32 bar = first; bar <= last && ok;) {
        const i64 at = doc.meter.barStart(bar);
        if (voiceCovers(clips, at)) {
            ++bar;
            continue;
        }
        u32 end = bar + 1;
        while (end <= last && !voiceOverlaps(clips, doc.meter.barStart(end), doc.meter.barStart(end + 1))) ++end;
        // Only the barline of the gap's first bar was tested, so a clip may still start later
        // inside that bar. The new clip stops there, which keeps the clips of a voice from
        // overlapping.
        const i64 gapEnd = nextClipStart(clips, at, doc.meter.barStart(end));
        if (addClip(editor, voiceId, at, gapEnd - at, nullptr) != kEditDone) {
            failf(error, size, "no clip could be placed on t%u in bars %d-%d", trackLabel(doc, g.track),
                  int(shownBar(doc, first)), int(shownBar(doc, last)));
            ok = false;
        }
        bar = end;
    }
    clips.release();
    return ok;
}

}  // namespace

// Gives 0xFFFFFFFF for a voice the document does not hold or whose track is not in the table.
// Callers must compare before using the result as an index.
u32 trackIndexOfVoice(const Document& doc, u32 voiceId) {
    const Voice* v = doc.voice(voiceId);
    if (!v) return 0xFFFFFFFFu;
    for (u32 i = 0; i < doc.tracks.count; ++i)
        if (doc.tracks[i].id == v->trackId) return i;
    return 0xFFFFFFFFu;
}

// Walks the voices of the picked tracks over the bars instead of walking the picks, because one
// note can sound at several places while a pick holds a single tick. Results come track by track
// in pick order, then voice by voice. Notes that can't be read are passed over.
void occurrences(const Document& doc, const Array<PickedNote>& picked, i64 from, i64 to, Array<Occurrence>& out) {
    out.clear();
    u32 tracks[kMaxCopyTracks];
    const u32 trackCount = pickedTracks(picked, tracks);
    Array<Handle> handles;
    handles.init(doc.alloc);
    for (const PickedNote& p : picked) handles.push(p.note);
    HandleSet set;
    set.init(handles.items, handles.count, doc.alloc);
    // The set holds its own sorted key values, so the handle list is no longer needed.
    handles.release();
    Array<PlacedNote> notes;
    notes.init(doc.alloc);
    for (u32 t = 0; t < trackCount; ++t) {
        const u32 trackId = doc.tracks[tracks[t]].id;
        const u32 voices = trackVoiceCount(doc, trackId);
        for (u32 v = 0; v < voices; ++v) {
            voiceNotes(doc, trackVoice(doc, trackId, v), from, to, notes);
            for (const PlacedNote& n : notes) {
                if (!set.has(n.note)) continue;
                EntityRecord r{};
                if (!readNote(doc, n.note, &r)) continue;
                // The last value is where the note's own tick 0 falls in the song: a note with
                // start 240 that sounds at 4080 gives 3840. Notes of the same pass of a clip share
                // it, so copies can be batched by pass.
                out.push(Occurrence{n.note, n.tick, tracks[t], v, n.instanceId, 0, n.tick - r.noteBase.start});
            }
        }
    }
    notes.release();
    set.release();
}

namespace {

int pitchForPaste(void* user, int pitch) {
    // `user` is the PasteVoice that pasteBatch puts in target.user. Its pitch pointer is set here,
    // as pasteBatch installs this callback only when there is a CopyPitch.
    CopyPitch& move = *static_cast<const PasteVoice*>(user)->pitch;
    int p = pitch + move.interval;
    // Folding needs a range of at least 12 to be sure of landing inside it. With 40-52, pitch 70
    // goes to 58 and then 46; with 40-45, pitch 50 would drop to 38 and be outside again.
    if (move.fold && move.high - move.low >= 12) {
        const int before = p;
        while (p < move.low) p += 12;
        while (p > move.high) p -= 12;
        // Counts a note once, however many octaves it was moved.
        if (p != before) ++move.folded;
    }
    return p >= 0 && p <= 127 ? p : -1;
}

}  // namespace

// Finds the clip a pasted note goes into: the one of the chosen voice that covers tick, whatever
// track index is passed, so the paste stays in the voice pasteBatch picked. Null means the voice
// has no clip there. The pointer goes into doc.instances and lasts only until that table changes.
const ClipInstance* clipAtForPaste(void* user, u32 trackIndex, i64 tick) {
    (void)trackIndex;
    const PasteVoice* pv = static_cast<const PasteVoice*>(user);
    const Document& doc = *pv->doc;
    if (pv->clips) {
        const i64 k = lastStartingBy(*pv->clips, tick);
        // No listed clip starts by this tick, so there is nothing to check against the table. This
        // holds because pasting adds no clips.
        if (k < 0) return nullptr;
        const VoiceClip& c = (*pv->clips)[u32(k)];
        // Trusted only while the table is as it was when the list was made.
        if (c.index < doc.instances.count && doc.instances[c.index].voiceId == pv->voiceId &&
            doc.instances[c.index].start == c.start)
            return c.end > tick ? &doc.instances[c.index] : nullptr;
    }
    // Reached when there is no list, or when the listed entry no longer matches the table. It
    // gives the same answer by a full scan.
    for (const ClipInstance& inst : pv->doc->instances)
        if (inst.voiceId == pv->voiceId && inst.start <= tick && tick < instanceEnd(*pv->doc, inst)) return &inst;
    return nullptr;
}

namespace {

// Where copies of the occurrences go: the destination track, else each one's
// own, in the same voice number where the track has it, else its first voice.
struct CopyDestination {
    const Document& doc;
    // Below 0 means each occurrence stays on its own track.
    i32 destTrack;
    u32 trackOf(const Occurrence& o) const { return destTrack >= 0 ? u32(destTrack) : o.track; }
    u32 voiceOf(const Occurrence& o, u32 track) const {
        // A note from voice 2 copied to a track with a single voice goes to voice 0.
        return o.voice < trackVoiceCount(doc, doc.tracks[track].id) ? o.voice : 0u;
    }
};

// The stretch each destination voice receives, and the notes being copied;
// false (with the sentence) where a copy would start before the song.
bool destinationGroups(const CopyDestination& dest, const Array<Occurrence>& occ, i64 shift,
                       Group (&groups)[kMaxGroups], u32* groupCount, Array<Handle>& sourceHandles, char* error,
                       u32 size) {
    const Document& doc = dest.doc;
    for (const Occurrence& o : occ) {
        sourceHandles.push(o.note);
        const i64 start = o.tick + shift;
        // Tested before prepareGroup runs, so a copy refused here has changed nothing in the
        // document.
        if (start < 0) {
            failf(error, size, "the copy would start before the song does");
            return false;
        }
        EntityRecord r{};
        const i64 length = readNote(doc, o.note, &r) ? r.noteBase.length : 1;
        // The length counts as at least 1, so a note of length 0 or one that can't be read still
        // gives a span that isn't empty.
        const i64 end = start + (length > 1 ? length : 1);
        const u32 track = dest.trackOf(o), voice = dest.voiceOf(o, track);
        u32 g = 0;
        while (g < *groupCount && (groups[g].track != track || groups[g].voice != voice)) ++g;
        if (g == *groupCount) {
            if (*groupCount == kMaxGroups) continue;
            groups[(*groupCount)++] = Group{track, voice, start, end};
        } else {
            // There is one span per voice, so bars lying between two copies belong to the
            // destination too and are cleared and filled along with the rest.
            groups[g].start = std::min(groups[g].start, start);
            groups[g].end = std::max(groups[g].end, end);
        }
    }
    return true;
}

// Pasting notes adds no clips: each voice's clip list is made once.
struct VoiceClipCache {
    // The array is fixed, so a list does not move once made and the pointers listOf hands out hold
    // until release.
    Array<VoiceClip> cached[kMaxGroups];
    u32 cachedVoice[kMaxGroups];
    // Only the first cachedCount lists are initialised, and release goes no further than these.
    u32 cachedCount = 0;

    // The voice's clip list; null past kMaxGroups voices.
    const Array<VoiceClip>* listOf(const Document& doc, u32 voiceId) {
        u32 c = 0;
        while (c < cachedCount && cachedVoice[c] != voiceId) ++c;
        // Past the limit the caller gets null, and clipAtForPaste then scans the instance table:
        // slower, with the same result.
        if (c == cachedCount && cachedCount < kMaxGroups) {
            cachedVoice[cachedCount] = voiceId;
            cached[cachedCount].init(doc.alloc);
            voiceClips(doc, voiceId, cached[cachedCount]);
            ++cachedCount;
        }
        return c < cachedCount ? &cached[c] : nullptr;
    }
    void release() {
        for (u32 c = 0; c < cachedCount; ++c) cached[c].release();
    }
};

// One batch through the clipboard to `tick` on the track's voice; false with
// the sentence where no note of it lands.
bool pasteBatch(Editor& editor, const Array<Handle>& batch, u32 fromTrack, u32 track, u32 voiceId, i64 tick,
                VoiceClipCache& clips, CopyPitch* pitch, Array<Handle>& pasted, Array<Handle>& newNotes, u32* noPlace,
                char* error, u32 size) {
    const Document& doc = *editor.document;
    // target.user points at this local, so it has to outlive the pasteClipboard call.
    PasteVoice pv{&doc, voiceId, clips.listOf(doc, voiceId), pitch};
    void* bytes = nullptr;
    u64 byteCount = 0;
    if (!copyNotesToClipboard(doc, batch.items, batch.count, doc.alloc, &bytes, &byteCount)) return true;
    PasteTarget target{};
    target.firstTrack = track;
    target.tick = tick;
    target.string = -1;
    target.clipAt = clipAtForPaste;
    target.user = &pv;
    if (pitch) target.pitchFor = pitchForPaste;
    PasteResult result{};
    // One buffer serves all the batches, while newNotes gathers the handles across them.
    pasted.clear();
    const EditResult r = pasteClipboard(editor, bytes, byteCount, target, &pasted, nullptr, &result);
    // Freed before the result is looked at, so success and failure both release it.
    archiveFree(doc.alloc, bytes);
    for (Handle h : pasted) newNotes.push(h);
    if (noPlace) *noPlace += result.skipped;
    // Both must hold for a failure: the edit was not done and no note landed. A batch that placed
    // some of its notes goes on, and the skipped ones reach the caller through noPlace.
    if (r != kEditDone && result.notes == 0) {
        const bool fromKit = doc.tracks[fromTrack].kind == kKindDrums;
        const bool toKit = doc.tracks[track].kind == kKindDrums;
        if (fromKit != toKit)
            failf(error, size, "%s to %s: drums copy only to drums", fromKit ? "drums" : "notes",
                  toKit ? "a kit" : "a pitched track");
        else
            failf(error, size, "the notes couldn't be copied there");
        return false;
    }
    return true;
}

}  // namespace

// Prepares the destination voices, then pastes. `newNotes` is added to and not cleared here, and
// noPlace may be null when the caller doesn't want the count. A null `pitch` pastes without the
// pitch callback.
bool copyOccurrences(Editor& editor, const Array<Occurrence>& occ, i32 destTrack, i64 shift, bool replace,
                     CopyPitch* pitch, Array<Handle>& newNotes, u32* noPlace, char* error, u32 size) {
    const Document& doc = *editor.document;
    if (occ.count == 0) {
        failf(error, size, "nothing to copy");
        return false;
    }
    const CopyDestination dest{doc, destTrack};
    Group groups[kMaxGroups];
    u32 groupCount = 0;
    Array<Handle> sourceHandles;
    sourceHandles.init(doc.alloc);
    if (!destinationGroups(dest, occ, shift, groups, &groupCount, sourceHandles, error, size)) {
        sourceHandles.release();
        return false;
    }
    HandleSet sources;
    // Built from the notes being copied, so that replacing can tell them from the notes it clears.
    sources.init(sourceHandles.items, sourceHandles.count, doc.alloc);
    sourceHandles.release();
    bool ok = true;
    for (u32 g = 0; g < groupCount && ok; ++g) ok = prepareGroup(editor, groups[g], sources, replace, error, size);
    sources.release();
    if (!ok) return false;

    // One batch is one pass of one clip: its notes keep their places relative
    // to each other through the clipboard, which puts its earliest at 0.
    Array<u8> taken;
    // One flag per occurrence, so each goes into exactly one batch.
    taken.init(doc.alloc);
    for (u32 i = 0; i < occ.count; ++i) taken.push(0);
    Array<Handle> batch;
    batch.init(doc.alloc);
    Array<Handle> pasted;
    pasted.init(doc.alloc);
    VoiceClipCache clips;
    for (u32 i = 0; i < occ.count && ok; ++i) {
        if (taken[i]) continue;
        batch.clear();
        i64 anchor = occ[i].tick;
        // Entries before i are already taken, so the search can begin at i itself, which always
        // joins its own batch.
        for (u32 j = i; j < occ.count; ++j) {
            if (taken[j] || occ[j].instance != occ[i].instance || occ[j].passOffset != occ[i].passOffset) continue;
            taken[j] = 1;
            batch.push(occ[j].note);
            anchor = std::min(anchor, occ[j].tick);
        }
        // The first occurrence speaks for the whole batch: notes of one clip instance share its
        // track and voice.
        const u32 track = dest.trackOf(occ[i]);
        const u32 voiceId = trackVoice(doc, doc.tracks[track].id, dest.voiceOf(occ[i], track));
        // The clipboard counts from its earliest note, so the batch has to land at its earliest
        // tick plus the shift. Notes at 480 and 240 with a shift of 1920 are pasted at 2160 and
        // stay 240 apart.
        ok = pasteBatch(editor, batch, occ[i].track, track, voiceId, anchor + shift, clips, pitch, pasted, newNotes,
                        noPlace, error, size);
    }
    clips.release();
    pasted.release();
    batch.release();
    taken.release();
    return ok;
}

// Finds where the given notes sound and gives one entry per note, ordered by tick. A handle found
// in none of the searched voices gets no entry, so `out` can be shorter than `count`.
void placedOf(const Document& doc, const Handle* notes, u32 count, Array<PickedNote>& out) {
    out.clear();
    HandleSet wanted;
    wanted.init(notes, count, doc.alloc);
    Array<u64> taken;
    taken.init(doc.alloc);
    Array<PlacedNote> placed;
    placed.init(doc.alloc);
    const i64 end = doc.meter.barStart(songBarCount(doc) + 1);
    for (u32 t = 0; t < doc.tracks.count; ++t) {
        const Track& track = doc.tracks[t];
        if (track.kind == kKindAudio || track.kind == kKindChords) continue;
        const u32 voices = trackVoiceCount(doc, track.id);
        for (u32 v = 0; v < voices; ++v) {
            const u32 voiceId = trackVoice(doc, track.id, v);
            voiceNotes(doc, voiceId, 0, end, placed);
            for (const PlacedNote& n : placed) {
                if (!wanted.has(n.note)) continue;
                // taken and out grow together, so taken[i] is the key of out[i] and the drop flags
                // below can go by position.
                taken.push(handleValue(n.note));
                out.push(PickedNote{n.note, n.tick, t, voiceId, n.contentId});
            }
        }
    }
    // Keep the first placement of each note: sort a copy of the keys with
    // their positions, then drop every later one.
    struct Key {
        u64 value;
        u32 at;
    };
    Array<Key> keys;
    keys.init(doc.alloc);
    for (u32 i = 0; i < taken.count; ++i) keys.push(Key{taken[i], i});
    // The sort must be stable so that equal keys keep the order they were found in. Keys 7, 3, 7
    // become 3 at 1, 7 at 0, 7 at 2, and position 2 is the one dropped.
    std::stable_sort(keys.items, keys.items + keys.count, [](const Key& a, const Key& b) { return a.value < b.value; });
    Array<u8> drop;
    drop.init(doc.alloc);
    for (u32 i = 0; i < out.count; ++i) drop.push(0);
    for (u32 i = 1; i < keys.count; ++i)
        if (keys[i].value == keys[i - 1].value) drop[keys[i].at] = 1;
    // Closes the gaps in place; w never runs ahead of i, so no entry is overwritten before it is
    // read.
    u32 w = 0;
    for (u32 i = 0; i < out.count; ++i)
        if (!drop[i]) out[w++] = out[i];
    out.count = w;
    // Stable again, so notes on the same tick keep their track and voice order.
    std::stable_sort(out.items, out.items + out.count,
                     [](const PickedNote& a, const PickedNote& b) { return a.tick < b.tick; });
    drop.release();
    keys.release();
    placed.release();
    taken.release();
    wanted.release();
}

// --- copy_bars ---------------------------------------------------------------------

namespace {

// The linked copy: whole clips of the source tracks duplicated as linked
// copies. Gives false without writing when a clip does not qualify.
bool linkedCandidates(const Document& doc, const u32* tracks, u32 trackCount, i64 from, i64 to, i64 shift,
                      Array<u32>& out) {
    out.clear();
    for (const ClipInstance& inst : doc.instances) {
        const u32 track = trackIndexOfVoice(doc, inst.voiceId);
        bool mine = false;
        for (u32 t = 0; t < trackCount && !mine; ++t) mine = tracks[t] == track;
        if (!mine) continue;
        const i64 end = instanceEnd(doc, inst);
        if (!(inst.start < to && end > from)) continue;
        // A clip hanging over either edge can't be linked in part, so the whole pick is turned
        // down. For source ticks 0-3840, a clip of 1920-5760 is enough to do that.
        if (inst.start < from || end > to) return false;
        // A linked copy clears nothing, so the target must be empty. The source clips count as
        // well: a clip of 0-3840 shifted by 1920 would overlap itself.
        if (voiceOverlapsScan(doc, inst.voiceId, inst.start + shift, end + shift)) return false;
        // Ids are kept instead of pointers, because duplicating a clip changes the instance table.
        out.push(inst.id);
    }
    return out.count > 0;
}

}  // namespace

namespace {

// What a copy_bars op copies where, read once.
struct BarsCopy {
    // Below 0 when the copy stays on the notes' own tracks.
    i32 toTrack;
    JsonValue* select;
    // Song ticks, with `to` exclusive: it is the start of the bar after the last one copied.
    i64 from, to;  // the source bars
    // Ticks from source to target; negative when copying to earlier bars.
    i64 shift;
    bool replace;
    bool revoice;
    u32 tracks[kMaxCopyTracks];  // the picked notes' tracks
    u32 trackCount;
    char bars[32];  // the target bars, as the answer names them
};

// The linked copy: whole clips duplicated as linked copies. *fell is set where
// the pick doesn't allow one, and the copy is made as notes instead.
bool copyLinkedClips(OpCall& call, const BarsCopy& c, bool* done, bool* fell) {
    Editor& editor = *call.editor;
    const Document& doc = *editor.document;
    bool ok = true;
    Array<u32> clips;
    clips.init(doc.alloc);
    // A linked copy shares its notes with the source, so revoicing it would change the source too.
    // Another track or a pick of single notes can't be had by duplicating whole clips either.
    if (plainSelect(c.select) && c.toTrack < 0 && !c.revoice &&
        linkedCandidates(doc, c.tracks, c.trackCount, c.from, c.to, c.shift, clips)) {
        for (u32 id : clips) {
            const ClipInstance* inst = doc.instance(id);
            if (!inst || duplicateClip(editor, id, inst->start + c.shift, true, nullptr) != kEditDone) {
                ok = refuse(call, "a clip couldn't be placed at %s", c.bars);
                break;
            }
        }
        if (ok) {
            ++call.report->structural;
            textAddf(*call.text, "%s%u clip%s linked into %s (an edit to one changes both: make_unique to vary it)",
                     kDot, clips.count, plural(clips.count), c.bars);
            *done = true;
        }
    } else {
        *fell = true;
    }
    clips.release();
    return ok;
}

// The copies revoiced onto the chords where they land, the old chords read
// where the notes came from.
bool revoiceCopies(OpCall& call, const Array<Handle>& made, i64 shift) {
    Editor& editor = *call.editor;
    const Document& doc = *editor.document;
    Array<PickedNote> placed;
    placed.init(doc.alloc);
    // The new handles say nothing about where they landed, so their ticks and tracks are looked up
    // first.
    placedOf(doc, made.items, made.count, placed);
    ChordSource source{};
    source.kind = 1;
    // The old chord lies one shift back from the copy: a note that landed at 7680 after a shift of
    // 3840 reads its old chord at 3840.
    source.offset = -shift;
    u32 moved = 0, left = 0;
    TransposeReport tr{};
    bool ok = revoiceNotes(editor, placed, source, &moved, &left, &tr, call.error, call.size);
    if (ok) {
        textAddf(*call.text, "%srevoiced onto the chords there: %u note%s moved to the same tones of the new chords",
                 kDot, moved, plural(moved));
        if (left) textAddf(*call.text, ", %u left (no chord to read)", left);
    }
    placed.release();
    return ok;
}

// The copy as notes: each picked note once per place it sounds in the bars.
bool copyBarsAsNotes(OpCall& call, const BarsCopy& c, const Array<PickedNote>& picked, bool linkedFell) {
    Editor& editor = *call.editor;
    const Document& doc = *editor.document;
    Array<Occurrence> occ;
    occ.init(doc.alloc);
    occurrences(doc, picked, c.from, c.to, occ);
    Array<Handle> made;
    made.init(doc.alloc);
    u32 noPlace = 0;
    bool ok =
        copyOccurrences(editor, occ, c.toTrack, c.shift, c.replace, nullptr, made, &noPlace, call.error, call.size);
    if (ok) {
        char name[64];
        textAddf(*call.text, "%s%u note%s copied to %s%s%s", kDot, made.count, plural(made.count), c.bars,
                 c.toTrack >= 0 ? " on " : "", c.toTrack >= 0 ? trackName(doc, u32(c.toTrack), name) : "");
        if (linkedFell)
            textAdd(*call.text,
                    " (as notes, not linked: a linked copy takes whole clips on the same track, picked by track "
                    "and bars alone)");
        if (noPlace)
            textAddf(*call.text, "%s%u found no place (outside the instrument, or no such lane)", kDot, noPlace);
        if (c.toTrack >= 0 && c.trackCount == 1 && doc.tracks[c.tracks[0]].kind != doc.tracks[c.toTrack].kind)
            textAddf(*call.text, "%sconverted between instruments (pitches kept; fretted as a hand plays them)", kDot);
    }
    // Revoicing comes after the paste because it moves the copies themselves and leaves the source
    // notes alone.
    if (ok && c.revoice && made.count) ok = revoiceCopies(call, made, c.shift);
    made.release();
    occ.release();
    return ok;
}

}  // namespace

// Settles the target, the bars and the picked tracks before the copy writes, so the refusals made
// here leave the target bars as they were. `picked` is released on the way out in both the failed
// and the finished case.
bool copyBarsOp(OpCall& call) {
    Editor& editor = *call.editor;
    const Document& doc = *editor.document;
    JsonValue* op = call.op;
    BarsCopy c{};
    c.toTrack = targetTrack(doc, op, call.error, call.size);
    // -2 ends the op here; another negative value is treated as no to_track given.
    if (c.toTrack == -2) return false;
    JsonValue* toBarValue = op->get("to_bar");
    // "to" is accepted in place of to_bar, and to_bar wins when both are there.
    if (!toBarValue) toBarValue = op->get("to");
    const bool numericTo = toBarValue && toBarValue->kind == kJsonNumber;
    if (!numericTo && c.toTrack < 0)
        return refuse(call, "to_bar (the bar the copy starts at) and/or to_track (another track, the same bars)");
    c.select = op->get("select");
    u32 first = 0, last = 0;
    selectBars(doc, c.select, &first, &last);
    // With only to_track given, the target stays at the source's first bar and the shift is 0.
    u32 toBar = first;
    if (numericTo && !modelBarOf(doc, opInteger(op, toBarValue == op->get("to_bar") ? "to_bar" : "to", 0), &toBar))
        return refuse(call, "to_bar %g isn't a bar", toBarValue->number);
    c.from = doc.meter.barStart(first);
    c.to = doc.meter.barStart(last + 1);
    // The shift is taken between bar starts in ticks, as bars need not be equally long when the
    // meter changes.
    c.shift = doc.meter.barStart(toBar) - c.from;
    const bool linked = linkedOf(op, false);
    // Replace is the default; only the exact word "merge" keeps the notes already there.
    c.replace = std::strcmp(op->str("mode", "replace"), "merge") != 0;
    JsonValue* revoiceValue = op->get("revoice");
    c.revoice = revoiceValue && revoiceValue->kind == kJsonBoolean && revoiceValue->boolean;

    Array<PickedNote> picked;
    picked.init(doc.alloc);
    if (!pick(editor, *call.aliases, op, false, picked, *call.report, *call.text, call.error, call.size)) {
        picked.release();
        return false;
    }
    c.trackCount = pickedTracks(picked, c.tracks);
    bool ok = true;
    if (c.toTrack >= 0 && c.trackCount >= 2)
        ok = refuse(call, "to_track takes one track's notes (the selector picks %u tracks')", c.trackCount);
    else if (c.shift == 0 && (c.toTrack < 0 || u32(c.toTrack) == c.tracks[0]))
        ok = refuse(call, "the copy would land on the notes it copies: give to_bar elsewhere, or to_track");
    // The target spans as many bars as the source: bars 2 to 5 copied to 9 end at 12.
    const u32 lastTarget = toBar + (last - first);
    barsText(doc, toBar, lastTarget, c.bars);
    // linkedFell can become true only when a linked copy was asked for, so the answer explains the
    // fallback only then. linkedDone keeps a finished linked copy from being made again as notes.
    bool linkedDone = false, linkedFell = false;
    if (ok && linked) ok = copyLinkedClips(call, c, &linkedDone, &linkedFell);
    if (ok && !linkedDone) ok = copyBarsAsNotes(call, c, picked, linkedFell);
    picked.release();
    return ok;
}

}  // namespace vx
