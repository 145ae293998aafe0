// The bar-level helpers of the write ops: where a clip plays, whether a bar
// may be written, which Smart parts play in a stretch and cutting them out,
// and the lines of the pedal and lyrics ops turned into bar notation.
#include <cstdio>
#include <cstring>

#include "core/agent/text/AgentText.h"
#include "core/agent/ops/WriteOps.h"
#include "core/base/Text.h"
#include "core/edit/ClipOps.h"
#include "core/edit/Editor.h"
#include "core/model/Document.h"
#include "core/smart/SmartOps.h"
#include "core/smart/SmartPart.h"

namespace vx {

namespace {

// The most Smart parts one cut looks at.
constexpr u32 kMaxCutParts = 64;

// The instance's span; a missing content gives a span only when the instance
// names one itself, so that a broken clip is still found and reported.
i64 spanWithContent(const Document& doc, const ClipInstance& inst, const DocContent** content) {
    *content = doc.content(inst.contentId);
    // An instance's own span wins over the content's length. A span longer than the content means
    // that the content repeats, which is what editableAt looks for.
    if (inst.span > 0) return inst.span;
    return *content ? (*content)->length : 0;
}

// The pointer leads into the document's own table, so it holds only until the parts are next
// edited; the cut below copies the part at once.
const SmartPart* smartPart(const Document& doc, u32 id) {
    for (const SmartPart& p : doc.smartParts)
        if (p.id == id) return &p;
    return nullptr;
}

u32 trackIndexOf(const Document& doc, u32 trackId) {
    for (u32 i = 0; i < doc.tracks.count; ++i)
        if (doc.tracks[i].id == trackId) return i;
    return kNoTrack;
}

}  // namespace

// The span is half open: a clip from 0 to 3840 holds tick 3839, and 3840 belongs to whatever
// follows. Where clips of a voice overlap, the first in the document's order is given. Null means
// that no clip lies there.
const ClipInstance* placementAt(const Document& doc, u32 voiceId, i64 tick) {
    for (const ClipInstance& inst : doc.instances) {
        if (inst.voiceId != voiceId) continue;
        const DocContent* content = nullptr;
        i64 span = spanWithContent(doc, inst, &content);
        if (tick >= inst.start && tick < inst.start + span) return &inst;
    }
    return nullptr;
}

// True where a write at the bar's start would change that bar alone. No instance at all is fine,
// since a clip can still be placed there. A broken clip, a linked copy or a repeat is refused, and
// the message names the op to send first.
bool editableAt(const Document& doc, u32 voiceId, u32 bar, const char* barsText, const ClipInstance* instance,
                char* error, u32 size) {
    if (!instance) return true;
    int shown = int(shownBar(doc, bar));
    const DocContent* content = doc.content(instance->contentId);
    if (!content || content->length <= 0) {
        if (error && size) std::snprintf(error, size, "bar %d: its clip is broken", shown);
        return false;
    }
    // How far the bar starts into the clip. With a content of 3840 ticks in a span of 7680, a bar
    // starting at 3840 is already in the second pass, which sounds the same notes as the first.
    i64 into = doc.meter.barStart(bar) - instance->start;
    bool firstPass = into < content->length;
    if (firstPass && linkedInstanceCount(doc, instance->id) <= 1) return true;
    // The advice quotes the op's own bars, kept to what a JSON string holds safely.
    char bars[24];
    u32 n = 0;
    for (const char* p = barsText ? barsText : ""; *p && n < sizeof bars - 1; ++p)
        if (*p != '"' && *p != '\\') bars[n++] = *p;
    bars[n] = 0;
    const Voice* voice = nullptr;
    for (const Voice& v : doc.voices)
        if (v.id == voiceId) voice = &v;
    u32 label = voice ? trackLabel(doc, trackIndexOf(doc, voice->trackId)) : 0;
    if (error && size) {
        if (firstPass) {
            std::snprintf(error, size,
                          "bar %d is in a linked copy of a clip (its other copies would change too). Send this edit "
                          "again with {\"op\":\"make_unique\",\"track\":\"t%u\",\"bars\":\"%s\"} as the op before "
                          "this write, and only bars %s become their own",
                          shown, label, bars, bars);
        } else {
            std::snprintf(error, size,
                          "bar %d plays a repeat of the clip at bar %d (its other passes would change too). Send this "
                          "edit again with {\"op\":\"make_unique\",\"track\":\"t%u\",\"bars\":\"%s\"} as the op "
                          "before this write, and only bars %s become their own",
                          shown, int(shownBar(doc, doc.meter.barAt(instance->start))), label, bars, bars);
        }
    }
    return false;
}

// Lists the track's Smart parts that sound between `from` and `to`, and sets `start` and `end`
// around what they play there. Parts beyond the list's capacity are not counted but still widen
// that stretch. When none plays, start is `to` and end is `from`, so check the count before using
// them.
u32 smartPartsIn(const Document& doc, const Array<SongChord>& chords, u32 trackId, i64 from, i64 to,
                 u32 ids[kMaxSmartPartsListed], i64* start, i64* end) {
    *start = to;
    *end = from;
    u32 count = 0;
    SmartRange ranges[kSmartRangeCapacity];
    for (const SmartPart& part : doc.smartParts) {
        if (part.track != trackId) continue;
        u32 n = smartRanges(doc, part, chords, ranges, kSmartRangeCapacity);
        bool plays = false;
        for (u32 i = 0; i < n; ++i) {
            i64 a = ranges[i].start > from ? ranges[i].start : from;
            i64 b = ranges[i].end < to ? ranges[i].end : to;
            // A range that only touches the stretch has an empty overlap and doesn't count as
            // playing.
            if (a >= b) continue;
            plays = true;
            if (a < *start) *start = a;
            if (b > *end) *end = b;
        }
        if (plays && count < kMaxSmartPartsListed) ids[count++] = part.id;
    }
    return count;
}

// Takes the Smart parts of one track out of a stretch, leaving those that span the whole song. The
// ids are gathered before the first edit, because the edits change the table being walked. It
// stops at the first edit that fails and doesn't undo the earlier ones itself.
bool agentCutSmartClips(Editor& editor, u32 trackId, i64 fromTick, i64 toTick) {
    const Document& doc = *editor.document;
    u32 ids[kMaxCutParts];
    u32 n = 0;
    for (const SmartPart& p : doc.smartParts) {
        if (n == kMaxCutParts) break;
        if (p.track != trackId || (p.flags & kSmartWholeSong)) continue;
        if (p.start < toTick && fromTick < p.end) ids[n++] = p.id;
    }
    for (u32 i = 0; i < n; ++i) {
        const SmartPart* found = smartPart(doc, ids[i]);
        if (!found) continue;
        SmartPart part = *found;  // the table moves under the edits below
        // Four cases for a cut from 4 to 8: a part from 0 to 16 becomes 0 to 4 and a new one 8 to
        // 16, one from 2 to 6 ends at 4, one from 6 to 10 starts at 8, and one from 5 to 7 is
        // removed.
        if (part.start < fromTick && part.end > toTick) {
            i64 oldEnd = part.end;
            SmartPart left = part;
            left.end = fromTick;
            // The left piece is shortened before the right one is added, so the two never cover
            // the same ticks.
            if (setSmartPart(editor, left) != kEditDone) return false;
            u32 added = 0;
            if (addSmartClip(editor, trackId, toTick, oldEnd, part.style, &added) != kEditDone || !added)
                return false;
            // The right-hand piece plays on with every setting of the part it came from.
            SmartPart right = part;
            // The copy still carries the old part's id; without the new one this write would
            // overwrite the left piece.
            right.id = added;
            right.start = toTick;
            right.end = oldEnd;
            if (setSmartPart(editor, right) != kEditDone) return false;
        } else if (part.start < fromTick) {
            part.end = fromTick;
            if (setSmartPart(editor, part) != kEditDone) return false;
        } else if (part.end > toTick) {
            part.start = toTick;
            if (setSmartPart(editor, part) != kEditDone) return false;
        } else if (removeSmartPart(editor, part.id) != kEditDone) {
            return false;
        }
    }
    return true;
}

// Puts the kind of line before its first bar line, so the bar reader can take it. With voice 2 and
// verse 3, "13 | Get- up |" becomes "13 v2 lyrics3 | Get- up |". Only the leading number is kept
// from what stands before the bar line, and a line with no bar line passes unchanged.
void kindLines(const char* text, bool pedal, u32 voice, u32 verse, Array<char>& out) {
    const char* p = text ? text : "";
    while (*p) {
        const char* end = std::strchr(p, '\n');
        u64 length = end ? u64(end - p) : std::strlen(p);
        // The search is bounded by the line's length, so a bar line further down the text isn't
        // taken for this line's.
        const char* bar = static_cast<const char*>(std::memchr(p, '|', length));
        bool plain = !bar;
        if (bar) {
            // A line that already says what it is stays as written.
            const char* word = pedal ? "pedal" : "lyrics";
            u64 w = std::strlen(word);
            // The word must end before the bar line, so the same word among the sung syllables
            // doesn't count as a label.
            for (const char* q = p; q + w <= bar && !plain; ++q)
                if (std::memcmp(q, word, w) == 0) plain = true;
        }
        if (plain) {
            textAddBytes(out, p, length);
        } else {
            const char* q = p;
            while (q < bar && (*q == ' ' || *q == '\t')) ++q;
            while (q < bar && *q >= '0' && *q <= '9') ++q;
            textAddBytes(out, p, u64(q - p));
            if (!pedal && voice > 1) textAddf(out, " v%u", voice);
            if (pedal) {
                textAdd(out, " pedal ");
            } else if (verse <= 1) {
                textAdd(out, " lyrics ");
            } else {
                textAddf(out, " lyrics%u ", verse);
            }
            textAddBytes(out, bar, length - u64(bar - p));
        }
        textAdd(out, "\n");
        p += length;
        // The pointer now stands on a newline or on the text's end; only a newline is stepped
        // over, so the loop can see the end.
        if (*p == '\n') ++p;
    }
}

}  // namespace vx
