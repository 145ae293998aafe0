// The counts and words that say what a proposal changes. Directions are the
// proposal's: its diff runs from the clone to the song, so a change the diff
// calls removed is one the proposal adds.
#include <cstdio>
#include <cstring>

#include "core/agent/text/AgentText.h"
#include "core/agent/proposals/Proposal.h"
#include "core/base/Arena.h"
#include "core/base/Text.h"
#include "core/edit/ChordTimeline.h"
#include "core/io/Json.h"
#include "core/model/Processors.h"
#include "core/smart/SmartPart.h"

namespace vx {

namespace {

// A null `picked` takes every change; otherwise it is read in parallel with the diff's change list
// and needs one flag for each entry.
bool isPicked(const u8* picked, u32 j) { return !picked || picked[j]; }

// A phrase of the words, "; " before all but the first.
void phrase(Proposal* p) {
    // The separator depends on what the words already hold, so they must be cleared before a new
    // summary begins.
    if (p->words.count) textAdd(p->words, "; ");
}

// Looks in `a` first, so the order of the songs decides whose name wins when both have the track;
// `b` covers a track that exists only there.
const char* trackName(const Document& a, const Document& b, u32 trackId) {
    const Track* t = a.track(trackId);
    if (!t) t = b.track(trackId);
    return t ? t->name : "?";
}

// Sorts the picked changes into notes and the rest. A note that was only altered raises
// noteChanges alone, so one added, one deleted and one altered note give 3, 1 and 1. Rows and
// automation points go to otherChanges and do not widen the bar range.
void countChanges(Proposal* p, const u8* picked) {
    p->noteChanges = p->notesAdded = p->notesDeleted = p->otherChanges = 0;
    p->firstBar = p->lastBar = -1;
    for (u32 j = 0; j < p->diff.changes.count; ++j) {
        if (!isPicked(picked, j)) continue;
        const DiffChange& c = p->diff.changes[j];
        bool point = false;
        if (c.subject != kSubjectRow) {
            // A negative index means there is no record on that side, as for an entity that only
            // one song has, so whichever record exists is used to tell the kind of entity.
            const EntityRecord* r = c.beforeRecord >= 0 ? &p->diff.beforeRecords[u32(c.beforeRecord)]
                                    : c.afterRecord >= 0 ? &p->diff.afterRecords[u32(c.afterRecord)]
                                                         : nullptr;
            point = r && (r->mask & (1u << kBitAutomationPoint));
        }
        if (c.subject == kSubjectRow || point) {
            ++p->otherChanges;
            continue;
        }
        if (c.restored) continue;  // stored again elsewhere by a clip split or join: it sounds the same
        ++p->noteChanges;
        if (c.what == kChangeAdded) ++p->notesDeleted;   // the song has it, the clone not
        if (c.what == kChangeRemoved) ++p->notesAdded;   // the clone has it, the song not
        i32 bar = i32(c.bar);
        // -1 stands for no bar yet, so the first note change sets both ends. Changes in bars 7, 3
        // and 5 end as 3 and 7.
        if (p->firstBar < 0 || bar < p->firstBar) p->firstBar = bar;
        if (bar > p->lastBar) p->lastBar = bar;
    }
}

bool hasSmart(const Document& doc) { return doc.smartParts.count > 0; }

// Marks, track by track, the bars where Smart parts play in the song and in the clone, and turns
// each run of bars where just one side plays into a row. If the song plays in bars 0-3 and the
// clone in bars 2-5, bars 0-1 become a removed row and 4-5 an added one. Bars where both play give
// no row, even when their styles differ.
void smartChanges(Proposal* p, const Document& song, u32 firstBar, u32 lastBar) {
    p->smartChangeCount = 0;
    if (!p->hasClone || (!hasSmart(song) && !hasSmart(p->clone))) return;
    u32 songBars = songBarCount(song), cloneBars = songBarCount(p->clone);
    // The longer of the two songs sets the length, so bars that only one of them has are compared
    // too; the shorter one simply plays nothing there.
    u32 bars = songBars > cloneBars ? songBars : cloneBars;
    if (bars == 0) return;
    // A lastBar beyond the end, such as the largest u32, is cut to the final bar. The check for
    // zero bars has to come first, or bars - 1 would wrap.
    u32 last = lastBar < bars - 1 ? lastBar : bars - 1;
    if (last < firstBar) return;
    Allocator* alloc = song.alloc;
    Array<SongChord> songChords, cloneChords;
    songChords.init(alloc);
    cloneChords.init(alloc);
    smartChords(song, &songChords);
    smartChords(p->clone, &cloneChords);
    Array<u8> a, b;
    a.init(alloc);
    b.init(alloc);
    // Both buffers get their full length once and are reused for each track, which works because
    // smartBarsOf clears its output before marking it.
    a.pushZeroed(bars);
    b.pushZeroed(bars);
    for (const Track& track : song.tracks) {
        bool any = false;
        // Tracks without a Smart part on either side are left out before the costlier range work.
        for (const SmartPart& part : song.smartParts) any = any || part.track == track.id;
        for (const SmartPart& part : p->clone.smartParts) any = any || part.track == track.id;
        if (!any) continue;
        smartBarsOf(song, songChords, track.id, bars, a.items);
        smartBarsOf(p->clone, cloneChords, track.id, bars, b.items);
        for (u32 bar = firstBar; bar <= last;) {
            bool songPlays = a[bar] != 0, clonePlays = b[bar] != 0;
            if (songPlays == clonePlays) {
                ++bar;
                continue;
            }
            // Extends the run while both sides keep their state. A change of style inside it does
            // not split it, so the row carries the style of its first bar.
            u32 end = bar;
            while (end + 1 <= last && (a[end + 1] != 0) == songPlays && (b[end + 1] != 0) == clonePlays) ++end;
            // Once the array is full, later runs are dropped while the scan goes on.
            if (p->smartChangeCount < kSmartChangeCapacity) {
                SmartChange& row = p->smartChanges[p->smartChangeCount++];
                row = SmartChange{};
                u8 style = songPlays ? a[bar] : b[bar];
                row.track = track.id;
                // In the bar buffers 255 means that a part without a style plays, because 0 there
                // means silence; the row uses 0 for no style and tells the direction by `removed`.
                row.style = style == 255 ? 0 : style;
                row.removed = songPlays ? 1 : 0;
                row.firstBar = i32(bar);
                row.lastBar = i32(end);
            }
            // The run stopped either at the last bar or at a bar in another state, so the scan
            // resumes right after it.
            bar = end + 1;
        }
    }
    a.release();
    b.release();
    songChords.release();
    cloneChords.release();
}

// The arrangement ops describe themselves better than the diff can.
bool arrangementWords(Proposal* p) {
    // The names are searched with their quotes, so a longer name that merely contains one of them
    // does not match. Without a match the words stay untouched and summarise describes the diff
    // instead.
    const char* ops = textCStr(p->ops);
    static const char* const kNames[] = {"\"repeat_section\"", "\"copy_section\"", "\"move_section\"",
                                         "\"swap_sections\"", "\"set_form\""};
    bool found = false;
    for (const char* name : kNames) found = found || std::strstr(ops, name);
    if (!found) return false;
    const char* text = textCStr(p->reportText);
    // Only report lines with this marker give words; the two escaped bytes are a middle dot in
    // UTF-8. Whatever follows the marker describes the op's result.
    static const char kOk[] = "): ok \xC2\xB7 ";
    for (const char* line = text; line && *line;) {
        const char* end = std::strchr(line, '\n');
        if (!end) end = line + std::strlen(line);
        const char* at = std::strstr(line, kOk);
        // strstr searches on through the following lines, so a hit past `end` belongs to a later
        // op and must not be credited to this one.
        if (at && at < end) {
            const char* from = at + std::strlen(kOk);
            // A result can be a JSON object, whose "changes" strings each become a phrase, or
            // plain text, which is taken whole. An object with changes "a" and "b" adds "a; b";
            // text that does not parse adds nothing.
            if (*from == '{') {
                Arena arena;
                arena.init(nullptr, 4096);
                JsonValue* tree = jsonParse(from, u64(end - from), &arena);
                JsonValue* changes = tree ? tree->get("changes") : nullptr;
                for (JsonValue* c = changes && changes->kind == kJsonArray ? changes->child : nullptr; c; c = c->next) {
                    if (c->kind != kJsonString) continue;
                    phrase(p);
                    textAddUtf8(p->words, c->string);
                }
                // The parsed strings live in the arena, so it may go only after they have been
                // copied into the words.
                arena.destroy();
            } else {
                phrase(p);
                textAddUtf8Bytes(p->words, from, u64(end - from));
            }
        }
        line = *end ? end + 1 : nullptr;
    }
    // True says that an arrangement op was found, not that a phrase was written.
    return true;
}

// Needs the rows smartChanges left. A removed row reads "replaces" when the diff also has an
// entity change on that track within its bars, and "silences" otherwise: for a row over bars 4-7,
// a note change in bar 5 is enough.
void smartWords(Proposal* p, const Document& song) {
    for (u32 i = 0; i < p->smartChangeCount; ++i) {
        const SmartChange& row = p->smartChanges[i];
        const char* style = row.style ? smartStyleName(row.style) : "";
        if (!style) style = "";
        const char* name = trackName(song, p->clone, row.track);
        phrase(p);
        bool replaces = false;
        if (row.removed) {
            for (u32 j = 0; j < p->diff.changes.count && !replaces; ++j) {
                const DiffChange& c = p->diff.changes[j];
                replaces = c.subject != kSubjectRow && c.track == row.track && i32(c.bar) >= row.firstBar &&
                           i32(c.bar) <= row.lastBar;
            }
            // With no style name its space goes too, giving "the Smart part" without a double gap.
            textAddf(p->words, "%s the Smart %s%spart on ", replaces ? "replaces" : "silences", style,
                     *style ? " " : "");
        } else {
            textAddf(p->words, "adds a Smart %s%spart on ", style, *style ? " " : "");
        }
        textAddUtf8(p->words, name);
        // Rows hold bar indices, while the words show the numbers people see, so both ends pass
        // through shownBar.
        barsWords(p->words, i32(shownBar(song, u32(row.firstBar))), i32(shownBar(song, u32(row.lastBar))));
        if (replaces) textAdd(p->words, " with written notes");
    }
}

const char* deviceName(u8 type) {
    if (type == kProcessorMix) return "a parallel lane";
    const ProcessorInfo* info = processorInfo(type);
    return info ? info->label : "a device";
}

// Works in two passes: the first gathers the distinct owners of changed nodes and wires, the
// second writes one phrase per owner, so several changes to one sound are told together.
void soundWords(Proposal* p, const Document& song, const u8* picked) {
    u32 owners[16];
    u32 ownerCount = 0;
    const SongDiff& diff = p->diff;
    for (u32 j = 0; j < diff.changes.count; ++j) {
        const DiffChange& c = diff.changes[j];
        if (!isPicked(picked, j) || c.subject != kSubjectRow) continue;
        u32 owner = 0;
        bool found = false;
        if (c.table == kTablePatchNodes) {
            PatchNode node{};
            // The clone is asked first, which finds added and altered nodes; a node the proposal
            // deletes is found only in the song.
            found = p->clone.readRow(kTablePatchNodes, c.key, &node) || song.readRow(kTablePatchNodes, c.key, &node);
            owner = node.owner;
        } else if (c.table == kTablePatchWires) {
            PatchWire wire{};
            found = p->clone.readRow(kTablePatchWires, c.key, &wire) || song.readRow(kTablePatchWires, c.key, &wire);
            owner = wire.owner;
        }
        if (!found) continue;
        bool seen = false;
        for (u32 k = 0; k < ownerCount; ++k) seen = seen || owners[k] == owner;
        // Owners after the sixteenth get no phrase.
        if (!seen && ownerCount < 16) owners[ownerCount++] = owner;
    }
    for (u32 o = 0; o < ownerCount; ++o) {
        u32 owner = owners[o];
        Array<char> lists[3];  // adds, removes, changes
        for (Array<char>& l : lists) l.init(song.alloc);
        // Wire changes are only remembered here; they matter when no device ends up in the lists.
        bool moved = false;
        for (u32 j = 0; j < diff.changes.count; ++j) {
            const DiffChange& c = diff.changes[j];
            if (!isPicked(picked, j) || c.subject != kSubjectRow) continue;
            if (c.table == kTablePatchWires) {
                PatchWire wire{};
                if ((p->clone.readRow(kTablePatchWires, c.key, &wire) || song.readRow(kTablePatchWires, c.key, &wire)) &&
                    wire.owner == owner)
                    moved = true;
                continue;
            }
            if (c.table != kTablePatchNodes) continue;
            PatchNode node{};
            if (!(p->clone.readRow(kTablePatchNodes, c.key, &node) || song.readRow(kTablePatchNodes, c.key, &node)) ||
                node.owner != owner)
                continue;
            if (node.type == kProcessorOutput) continue;
            // The diff's direction is turned round: a row it calls removed is one the clone has
            // and the song lacks, so it goes under adds.
            u32 list = c.what == kChangeRemoved ? 0 : c.what == kChangeAdded ? 1 : 2;
            // A Source is mentioned only when it was altered; one that appears or disappears stays
            // unnamed, as Output nodes always do.
            const char* name = node.type == kProcessorSource ? (list == 2 ? "its Source" : nullptr) : deviceName(node.type);
            if (!name) continue;
            if (lists[list].count) textAdd(lists[list], ", ");
            textAdd(lists[list], name);
        }
        phrase(p);
        textAdd(p->words, "the sound of ");
        if (owner == 0) {
            textAdd(p->words, "the master");
        } else {
            textAddUtf8(p->words, trackName(p->clone, song, owner));
        }
        textAdd(p->words, ":");
        // `before` tells whether a list was already written, so the next one opens with a
        // semicolon, as in " adds X, Y; removes Z".
        bool before = false;
        if (lists[0].count) {
            textAdd(p->words, " adds ");
            textAddBytes(p->words, lists[0].items, lists[0].count);
            before = true;
        }
        if (lists[1].count) {
            textAdd(p->words, before ? "; removes " : " removes ");
            textAddBytes(p->words, lists[1].items, lists[1].count);
            before = true;
        }
        if (lists[2].count) {
            textAdd(p->words, before ? "; changes " : " changes ");
            textAddBytes(p->words, lists[2].items, lists[2].count);
            before = true;
        }
        // With no device named, a changed wire reads as moved devices; otherwise only unnamed
        // nodes changed, and the phrase stays general.
        if (!before) textAdd(p->words, moved ? " moves its devices" : " changes it");
        for (Array<char>& l : lists) l.release();
    }
}

// Tells whether a changed clip row uses this content, looking in the clone before the song.
// clipWords then leaves the content change out, since the clip's own phrase covers it.
bool clipPointsAt(const Proposal& p, const Document& song, u32 contentId) {
    for (const DiffChange& c : p.diff.changes) {
        if (c.subject != kSubjectRow || c.table != kTableInstances) continue;
        ClipInstance clip{};
        if ((p.clone.readRow(kTableInstances, c.key, &clip) || song.readRow(kTableInstances, c.key, &clip)) &&
            clip.contentId == contentId)
            return true;
    }
    return false;
}

void clipWords(Proposal* p, const Document& song, const u8* picked) {
    for (u32 j = 0; j < p->diff.changes.count; ++j) {
        const DiffChange& c = p->diff.changes[j];
        if (!isPicked(picked, j) || c.subject != kSubjectRow) continue;
        const char* verb = c.what == kChangeRemoved ? "adds" : c.what == kChangeAdded ? "removes" : "changes";
        if (c.table == kTableContents) {
            if (clipPointsAt(*p, song, c.key)) continue;
            const Track* t = p->clone.trackForContent(c.key);
            if (!t) t = song.trackForContent(c.key);
            phrase(p);
            textAddf(p->words, "%s a clip's content on ", verb);
            textAddUtf8(p->words, t ? t->name : "?");
        } else if (c.table == kTableInstances) {
            // A clip the proposal deletes exists only in the song; in the other cases the clone
            // has the placement to describe.
            const Document& where = c.what == kChangeAdded ? song : p->clone;
            char name[48];
            i32 first = 0, last = 0;
            phrase(p);
            // The separator is already written at this point, so a failed lookup still has to add
            // a phrase rather than just skip the change.
            if (!placementWords(where, c.key, name, &first, &last)) {
                textAdd(p->words, "changes a clip");
                continue;
            }
            if (c.what == kChangeRemoved) {
                textAdd(p->words, "places a clip on ");
            } else if (c.what == kChangeAdded) {
                textAdd(p->words, "removes the clip on ");
            } else {
                ClipInstance a{}, b{};
                song.readRow(kTableInstances, c.key, &a);
                p->clone.readRow(kTableInstances, c.key, &b);
                ClipInstance aFlagless = a, bFlagless = b;
                aFlagless.flags = bFlagless.flags = 0;
                // Comparing copies with their flags cleared shows whether the flags are the sole
                // difference. If so, bit 0 on the clone's side picks the verb; any other
                // difference counts as a move or resize.
                if (a.flags != b.flags && std::memcmp(&aFlagless, &bFlagless, sizeof a) == 0) {
                    textAdd(p->words, (b.flags & 1) ? "mutes " : "unmutes ");
                } else {
                    textAdd(p->words, "moves or resizes the clip on ");
                }
            }
            textAddUtf8(p->words, name);
            barsWords(p->words, first, last);
        }
    }
}

// Keeps otherWords away from tables the other word functions handle, or those changes would be
// told twice. A table listed here without wording of its own would drop out of the summary.
bool isDescribedElsewhere(u8 table) {
    return table == kTablePatchNodes || table == kTablePatchWires || table == kTableSmartParts ||
           table == kTableInstances || table == kTableContents;
}

void otherWords(Proposal* p, const Document& song, const u8* picked) {
    p->descriptions.clear();
    for (u32 j = 0; j < p->diff.changes.count; ++j) {
        const DiffChange& c = p->diff.changes[j];
        if (!isPicked(picked, j) || c.subject != kSubjectRow || isDescribedElsewhere(c.table)) continue;
        // Rows carry no records, so the change reads from the proposal's side
        // by swapping its direction and the two songs.
        DiffChange turned = c;
        if (c.what == kChangeAdded) turned.what = kChangeRemoved;
        else if (c.what == kChangeRemoved) turned.what = kChangeAdded;
        char title[96], detail[96];
        // The songs are passed in swapped order to match the turned direction; changing only one
        // of the two would describe the change backwards.
        describeChange(p->diff, turned, song, p->clone, title, sizeof title, detail, sizeof detail);
        if (p->descriptions.count) textAdd(p->descriptions, "; ");
        textAddUtf8(p->descriptions, title);
        textAdd(p->descriptions, ": ");
        textAddUtf8(p->descriptions, detail);
    }
    if (p->descriptions.count) {
        phrase(p);
        textAddBytes(p->words, p->descriptions.items, p->descriptions.count);
    }
}

}  // namespace

// The order matters: smartChanges must fill the rows before smartWords reads them, and the words
// are cleared before the first phrase.
void summarise(Proposal* p, const Document& song, const u8* picked, u32 firstBar, u32 lastBar) {
    countChanges(p, picked);
    smartChanges(p, song, firstBar, lastBar);
    p->words.clear();
    // The op report covers the whole proposal, so its wording is used only when nothing was picked
    // out; a partial choice is described from the diff.
    if (!picked && arrangementWords(p)) {
        textCStr(p->words);
        return;
    }
    smartWords(p, song);
    soundWords(p, song, picked);
    clipWords(p, song, picked);
    otherWords(p, song, picked);
    textCStr(p->words);
}

const char* proposalWords(Proposal& p) { return p.words.count ? textCStr(p.words) : ""; }

// `out` needs room for barCount bytes. Where two parts of the track cover the same bar, the later
// one in the list decides the style.
void smartBarsOf(const Document& doc, const Array<SongChord>& chords, u32 trackId, u32 barCount, u8* out) {
    std::memset(out, 0, barCount);
    SmartRange spans[kSmartRangeCapacity];
    for (const SmartPart& part : doc.smartParts) {
        if (part.track != trackId) continue;
        u32 n = smartRanges(doc, part, chords, spans, kSmartRangeCapacity);
        u8 style = part.style ? part.style : 255;
        for (u32 i = 0; i < n; ++i) {
            if (spans[i].end <= spans[i].start) continue;
            u32 from = doc.meter.barAt(spans[i].start);
            // Ranges exclude their end, so the last bar is the one holding end - 1. With bars of
            // 1920 ticks, a range from 0 to 3840 marks bars 0 and 1, not 2.
            u32 to = doc.meter.barAt(spans[i].end - 1);
            for (u32 bar = from; bar <= to && bar < barCount; ++bar) out[bar] = style;
        }
    }
}

void barsWords(Array<char>& out, i32 first, i32 last) {
    if (first < last) {
        textAddf(out, " in bars %d-%d", first, last);
    } else {
        textAddf(out, " in bar %d", first);
    }
}

// On false none of the outputs has been written, so the caller must not read them. A missing track
// alone is no failure.
bool placementWords(const Document& doc, u32 clipId, char trackName[48], i32* first, i32* last) {
    const ClipInstance* clip = doc.instance(clipId);
    if (!clip) return false;
    const Voice* voice = doc.voice(clip->voiceId);
    if (!voice) return false;
    const Track* track = doc.track(voice->trackId);
    std::snprintf(trackName, 48, "%s", track ? track->name : "?");
    // The last bar is taken from the final tick inside the clip, so a clip ending exactly on a bar
    // line does not count the next bar; an empty clip uses its start.
    i64 span = doc.spanOf(*clip);
    *first = i32(shownBar(doc, doc.meter.barAt(clip->start)));
    *last = i32(shownBar(doc, doc.meter.barAt(clip->start + (span > 0 ? span - 1 : 0))));
    return true;
}

}  // namespace vx
