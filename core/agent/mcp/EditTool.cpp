// The edit tool: every change the assistant makes goes through a proposal on a
// clone; this file decides whether a call makes a new proposal, joins this
// turn's, becomes one of up to three versions, or goes in at once.
#include <cstdio>
#include <cstring>

#include "core/agent/mcp/AgentTools.h"
#include "core/agent/ops/OpEngine.h"
#include "core/agent/proposals/Ledger.h"
#include "core/base/Arena.h"
#include "core/base/Text.h"
#include "core/io/Json.h"
#include "core/model/Document.h"

namespace vx {

namespace {

// Both limits are inclusive and are checked together in smallEnough; a deletion counts against
// both.
constexpr u32 kMaxSmallChanges = 16;
constexpr u32 kMaxSmallDeletions = 4;

// Appends the reason to whatever the answer already holds, so callers clear the answer first. The
// returned outcome names no proposal.
AgentToolOutcome fail(AgentSong& song, const char* text) {
    textAdd(song.answer, text);
    AgentToolOutcome out{};
    out.error = 1;
    return out;
}

// Only the id handed out last can be taken back: with nextProposal at 8, giving back 7 sets it to
// 7 again, while giving back 5 changes nothing. This keeps an id from being issued twice.
void giveBack(AgentSong& song, u32 id) {
    if (song.nextProposal == id + 1) song.nextProposal = id;
}

// Accepts null, because an edit chained within one turn may never have built a separate proposal.
// The id is read before the proposal is freed.
void dropNew(AgentSong& song, Proposal* p, bool giveIdBack) {
    if (!p) return;
    if (giveIdBack) giveBack(song, p->id);
    agentFreeProposal(song, p);
}

void setAnswer(AgentSong& song, const Array<char>& text) {
    song.answer.clear();
    song.answer.append(text.items, text.count);
}

// Meaningful only when the proposal has note changes; the callers test noteChanges first.
void noteBars(AgentSong& song, const Proposal& p) {
    textAddf(song.answer, " in bars %d-%d", i32(shownBar(*song.document, u32(p.firstBar))),
             i32(shownBar(*song.document, u32(p.lastBar))));
}

// `%s %c "%s"` for each version, "," between.
void listVersions(AgentSong& song, Proposal* p, Array<char>& out) {
    // Three slots match the most versions a set may hold, the limit versionPath enforces before
    // adding one.
    Proposal* alts[3];
    u32 n = agentAlternatives(song, p, alts, 3);
    for (u32 i = 0; i < n; ++i) {
        textAddf(out, "%s %c \"", i ? "," : "", agentAlternativeLetter(*alts[i]));
        textAddUtf8(out, alts[i]->label);
        textAdd(out, "\"");
    }
}

// The end of a waiting proposal's line where the AI app decides alone.
void waitingLine(AgentSong& song, const Proposal& p) {
    if (p.set) {
        textAdd(song.answer, "; waiting, this version shown: the reads see it, save writes the song without the "
                             "set; show_alternative switches, accept_proposal takes one version into the song, "
                             "reject_proposal drops the set\n");
    } else {
        textAdd(song.answer, "; waiting: the reads see it, save writes the song without it; accept_proposal takes "
                             "it into the song, reject_proposal drops it\n");
    }
}

// Always returns a proposal, even when the build failed, so the caller can read its report. The
// caller owns it until agentAddProposal, and must otherwise pass it to dropNew. The id is used up
// here whatever the result.
Proposal* buildNew(AgentSong& song, const char* title, const char* ops, bool* built) {
    Proposal* p = agentNewProposal(song);
    u32 id = song.nextProposal++;
    *built = buildProposal(p, id, title, *song.document, song.aliases, ops, answerSpare(song));
    // The turn stamp is what later calls compare with song.turn to decide whether their ops belong
    // with this proposal.
    p->turn = song.turn;
    return p;
}

// Leaves `keep` as the one live proposal from agentLiveFrom on, or, with keepSet, `keep` and the
// other members of its set. Proposals already settled are not touched.
void rejectOthers(AgentSong& song, const Proposal& keep, bool keepSet) {
    for (u32 i = agentLiveFrom(song); i < song.proposals.count; ++i) {
        Proposal* q = song.proposals[i];
        if (q == &keep || q->state != kProposalLive) continue;
        // A set of 0 means no set, so it must not match other proposals that have none either.
        if (keepSet && keep.set && q->set == keep.set) continue;
        q->state = kProposalRejected;
        settleProposal(q);
    }
}

// Handles an edit that carries a version label. If the label names a live version of this turn's
// set, the ops are chained onto that version; otherwise a new version is built from the song and
// joins the set, turns this turn's plain proposal into the first version, or starts a set of its
// own.
AgentToolOutcome versionPath(AgentSong& song, const char* title, const char* ops, const char* label) {
    Document& doc = *song.document;
    AgentToolOutcome out{};
    Proposal* newest = agentNewestLive(song);
    u32 joinSet = 0;
    // A turn of 0 never counts as the same turn, so edits made outside a turn don't join each
    // other's sets.
    if (newest && song.turn && newest->turn == song.turn && newest->set) {
        Proposal* alts[3];
        u32 n = agentAlternatives(song, newest, alts, 3);
        Proposal* found = nullptr;
        // Only live versions can take more ops; the first one whose letter or label matches wins.
        for (u32 i = 0; i < n && !found; ++i)
            if (alts[i]->state == kProposalLive && namesVersion(*alts[i], label)) found = alts[i];
        if (found) {
            // The version is brought up to the song's present state before more ops go on top of
            // it.
            if (proposalMoved(*found, doc)) rebaseProposal(found, doc, song.aliases);
            song.answer.clear();
            Array<char> lines;
            lines.init(doc.alloc);
            u32 earlier = 0;
            // `gained` counts how many of this call's ops took effect; 0 means each was refused,
            // and the call then ends as an error. `lines` receives the report for these ops and
            // goes into the answer either way.
            u32 gained = chainProposal(found, ops, title, doc, song.aliases, &earlier, &lines);
            if (gained) {
                // The changed version becomes the shown one, so that what is described below is
                // also what is on view.
                agentShowAlternative(song, found->id);
                textAddf(song.answer, "added to version %c \"", agentAlternativeLetter(*found));
                textAddUtf8(song.answer, found->label);
                textAddf(song.answer, "\" (proposal %u), after its %u earlier ops:\n", found->id, earlier);
                song.answer.append(lines.items, lines.count);
                textAddf(song.answer, "proposal %u: %u note changes", found->id, found->noteChanges);
                if (found->noteChanges) noteBars(song, *found);
                versionsSaid(song, *found, song.answer);
                if (song.alone) {
                    waitingLine(song, *found);
                } else {
                    textAdd(song.answer, "; shown to the person\n");
                }
                song.seenRevision = doc.revision;
                agentTouched(song);
                out.proposal = found->id;
            } else {
                song.answer.append(lines.items, lines.count);
                textAddf(song.answer, "nothing changed: every op was refused on top of version %c \"",
                         agentAlternativeLetter(*found));
                textAddUtf8(song.answer, found->label);
                textAddf(song.answer, "\" (proposal %u)\n", found->id);
                out.error = 1;
            }
            lines.release();
            return out;
        }
        // Reached only when the label matched no live version. The set is full, so the answer
        // lists the labels that can still be used instead of building a fourth.
        if (n >= 3) {
            textAdd(song.answer, "three versions at most: this turn has");
            listVersions(song, newest, song.answer);
            textAdd(song.answer, "; give one of their labels to change it\n");
            out.error = 1;
            return out;
        }
        joinSet = newest->set;
    } else if (newest && proposalMoved(*newest, doc)) {
        rebaseProposal(newest, doc, song.aliases);
    }

    bool built = false;
    Proposal* p = buildNew(song, title, ops, &built);
    setAnswer(song, p->reportText);
    // A version without a single applied op would equal the song, so none is kept. Its id is given
    // back and the next proposal gets the same number.
    if (!built || p->report.applied == 0) {
        textAdd(song.answer, "nothing changed: every op was refused (no version made)\n");
        dropNew(song, p, true);
        out.error = 1;
        return out;
    }
    if (joinSet) {
        // The new index is one past the highest in use: with versions 0 and 1 the next is 2. Stale
        // versions count too, so their index isn't handed out again.
        u8 highest = 0;
        for (Proposal* q : song.proposals)
            if (q->set == joinSet && (q->state == kProposalLive || q->state == kProposalStale) &&
                q->versionIndex > highest)
                highest = q->versionIndex;
        p->set = joinSet;
        p->versionIndex = u8(highest + 1);
    } else if (newest && song.turn && newest->turn == song.turn && newest->state == kProposalLive) {
        // This turn's plain proposal becomes the first version once a second one arrives. If it is
        // proposal 7 and the new one is 8, both get set 7, with 7 at index 0 and 8 at index 1.
        newest->set = newest->id;
        newest->versionIndex = 0;
        newest->waits = song.alone;
        // It was made without a label, so its title, trimmed and cut like any label, stands in for
        // one.
        versionLabel(newest->title, newest->label);
        p->set = newest->id;
        p->versionIndex = 1;
    } else {
        // A set is named after the id of its first member, which also makes it nonzero for any
        // nonzero id.
        p->set = p->id;
        p->versionIndex = 0;
    }
    versionLabel(label, p->label);
    p->waits = song.alone;
    // Must follow the assignment of p->set: the siblings are spared only because their set equals
    // this one's, and would be rejected if it were still unset.
    rejectOthers(song, *p, true);
    agentAddProposal(song, p);
    // The newest version is the one shown, which the answer's closing words rely on.
    song.shown = p->id;
    song.seenRevision = doc.revision;
    agentTouched(song);
    textAddf(song.answer, "proposal %u: %u note changes", p->id, p->noteChanges);
    if (p->noteChanges) noteBars(song, *p);
    const char* words = proposalWords(*p);
    if (*words) {
        textAdd(song.answer, "; ");
        textAdd(song.answer, words);
    }
    versionsSaid(song, *p, song.answer);
    if (song.alone) {
        waitingLine(song, *p);
    } else {
        textAdd(song.answer, "; shown to the person, who switches between the versions and accepts one. The reads "
                             "now see this version (show_alternative for another)\n");
    }
    out.proposal = p->id;
    return out;
}

// The saved state of a proposal of another turn, put back when chaining onto
// it is not used.
struct Kept {
    // `ops` is kept as text because the restore replays it through refillProposal; `text` is the
    // report that went with it.
    Array<char> ops, text;
    char title[kProposalTitleBytes];
    u32 applied, refused;
};

// Puts this call's ops on top of `target` (this turn's proposal, or another
// turn's that the new ops could not stand without). True when that answered
// the call (`out` filled): the ops were taken into `target`, or, in this
// turn, refused on top of it. False when the new proposal stands alone after
// all; `target` then keeps exactly what it had.
bool chainOnto(AgentSong& song, Proposal* target, Proposal* fresh, const char* title, const char* ops, bool thisTurn,
               u32 ownApplied, bool wait, AgentToolOutcome& out) {
    // `fresh` may be null, and is freed here whenever true is returned. On false it still belongs
    // to the caller.
    Document& doc = *song.document;
    Kept kept{};
    kept.ops.init(doc.alloc);
    kept.text.init(doc.alloc);
    // No copy is needed within a turn: there a single op gained is enough to keep the chained
    // result, so nothing is ever rolled back.
    if (!thisTurn) {
        kept.ops.append(target->ops.items, target->ops.count);
        // Terminated because refillProposal is given only the pointer, with no length.
        textCStr(kept.ops);
        kept.text.append(target->reportText.items, target->reportText.count);
        std::memcpy(kept.title, target->title, sizeof kept.title);
        kept.applied = target->report.applied;
        kept.refused = target->report.refused;
    }
    Array<char> lines;
    lines.init(doc.alloc);
    u32 earlier = 0;
    u32 gained = chainProposal(target, ops, title, doc, song.aliases, &earlier, &lines);
    // Within a turn any gain is enough. For another turn's proposal the ops must do better on top
    // of it than alone: if 3 of 5 applied alone, 4 on top means they depend on it and are chained,
    // while 3 on top means they don't, and the new proposal stands by itself.
    bool used = thisTurn ? gained > 0 : gained > ownApplied;
    if (used) {
        dropNew(song, fresh, true);
        song.seenRevision = doc.revision;
        agentTouched(song);
        song.answer.clear();
        out.proposal = target->id;
        if (song.alone) {
            // Where the AI app decides alone the call layer says what went
            // into the song; only a waiting proposal is described here.
            if (wait) target->waits = 1;
            textAddf(song.answer, "added to proposal %u, after its %u earlier ops:\n", target->id, earlier);
            song.answer.append(lines.items, lines.count);
            if (target->waits) {
                textAddf(song.answer, "proposal %u: ", target->id);
                appliedWords(song, *target, song.answer);
                versionsSaid(song, *target, song.answer);
                waitingLine(song, *target);
            }
            kept.ops.release();
            kept.text.release();
            lines.release();
            return true;
        }
        textAddf(song.answer, "added to proposal %u, after its %u earlier ops (one proposal for the person):\n",
                 target->id, earlier);
        song.answer.append(lines.items, lines.count);
        // Without note changes there is no bar range to print, so only the other changes are
        // counted.
        if (target->noteChanges == 0) {
            textAddf(song.answer, "proposal %u: %u other changes", target->id, target->otherChanges);
        } else {
            textAddf(song.answer, "proposal %u: %u note changes in bars %d-%d, %u other changes", target->id,
                     target->noteChanges, i32(shownBar(doc, u32(target->firstBar))),
                     i32(shownBar(doc, u32(target->lastBar))), target->otherChanges);
        }
        versionsSaid(song, *target, song.answer);
        textAdd(song.answer, "; shown to the person\n");
        out.proposal = target->id;
    } else if (!thisTurn && gained > 0) {
        // More applied on top, but not more than on their own: the earlier
        // proposal keeps exactly what it had.
        refillProposal(target, kept.ops.items, doc, song.aliases);
        target->report.applied = kept.applied;
        target->report.refused = kept.refused;
        target->reportText.clear();
        target->reportText.append(kept.text.items, kept.text.count);
        textCStr(target->reportText);
        std::memcpy(target->title, kept.title, sizeof kept.title);
    }
    kept.ops.release();
    kept.text.release();
    if (used) {
        lines.release();
        return true;
    }
    if (thisTurn) {
        // `fresh` exists here only if the call asked to apply directly; its refusal report gives
        // way to the one from the chained attempt.
        dropNew(song, fresh, true);
        song.answer.clear();
        song.answer.append(lines.items, lines.count);
        textAddf(song.answer,
                 "nothing changed: every op was refused on top of proposal %u (this turn's edits are one proposal: "
                 "its ops, then these)\n",
                 target->id);
        lines.release();
        // Returns true together with an error: the call has been answered, and plainPath must not
        // go on to standAlone with the proposal just freed.
        out.error = 1;
        return true;
    }
    lines.release();
    return false;
}

// The new proposal stands alone: refused whole, taken into the song by the
// call layer, waiting for the AI app's decision, applied directly when small
// enough, or shown to the person.
AgentToolOutcome standAlone(AgentSong& song, Proposal* fresh, bool built, bool apply, bool wait) {
    // Takes ownership of `fresh`: it is either freed here or added to the song's list. The report
    // on each op goes first in the answer and the summary line is appended to it.
    Document& doc = *song.document;
    AgentToolOutcome out{};
    setAnswer(song, fresh->reportText);
    if (!built || fresh->report.applied == 0) {
        textAdd(song.answer, "nothing changed: every op was refused\n");
        // The id is not given back on this path, so the number stays used.
        dropNew(song, fresh, false);
        out.error = 1;
        return out;
    }
    // From here the song holds the proposal, and the steps below refer to it by id.
    agentAddProposal(song, fresh);
    song.seenRevision = doc.revision;
    agentTouched(song);
    u32 id = fresh->id;
    out.proposal = id;
    // Returns before the other proposals are rejected and before any summary is written; only the
    // report and the id go back to the caller.
    if (song.alone && !wait) {
        // The call layer takes it into the song and says so in one line.
        return out;
    }
    if (song.alone) {
        fresh->waits = 1;
        rejectOthers(song, *fresh, false);
        textAddf(song.answer, "proposal %u: ", id);
        appliedWords(song, *fresh, song.answer);
        waitingLine(song, *fresh);
        return out;
    }
    // Asked before agentAcceptAs below, while the song does not yet contain the proposal.
    bool setsLoop = proposalSetsLoop(*fresh, doc);
    if (apply) {
        if (smallEnough(*fresh)) {
            // When this fails or the proposal is too big, the reason is added to the answer and
            // control falls through to the ordinary proposal below, so the edit isn't lost.
            if (agentAcceptAs(song, id, -1, -1, kAcceptApplied)) {
                const char* words = proposalWords(*fresh);
                if (fresh->noteChanges || *words) {
                    textAddf(song.answer, "applied: %u note changes%s%s; the person can undo it\n", fresh->noteChanges,
                             *words ? "; " : "", words);
                } else if (fresh->otherChanges) {
                    textAddf(song.answer, "applied (%u settings: above); the person can undo it\n",
                             fresh->otherChanges);
                } else if (setsLoop) {
                    textAdd(song.answer, "applied: the song's loop set; the person can undo it\n");
                } else {
                    textAdd(song.answer, "applied: nothing changed\n");
                }
                out.applied = 1;
                // Zero because nothing is left to decide: the change is already in the song.
                out.proposal = 0;
                return out;
            }
            textAdd(song.answer, "couldn't apply it here (the song's rules refused it): kept as a proposal\n");
        } else {
            textAdd(song.answer, "too big to apply directly (AGENT.md's rules): made a proposal instead\n");
        }
    }
    // Done only once the proposal is certain to remain one; a direct apply returns earlier and
    // doesn't reject the others here.
    rejectOthers(song, *fresh, false);
    const char* words = proposalWords(*fresh);
    // The most specific summary that fits is used: notes with their bars, then the proposal's own
    // words, then the loop alone, and last a count of settings.
    if (fresh->noteChanges) {
        textAddf(song.answer, "proposal %u: %u note changes in bars %d-%d%s%s; shown to the person\n", id,
                 fresh->noteChanges, i32(shownBar(doc, u32(fresh->firstBar))), i32(shownBar(doc, u32(fresh->lastBar))),
                 *words ? "; " : "", words);
    } else if (*words) {
        textAddf(song.answer, "proposal %u: %s; shown to the person\n", id, words);
    } else if (!fresh->otherChanges && setsLoop) {
        textAddf(song.answer, "proposal %u: the song's loop set; shown to the person\n", id);
    } else {
        textAddf(song.answer, "proposal %u: %u settings (above); shown to the person\n", id, fresh->otherChanges);
    }
    out.proposal = id;
    return out;
}

// `wait`: mode "propose" was asked for where the AI app decides alone, so the
// proposal waits for its decision instead of going into the song.
AgentToolOutcome plainPath(AgentSong& song, const char* title, const char* ops, bool apply, bool wait) {
    // Handles an edit without a version label by choosing between chaining onto an existing
    // proposal and standing alone.
    Document& doc = *song.document;
    AgentToolOutcome out{};
    // Where the newest proposal belongs to a set, the ops go to the version on show, which need
    // not be the newest.
    Proposal* target = agentShownOfSet(song, agentNewestLive(song));
    if (target && target->state != kProposalLive) target = nullptr;
    // A target that can't be rebased onto the changed song is given up, and the edit is treated as
    // if there were none.
    if (target && proposalMoved(*target, doc) && !rebaseProposal(target, doc, song.aliases)) target = nullptr;
    bool thisTurn = target && song.turn && target->turn == song.turn;

    Proposal* fresh = nullptr;
    bool built = false;
    bool chain = false;
    u32 ownApplied = 0;
    // A proposing call in the same turn always chains, so nothing is built separately and `fresh`
    // stays null.
    if (thisTurn && !apply) {
        chain = true;
    } else {
        fresh = buildNew(song, title, ops, &built);
        bool allApplied = built && fresh->report.refused == 0 && fresh->report.applied > 0;
        // The empty branches leave the new proposal standing alone: there is nothing to chain to,
        // or a direct apply fits whole and is small, or the ops meant for another turn's proposal
        // all work without it. In the remaining cases they are tried on top of the target.
        if (!target) {
        } else if (apply && allApplied && smallEnough(*fresh)) {
        } else if (!thisTurn && built && fresh->report.refused == 0) {
        } else {
            chain = true;
            // The score chainOnto has to beat for another turn's proposal; after a failed build it
            // is 0, so one op gained is enough.
            ownApplied = built ? fresh->report.applied : 0;
        }
    }

    // chainOnto returns false only for another turn's target, and in that case `fresh` was built
    // above, so standAlone never receives null.
    if (chain && chainOnto(song, target, fresh, title, ops, thisTurn, ownApplied, wait, out)) return out;
    return standAlone(song, fresh, built, apply, wait);
}

}  // namespace

// Checks the arguments, copies the ops into text of its own and picks the path by label. Refusals
// before that point leave the song's proposals as they were.
AgentToolOutcome editTool(AgentSong& song, JsonValue* input) {
    song.answer.clear();
    const char* mode = input ? input->str("mode", "propose") : "propose";
    // Where agentAsksFirst holds, a request to apply is quietly treated as a proposal.
    bool apply = std::strcmp(mode, "apply") == 0 && !agentAsksFirst(song);
    JsonValue* opsValue = input ? input->get("ops") : nullptr;
    if (!opsValue || (opsValue->kind != kJsonArray && opsValue->kind != kJsonString))
        return fail(song, "\"ops\": an array of ops, [{\"op\": \xE2\x80\xA6}, \xE2\x80\xA6]");
    // Holds the parsed tree when the ops came as a string. Each return from here on has to destroy
    // it first.
    Arena arena;
    arena.init(song.document->alloc, 16384);
    if (opsValue->kind == kJsonString) {
        opsValue = jsonParse(opsValue->string, std::strlen(opsValue->string), &arena);
        if (!opsValue || opsValue->kind != kJsonArray) {
            arena.destroy();
            return fail(song, "\"ops\" is a string that isn't a JSON array: send the array itself, \"ops\": "
                              "[{\"op\": \xE2\x80\xA6}, \xE2\x80\xA6], not a string");
        }
    }
    u32 opCount = 0;
    // Counting stops one past the limit, which is enough to know there are too many without
    // walking a very long list.
    for (const JsonValue* op = opsValue->child; op && opCount <= kMaxOpsPerCall; op = op->next) ++opCount;
    if (opCount > kMaxOpsPerCall) {
        arena.destroy();
        char why[160];
        std::snprintf(why, sizeof why,
                      "more than %u ops in one edit: nothing was applied; send them in calls of at most %u",
                      kMaxOpsPerCall, kMaxOpsPerCall);
        return fail(song, why);
    }
    Array<char> ops;
    ops.init(song.document->alloc);
    // The ops as the app wrote them (the arguments text is still here): a
    // number printed again from its double could differ from the one sent,
    // and an op's refusal names the value as sent.
    if (opsValue->source && opsValue->sourceLength)
        textAddBytes(ops, opsValue->source, opsValue->sourceLength);
    else
        jsonValueText(ops, opsValue);
    textCStr(ops);
    // opsValue may point into the arena and must not be used after this; the ops live on in the
    // copy.
    arena.destroy();

    // `input` needs no null test here, since a null input has no ops and was refused above.
    const char* title = input->str("title", "Assistant\xE2\x80\x99s change");
    JsonValue* alternative = input->get("alternative");
    // An `alternative` that is absent or not a string falls back to the song's pending label.
    const char* given = alternative && alternative->kind == kJsonString ? alternative->string : song.pendingLabel;
    char label[kVersionLabelBytes];
    versionLabel(given, label);
    answerNoteTitle(song, title);
    // Only a "propose" asked for makes a proposal wait where the AI app
    // decides alone; the default goes into the song as before.
    JsonValue* modeValue = input->get("mode");
    bool wait = song.alone && modeValue && modeValue->kind == kJsonString && std::strcmp(modeValue->string, "propose") == 0;
    // The trimmed label decides, so one made only of spaces takes the plain path. `apply` isn't
    // passed to versionPath: a version is always left as a proposal.
    AgentToolOutcome out = label[0] ? versionPath(song, title, ops.items, label)
                                    : plainPath(song, title, ops.items, apply, wait);
    ops.release();
    return out;
}

// Appends a summary without id or line end, so callers can put their own words around it. The loop
// is mentioned only when there are no other changes to count.
void appliedWords(AgentSong& song, Proposal& p, Array<char>& out) {
    const char* words = proposalWords(p);
    if (p.noteChanges) {
        textAddf(out, "%u note changes in bars %d-%d", p.noteChanges, i32(shownBar(*song.document, u32(p.firstBar))),
                 i32(shownBar(*song.document, u32(p.lastBar))));
        if (p.otherChanges) textAddf(out, ", %u other changes", p.otherChanges);
    } else if (!p.otherChanges && proposalSetsLoop(p, *song.document)) {
        textAdd(out, "the song's loop set");
    } else {
        textAddf(out, "%u changes", p.otherChanges);
    }
    if (*words) {
        textAdd(out, "; ");
        textAdd(out, words);
    }
}

// Decides whether an edit may skip the proposal step. Structural edits never may; otherwise the
// changes in the diff are counted against the two limits.
bool smallEnough(const Proposal& p) {
    if (p.report.structural) return false;
    u32 changes = 0, deletions = 0;
    for (const DiffChange& c : p.diff.changes) {
        // Row changes are never counted. The kinds listed here are passed over, and any other row
        // change makes the edit too big at once, however few changes there are.
        if (c.subject == kSubjectRow) {
            if (c.table == kTableSmartParts) continue;
            if (c.table == kTablePatchNodes && c.what == kChangeChanged) continue;
            // A tempo change is a setting of the song, as the tool's own
            // description counts it: not structure.
            if (c.table == kTableTempo) continue;
            return false;
        }
        ++changes;
        // Twelve moved notes and four deleted ones make 16 changes with 4 deletions, which still
        // passes; a fifth deletion fails even if the total is small.
        if (c.what == kChangeAdded) ++deletions;  // the song has it, the clone not
    }
    return changes <= kMaxSmallChanges && deletions <= kMaxSmallDeletions;
}

// Trims spaces at both ends and cuts the text to the buffer. Null or blank text gives an empty
// label, which callers read as no label.
void versionLabel(const char* text, char out[kVersionLabelBytes]) {
    // Filling the whole buffer supplies the terminator, as the copy below writes at most
    // kVersionLabelBytes - 1 bytes.
    std::memset(out, 0, kVersionLabelBytes);
    if (!text) return;
    while (*text == ' ') ++text;
    u64 length = std::strlen(text);
    // The limit is in bytes, so a cut can fall inside a UTF-8 character. If it lands between the
    // two bytes of "é", text[n] is a continuation byte, n steps back by one and the whole
    // character is left out. Trailing spaces are trimmed after the cut, because the cut can expose
    // new ones.
    u32 n = length < kVersionLabelBytes - 1 ? u32(length) : kVersionLabelBytes - 1;
    while (n > 0 && n < length && (u8(text[n]) & 0xC0) == 0x80) --n;
    while (n > 0 && text[n - 1] == ' ') --n;
    std::memcpy(out, text, n);
}

bool namesVersion(const Proposal& p, const char* text) {
    char label[kVersionLabelBytes];
    // The given text is trimmed and cut just as stored labels are, so a label too long to store
    // still matches its shortened form.
    versionLabel(text, label);
    if (!label[0]) return false;
    // A single byte is taken as a version letter and is never compared with the labels. 'b' (98)
    // becomes 'B' (66) first, so either case works.
    if (!label[1]) {
        char letter = agentAlternativeLetter(p);
        char c = label[0];
        if (c >= 'a' && c <= 'z') c = char(c - 32);
        return letter && c == letter;
    }
    // Case is ignored for ASCII letters only; other bytes must be equal. Both strings have to end
    // at the same place, so the beginning of a label doesn't match it.
    for (u32 i = 0;; ++i) {
        char a = label[i], b = p.label[i];
        if (a >= 'A' && a <= 'Z') a = char(a + 32);
        if (b >= 'A' && b <= 'Z') b = char(b + 32);
        if (a != b) return false;
        if (!a) return true;
    }
}

void versionsSaid(AgentSong& song, Proposal& p, Array<char>& out) {
    // Callers may pass any proposal; one outside a set adds nothing to the answer.
    if (!p.set) return;
    textAddf(out, " (version %c \"", agentAlternativeLetter(p));
    textAddUtf8(out, p.label);
    textAdd(out, "\"; this turn's versions:");
    listVersions(song, &p, out);
    textAdd(out, ")");
}

// Switches the shown version by letter or label. It changes no ops, only which version the reads
// see.
void showAlternativeTool(AgentSong& song, const char* text, AgentToolOutcome& outcome) {
    Proposal* shown = agentShownProposal(song);
    if (!shown || !shown->set) {
        textAdd(song.answer, "no versions to show: edit with alternative makes them (a label for each)\n");
        outcome.error = 1;
        return;
    }
    Proposal* alts[3];
    u32 n = agentAlternatives(song, shown, alts, 3);
    for (u32 i = 0; i < n; ++i) {
        // Versions are tried in the order agentAlternatives gives them, and the first match ends
        // the search.
        if (!namesVersion(*alts[i], text)) continue;
        Proposal* p = alts[i];
        agentShowAlternative(song, p->id);
        textAddf(song.answer, "showing version %c \"", agentAlternativeLetter(*p));
        textAddUtf8(song.answer, p->label);
        textAddf(song.answer, "\" (proposal %u): %u note changes", p->id, p->noteChanges);
        if (p->noteChanges) noteBars(song, *p);
        textAdd(song.answer, "; the reads see it now\n");
        return;
    }
    textAdd(song.answer, "no version \"");
    // A null text matches no version and is printed as an empty name, followed by the labels that
    // would work.
    textAddUtf8(song.answer, text ? text : "");
    textAdd(song.answer, "\": this turn's are");
    listVersions(song, shown, song.answer);
    textAdd(song.answer, "\n");
    outcome.error = 1;
}

}  // namespace vx
