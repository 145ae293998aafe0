/*
 * Keeps a song's chord symbols on one chords track and reads and writes them by song tick or as a
 * text chart. A song tick is first resolved to a clip on that track and a tick inside the clip's
 * content, and the symbol itself lives in that content. Writing a chord creates what is missing on
 * the way: the track, seeded from chords already in the song, then a clip to hold the symbol. A
 * chart is parsed into cells and checked in full before anything is written, then each bar is
 * cleared and refilled through the same single-chord path. Edits nest history steps, so a path
 * that has begun one must commit it before returning, failures included.
 */
#include "core/base/TextScan.h"
#include "core/edit/ChordChart.h"

#include <cstdio>
#include <cstring>

#include "core/base/Array.h"
#include "core/base/Text.h"
#include "core/edit/ChordNames.h"
#include "core/edit/ChordTimeline.h"
#include "core/edit/ClipOps.h"
#include "core/l10n/L10n.h"
#include "core/model/Document.h"

namespace vx {

namespace {

L10nSlot gAddChordsTrackLabel = l10nSlot("Add Chords Track");
L10nSlot gWriteChordLabel = l10nSlot("Write Chord");
L10nSlot gClearChordsLabel = l10nSlot("Clear Chords");
L10nSlot gWriteChordsLabel = l10nSlot("Write Chords");

// Contents a copied chords track may make: bounds the work of one copy.
constexpr u32 kMaxCopiedContents = 256;
// Symbols one clear collects: bounds the scratch list.
constexpr u32 kMaxClearedChords = 512;

// Reads the entity only when the handle is neither null nor dead, then tells whether it holds a
// chord. Callers may therefore pass the null handle from a failed search straight in and take
// false as "no symbol here".
bool chordRecord(const Document& doc, Handle h, EntityRecord* out) {
    if (isNull(h) || !doc.entities.isAlive(h)) return false;
    doc.entities.read(h, out);
    return (out->mask & kMaskChord) != 0;
}

// Gives 0 for a missing voice, which the code here uses throughout as "no track".
u32 trackOfVoice(const Document& doc, u32 voiceId) {
    const Voice* v = doc.voice(voiceId);
    return v ? v->trackId : 0;
}

u32 firstVoiceOf(const Document& doc, u32 trackId) {
    for (const Voice& v : doc.voices)
        if (v.trackId == trackId) return v.id;
    return 0;
}

u32 chordsTrackId(const Document& doc) {
    i32 i = doc.chordsTrackIndex();
    return i < 0 ? 0 : doc.tracks[u32(i)].id;
}

// The instance of the track covering the tick; the last one in table order wins
// because later clips are drawn over earlier ones.
const ClipInstance* placementAt(const Document& doc, u32 trackId, i64 tick) {
    // The whole table is walked without stopping at the first hit, which is what lets the last
    // match win. A result has a content with a length above 0, so callers may use the content and
    // divide by its length without checking again.
    const ClipInstance* found = nullptr;
    for (const ClipInstance& inst : doc.instances) {
        if (trackOfVoice(doc, inst.voiceId) != trackId) continue;
        const DocContent* c = doc.content(inst.contentId);
        if (!c || c->length <= 0) continue;
        if (tick >= inst.start && tick < inst.start + doc.spanOf(inst)) found = &inst;
    }
    return found;
}

// Matches the exact tick only: a symbol one tick away is not found, and of two on the same tick
// the first in the list is returned.
Handle chordIn(const Document& doc, const DocContent& content, i64 contentTick) {
    for (Handle h : content.chords) {
        EntityRecord r;
        if (chordRecord(doc, h, &r) && r.chord.tick == contentTick) return h;
    }
    return kNullHandle;
}


// Chord symbols the track's clips sound, each pass counted, so the track a
// person hears the most chords on seeds the chords track.
u64 heardChords(const Document& doc, u32 trackId) {
    u64 count = 0;
    for (const ClipInstance& inst : doc.instances) {
        if (trackOfVoice(doc, inst.voiceId) != trackId) continue;
        const DocContent* c = doc.content(inst.contentId);
        if (!c || c->length <= 0) continue;
        i64 span = doc.spanOf(inst);
        // Rounds up, so a pass that is cut short counts as a whole one: a span of 10 over a length
        // of 4 gives (10 + 3) / 4 = 3 passes.
        u64 passes = span <= 0 ? 0 : u64((span + c->length - 1) / c->length);
        count += passes * c->chords.count;
    }
    return count;
}

// Pairs a source content with its copy, so that clips sharing one content on the source track
// share one copy on the chords track too.
struct CopiedContent {
    u32 from;
    u32 to;
};

// Rebuilds the source track's clips on the chords voice with new contents that hold nothing but
// chord symbols. Clips without symbols are passed over, and so is one that would overlap a clip
// already on the voice, so among overlapping source clips the earliest in table order is the one
// copied.
void copyChordClips(Editor& editor, u32 sourceTrack, u32 chordsVoice, u32 chordsTrack) {
    Document& doc = *editor.document;
    // Ids, not indices: the instances written below must not be visited.
    Array<u32> ids;
    ids.init(doc.alloc);
    for (const ClipInstance& inst : doc.instances) ids.push(inst.id);
    Array<CopiedContent> made;
    made.init(doc.alloc);
    for (u32 id : ids) {
        const ClipInstance* found = doc.instance(id);
        if (!found || trackOfVoice(doc, found->voiceId) != sourceTrack) continue;
        // Taken by value, because the fields are still needed after rows have been written to the
        // tables.
        const ClipInstance source = *found;
        const DocContent* content = doc.content(source.contentId);
        if (!content || content->length <= 0 || content->chords.count == 0) continue;
        i64 start = source.start;
        i64 end = start + doc.spanOf(source);
        bool overlaps = false;
        for (const ClipInstance& other : doc.instances) {
            if (other.voiceId != chordsVoice) continue;
            // Both ranges leave out their end, so a clip that starts exactly where another ends
            // does not overlap it.
            if (start < other.start + doc.spanOf(other) && end > other.start) overlaps = true;
        }
        if (overlaps) continue;

        u32 target = 0;
        for (const CopiedContent& m : made)
            if (m.from == source.contentId) target = m.to;
        if (target == 0) {
            if (made.count >= kMaxCopiedContents) continue;
            ClipContent row{};
            row.id = doc.newId();
            row.trackId = chordsTrack;
            row.length = content->length;
            std::memcpy(row.name, content->name, sizeof row.name);
            editor.history.writeRow(&doc, kTableContents, row.id, &row);
            target = row.id;
            made.push(CopiedContent{source.contentId, target});
            // Looked up again instead of reusing `content`, since a row has been added to the
            // contents table since that pointer was taken.
            const DocContent* from = doc.content(source.contentId);
            // Handles first: writing entities may move the content's list.
            Array<Handle> chords;
            chords.init(doc.alloc);
            for (Handle h : from->chords) chords.push(h);
            for (Handle h : chords) {
                EntityRecord src;
                // A symbol with an empty name has nothing to carry over, so it is dropped.
                if (!chordRecord(doc, h, &src) || src.chord.name[0] == 0) continue;
                EntityRecord r = emptyRecord();
                r.mask = kMaskChord | kMaskChordClip;
                r.chord = src.chord;
                r.chordClip.contentId = target;
                if (!doc.isRecordValid(r)) {
                    // The diagram may not suit the chords track; the name alone still counts.
                    r.chord.diagram = 0;
                    r.chord.baseFret = 0;
                    std::memset(r.chord.frets, 0, sizeof r.chord.frets);
                    if (!doc.isRecordValid(r)) continue;
                }
                editor.history.write(&doc, doc.reserveEntityId(), &r);
            }
            chords.release();
        }
        ClipInstance inst{};
        inst.id = doc.newId();
        inst.voiceId = chordsVoice;
        inst.contentId = target;
        inst.start = source.start;
        inst.span = source.span;
        editor.history.writeRow(&doc, kTableInstances, inst.id, &inst);
    }
    made.release();
    ids.release();
}

// The first bar (from 1) of parsed cells with a name nothing can read, and in
// `slot` which name; 0 when all read. The model takes any text as a name, so
// without this a typo would become a chord the band and the tools skip.
u32 unreadableBar(const ChartCell* cells, u32 bars, u32* slot) {
    for (u32 i = 0; i < bars; ++i)
        for (u32 k = 0; k < cells[i].slots; ++k)
            if (cells[i].names[k][0] && !parseChordName(cells[i].names[k], nullptr, nullptr, nullptr)) {
                *slot = k;
                return i + 1;
            }
    return 0;
}

}  // namespace

// A song has at most one chords track, so a second is refused before the history step begins. The
// track gets its voice in the same step, because clips attach to a voice and chordsClipAt can make
// none without it.
EditResult addChordsTrack(Editor& editor, const char* name, u32* outTrack) {
    if (outTrack) *outTrack = 0;
    Document& doc = *editor.document;
    if (doc.chordsTrackIndex() >= 0) return kEditBadArgument;
    editor.history.begin(gAddChordsTrackLabel);
    Track track = doc.makeChordsTrack(name && name[0] ? name : "Chords");
    editor.history.writeRow(&doc, kTableTracks, track.id, &track);
    Voice voice{doc.newId(), track.id};
    editor.history.writeRow(&doc, kTableVoices, voice.id, &voice);
    if (outTrack) *outTrack = track.id;
    editor.history.commit();
    return kEditDone;
}

// Returns the existing track untouched, or makes one and fills it from the track with the most
// heard chords. `made` is written only when a track was created; the caller sets its starting
// value.
EditResult ensureChordsTrack(Editor& editor, u32* outTrack, bool* made) {
    if (outTrack) *outTrack = 0;
    Document& doc = *editor.document;
    u32 existing = chordsTrackId(doc);
    if (existing) {
        if (outTrack) *outTrack = existing;
        return kEditDone;
    }
    editor.history.begin(gAddChordsTrackLabel);
    // The source is picked before the new track is written. Only a strictly higher count replaces
    // the best, so a tie goes to the earlier track, and a song with no chord symbols leaves 0 and
    // gets an empty chords track.
    u32 source = 0;
    u64 best = 0;
    for (const Track& t : doc.tracks) {
        if (t.kind == kKindChords) continue;
        u64 n = heardChords(doc, t.id);
        if (n > best) {
            best = n;
            source = t.id;
        }
    }
    u32 track = 0;
    EditResult result = addChordsTrack(editor, "Chords", &track);
    if (result != kEditDone) {
        editor.history.commit();
        return result;
    }
    if (source) copyChordClips(editor, source, firstVoiceOf(doc, track), track);
    if (outTrack) *outTrack = track;
    if (made) *made = true;
    editor.history.commit();
    return kEditDone;
}

// Collects the song's chords, makes the track and writes those chords into it. Does nothing when
// the song has no chords or when the chords track already supplies some. In the first case no
// track is made, so setSongChord still calls ensureChordsTrack afterwards.
EditResult seedChordsFromSong(Editor& editor) {
    Document& doc = *editor.document;
    Array<u32> tracks;
    tracks.init(doc.alloc);
    for (u32 i = 0; i < doc.tracks.count; ++i) tracks.push(i);
    Array<SongChord> chords;
    chords.init(doc.alloc);
    songChords(doc, tracks.items, tracks.count, true, &chords);
    tracks.release();
    i32 chordsIndex = doc.chordsTrackIndex();
    bool provided = false;
    for (const SongChord& c : chords)
        if (chordsIndex >= 0 && c.track == chordsIndex) provided = true;
    if (chords.count == 0 || provided) {
        chords.release();
        return kEditDone;
    }
    editor.history.begin(gAddChordsTrackLabel);
    EditResult result = ensureChordsTrack(editor, nullptr, nullptr);
    // ensureChordsTrack may already have copied clips with symbols, so only ticks still without
    // one are written. setSongChord calls this function in turn, but only while no chords track
    // exists, and by now there is one, so the recursion ends.
    for (u32 i = 0; i < chords.count && result == kEditDone; ++i) {
        if (!isNull(songChordAt(doc, chords[i].tick))) continue;
        result = setSongChord(editor, chords[i].tick, chords[i].name, nullptr);
    }
    editor.history.commit();
    chords.release();
    return result;
}

Handle songChordAt(const Document& doc, i64 tick) {
    if (tick < 0) return kNullHandle;
    u32 track = chordsTrackId(doc);
    if (!track) return kNullHandle;
    const ClipInstance* inst = placementAt(doc, track, tick);
    if (!inst) return kNullHandle;
    const DocContent* c = doc.content(inst->contentId);
    // Folds the song tick into the repeating content: with a clip at 960 and a length of 3840,
    // tick 5760 gives (5760 - 960) % 3840 = 960.
    return chordIn(doc, *c, (tick - inst->start) % c->length);
}

// Writes, renames or, with a null or empty name, deletes the symbol at a tick. Deleting where
// there is none succeeds and creates no track or clip. The content may repeat or be shared, so a
// change can show at other song ticks as well.
EditResult setSongChord(Editor& editor, i64 tick, const char* name, Handle* out) {
    if (out) *out = kNullHandle;
    if (tick < 0) return kEditBadArgument;
    Document& doc = *editor.document;
    if (!name || !name[0]) {
        Handle h = songChordAt(doc, tick);
        return isNull(h) ? kEditDone : deleteChord(editor, h);
    }
    editor.history.begin(gWriteChordLabel);
    if (doc.chordsTrackIndex() < 0) {
        EditResult seeded = seedChordsFromSong(editor);
        if (seeded != kEditDone) {
            editor.history.commit();
            return seeded;
        }
    }
    u32 track = 0;
    EditResult result = ensureChordsTrack(editor, &track, nullptr);
    u32 contentId = 0;
    i64 contentTick = 0;
    if (result == kEditDone && !chordsClipAt(editor, track, tick, true, &contentId, &contentTick))
        result = kEditBadArgument;
    if (result == kEditDone) {
        Handle h = chordIn(doc, *doc.content(contentId), contentTick);
        EntityRecord r;
        if (chordRecord(doc, h, &r)) {
            Chord chord = r.chord;
            // Compares the name in the cut form it is stored in. A long name that cuts to the text
            // already there then counts as unchanged and keeps its diagram.
            char wanted[24];
            copyCutText(wanted, sizeof wanted, name, kChordNameBytes);
            if (std::strcmp(chord.name, wanted) != 0) {
                // A diagram belongs to the old chord; the nudges still place the symbol.
                setChordName(chord, name);
                chord.diagram = 0;
                chord.baseFret = 0;
                std::memset(chord.frets, 0, sizeof chord.frets);
            }
            result = setChord(editor, h, chord);
            if (result == kEditDone && out) *out = h;
        } else {
            result = addChord(editor, contentId, contentTick, name, out);
        }
    }
    editor.history.commit();
    return result;
}

// Finds the content and content tick under a song tick, or with `create` makes a clip there. An
// existing clip is used whatever `create` says. On false both outputs are 0.
bool chordsClipAt(Editor& editor, u32 trackId, i64 tick, bool create, u32* outContent, i64* outTick) {
    if (outContent) *outContent = 0;
    if (outTick) *outTick = 0;
    if (tick < 0) return false;
    Document& doc = *editor.document;
    if (const ClipInstance* inst = placementAt(doc, trackId, tick)) {
        const DocContent* c = doc.content(inst->contentId);
        if (outContent) *outContent = c->id;
        if (outTick) *outTick = (tick - inst->start) % c->length;
        return true;
    }
    u32 voice = firstVoiceOf(doc, trackId);
    if (!voice || !create) return false;

    const MeterMap& meter = doc.meter;
    u32 bar = meter.barAt(tick);
    i64 songEnd = meter.barRoundUp(doc.contentEnd());
    i64 start;
    i64 end;
    if (doc.markers.count > 0) {
        // A section runs from its marker's bar to the next marker.
        start = 0;
        // -1 marks that no later marker has been found. The loop stops at the first marker after
        // the tick, so it relies on the markers being in tick order.
        end = -1;
        for (const Marker& m : doc.markers) {
            if (m.tick <= tick) {
                start = meter.barStart(meter.barAt(m.tick));
            } else {
                end = m.tick;
                break;
            }
        }
        if (end < 0) {
            i64 fourBars = meter.barStart(bar + 4);
            end = songEnd > fourBars ? songEnd : fourBars;
        }
    } else {
        start = meter.barStart(bar);
        end = meter.barStart(bar + 4);
    }
    // Keeps a new clip from running past both the song's end and the end of the chart being
    // written. In an empty song a two-bar chart at bar 0 would otherwise get a four-bar clip; here
    // it ends after bar 2. A tick already at or past the limit is not cut, as nothing would be
    // left to hold it.
    i64 limit = songEnd > editor.writingUntil ? songEnd : editor.writingUntil;
    if (tick < limit && end > limit) end = limit;
    // Narrows the new clip to the free gap around the tick. For a section 0 to 7680 and tick 4000,
    // neighbours at 0 to 1920 and 5760 to 7680 leave 1920 to 5760.
    for (const ClipInstance& inst : doc.instances) {
        if (inst.voiceId != voice) continue;
        i64 s = inst.start;
        i64 e = s + doc.spanOf(inst);
        if (e <= tick && e > start) start = e;
        if (s > tick && s < end) end = s;
    }
    if (end <= tick) return false;
    u32 instanceId = 0;
    if (addClip(editor, voice, start, end - start, &instanceId) != kEditDone) return false;
    const ClipInstance* made = doc.instance(instanceId);
    if (outContent) *outContent = made->contentId;
    if (outTick) *outTick = tick - made->start;
    return true;
}

// Deletes symbols that sound in [from, to), `to` left out. Handles are gathered first and deleted
// afterwards, so that no content's list changes while it is being walked.
EditResult clearSongChords(Editor& editor, i64 from, i64 to) {
    Document& doc = *editor.document;
    u32 track = chordsTrackId(doc);
    if (from >= to || !track) return kEditDone;
    Array<Handle> doomed;
    doomed.init(doc.alloc);
    for (const ClipInstance& inst : doc.instances) {
        if (trackOfVoice(doc, inst.voiceId) != track) continue;
        const DocContent* c = doc.content(inst.contentId);
        if (!c || c->length <= 0) continue;
        i64 span = doc.spanOf(inst);
        for (Handle h : c->chords) {
            EntityRecord r;
            if (!chordRecord(doc, h, &r)) continue;
            // The first pass at or after `from`, found directly: a span may hold
            // millions of passes.
            i64 offset = r.chord.tick;
            i64 first = inst.start + offset;
            if (first < from) {
                // Rounds up to the number of whole passes to skip. With first = 480, length 1920
                // and from = 4000, k = (3520 + 1919) / 1920 = 2, and the symbol next sounds at
                // 4320.
                i64 k = (from - first + c->length - 1) / c->length;
                offset += k * c->length;
            }
            if (offset >= span || inst.start + offset >= to) continue;
            // Clips linked to one content yield the same handle again, and each symbol is to be
            // deleted once.
            bool known = false;
            for (Handle d : doomed)
                if (d == h) known = true;
            if (!known && doomed.count < kMaxClearedChords) doomed.push(h);
        }
    }
    if (doomed.count > 0) {
        editor.history.begin(gClearChordsLabel);
        for (Handle h : doomed)
            if (doc.entities.isAlive(h)) deleteChord(editor, h);
        editor.history.commit();
    }
    doomed.release();
    return kEditDone;
}

// Returns the number of bars in the text, which may exceed `capacity`: further bars are counted
// but not stored, so callers must clamp before reading cells. "| C . G | % |" gives two bars, the
// first with three slots of which the second is empty, the second marked as a repeat.
u32 parseChordChart(const char* text, ChartCell* cells, u32 capacity) {
    if (!text) return 0;
    const char* p = text;
    while (isWhiteSpace(*p)) ++p;
    if (*p == '|') ++p;
    if (*p == 0) return 0;
    u32 bars = 0;
    for (;;) {
        ChartCell cell;
        // Zeroing gives each slot an empty name, which is how a "." or "/" slot takes up its share
        // of the bar without writing a chord.
        std::memset(&cell, 0, sizeof cell);
        bool anyToken = false;
        while (*p && *p != '|') {
            if (isWhiteSpace(*p)) {
                ++p;
                continue;
            }
            const char* token = p;
            while (*p && *p != '|' && !isWhiteSpace(*p)) ++p;
            u32 length = u32(p - token);
            anyToken = true;
            // A lone "-" takes no slot but still counts as a token, so the bar exists and stays
            // without chords.
            if (length == 1 && token[0] == '-') continue;
            if (length == 1 && token[0] == '%') {
                cell.repeat = 1;
                continue;
            }
            // Names after the eighth slot are passed over, and the bar is divided among the first
            // eight.
            if (cell.slots >= 8) continue;
            u32 slot = cell.slots++;
            if (length == 1 && (token[0] == '.' || token[0] == '/')) continue;
            u32 n = u32(utf8Cut(token, length, kChordNameBytes));
            std::memcpy(cell.names[slot], token, n);
        }
        bool closed = *p == '|';
        if (closed) ++p;
        bool more = false;
        for (const char* q = p; *q && !more; ++q)
            if (!isWhiteSpace(*q)) more = true;
        // An empty bar counts only between bar lines with more text behind it: "C || G" is three
        // bars, while the closing line in "C |" adds none.
        if (anyToken || (closed && more)) {
            if (bars < capacity) cells[bars] = cell;
            ++bars;
        }
        if (!closed || !more) break;
    }
    return bars;
}

// Returns the first unreadable bar, counted from 1, or 0 when all names read. Empty or null text
// also gives 0. `message` may be null, and is emptied first when it is not.
u32 checkChordChart(const char* text, char* message, u32 size) {
    if (message && size) message[0] = 0;
    Allocator* alloc = defaultAllocator();
    ChartCell* cells = allocItems<ChartCell>(alloc, kMaxChartBars);
    u32 parsed = parseChordChart(text, cells, kMaxChartBars);
    u32 slot = 0;
    u32 bar = unreadableBar(cells, parsed < kMaxChartBars ? parsed : kMaxChartBars, &slot);
    if (bar && message && size)
        std::snprintf(message, size, "Bar %u: \"%s\" is not a chord symbol.", bar, cells[bar - 1].names[slot]);
    // Freed only after the message is built, since that reads the name out of the cells.
    freeBytes(alloc, cells, sizeof(ChartCell) * kMaxChartBars);
    return bar;
}

// Replaces the chords of as many bars as the chart has, from `firstBar` on. An empty chart or an
// unreadable name is refused before the history step begins, so nothing changes. Bars past
// kMaxChartBars are left off, and `outBars` tells how many were written, staying 0 on failure.
EditResult writeChordChart(Editor& editor, u32 firstBar, const char* text, u32* outBars) {
    if (outBars) *outBars = 0;
    Document& doc = *editor.document;
    ChartCell* cells = allocItems<ChartCell>(doc.alloc, kMaxChartBars);
    u32 parsed = parseChordChart(text, cells, kMaxChartBars);
    if (parsed == 0) {
        freeBytes(doc.alloc, cells, sizeof(ChartCell) * kMaxChartBars);
        return kEditBadArgument;
    }
    u32 bars = parsed < kMaxChartBars ? parsed : kMaxChartBars;
    u32 slot = 0;
    if (unreadableBar(cells, bars, &slot) != 0) {
        freeBytes(doc.alloc, cells, sizeof(ChartCell) * kMaxChartBars);
        return kEditBadArgument;
    }
    const MeterMap& meter = doc.meter;
    editor.history.begin(gWriteChordsLabel);
    // Tells chordsClipAt where the chart ends while clips are being made. It has to go back to 0
    // after the loop, or later single chords would still be measured against this chart.
    editor.writingUntil = meter.barStart(firstBar + bars);
    EditResult result = kEditDone;
    u32 source = 0;
    for (u32 i = 0; i < bars && result == kEditDone; ++i) {
        // A run of repeats keeps pointing at the last bar that is not one: for "C | % | %" the
        // source stays 0. A repeat in the first bar has nothing before it and stands for itself.
        if (!cells[i].repeat || i == 0) source = i;
        const ChartCell& cell = cells[source];
        i64 start = meter.barStart(firstBar + i);
        i64 length = meter.barLength(firstBar + i);
        // Old symbols go first, since the new ones may fall on other ticks and would leave them
        // standing in between.
        clearSongChords(editor, start, start + length);
        for (u32 k = 0; k < cell.slots && result == kEditDone; ++k) {
            if (!cell.names[k][0]) continue;
            // Multiplying before dividing keeps the slots evenly placed: in a bar of 3840 ticks
            // with 7 slots, slot 3 lands at 11520 / 7 = 1645, where dividing first would give
            // 1644.
            result = setSongChord(editor, start + (i64(k) * length) / cell.slots, cell.names[k], nullptr);
        }
    }
    editor.writingUntil = 0;
    editor.history.commit();
    freeBytes(doc.alloc, cells, sizeof(ChartCell) * kMaxChartBars);
    if (result == kEditDone && outBars) *outBars = bars;
    return result;
}

}  // namespace vx
