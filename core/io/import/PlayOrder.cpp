#include "core/io/import/PlayOrder.h"

#include <cstring>

#include "core/io/import/ImportMemory.h"

namespace vx {

namespace {

struct BarState {
    u16 passes;      // passes made of the repeat that ends here
    u16 lastEnding;  // the highest ending of the group of endings it belongs to
    u8 jumped;       // its jump was taken
    u8 reserved[3];
};

i64 firstWithTarget(const Array<GpBar>& bars, u8 target) {
    for (u32 i = 0; i < bars.count; ++i)
        if (bars[i].targets & target) return i;
    return -1;
}

u16 highestEnding(u16 mask) {
    u16 n = 0;
    for (u16 b = 0; b < 16; ++b)
        if (mask & (1u << b)) n = u16(b + 1);
    return n;
}

// Groups of alternate endings: each bar learns the last ending of its group.
void markEndingGroups(const Array<GpBar>& bars, Array<BarState>& state) {
    const u32 n = bars.count;
    for (u32 i = 0; i < n;) {
        if (!bars[i].endings) {
            ++i;
            continue;
        }
        u32 end = i + 1;
        u16 mask = bars[i].endings;
        while (end < n && bars[end].endings && !bars[end].repeatStart) mask |= bars[end++].endings;
        for (u32 k = i; k < end; ++k) state[k].lastEnding = highestEnding(mask);
        i = end;
    }
}

// The walk through the score as it is played. Each step below looks at the
// bar just played and either moves the walk (true) or leaves it to go on.
struct PlayWalk {
    const Array<GpBar>& bars;
    Array<BarState>& state;
    // Segno, coda and fine targets are found once; -1 where absent.
    i64 segno, segnoSegno, coda, doubleCoda;
    u32 bar = 0;
    u32 pass = 1;       // the pass through the current repeat
    u32 returnBar = 0;  // where the current repeat starts again
    bool afterJump = false;
    bool arrived = false;  // the walk came to `bar` by a repeat or a jump
    u8 jumpEnd = 0;        // how the jump taken ends

    PlayWalk(const Array<GpBar>& b, Array<BarState>& s)
        : bars(b),
          state(s),
          segno(firstWithTarget(b, kTargetSegno)),
          segnoSegno(firstWithTarget(b, kTargetSegnoSegno)),
          coda(firstWithTarget(b, kTargetCoda)),
          doubleCoda(firstWithTarget(b, kTargetDoubleCoda)) {}

    void goTo(u32 target, bool byJumpOrRepeat) {
        bar = target;
        arrived = byJumpOrRepeat;
    }

    // An ending bar not meant for this pass (after a jump: for the last pass)
    // is skipped.
    bool skipsEnding(const GpBar& b) const {
        if (!b.endings) return false;
        u32 tested = afterJump ? state[bar].lastEnding : pass;
        return tested == 0 || !(b.endings & (1u << ((tested - 1) % 16)));
    }

    // Repeats are played again only before any jump.
    bool playsAgain(const GpBar& b) {
        if (!afterJump && b.repeatCount >= 2 && u32(state[bar].passes) + 1 < b.repeatCount) {
            ++state[bar].passes;
            ++pass;
            goTo(returnBar, true);
            return true;
        }
        if (b.repeatCount) {
            // Done: reached again before a jump, the repeat plays again.
            state[bar].passes = 0;
            returnBar = bar + 1;
            pass = 1;
        }
        return false;
    }

    // After a jump, a to-coda mark the jump's end names goes on to its coda.
    bool takesCoda(const GpBar& b) {
        if (!afterJump || !b.toCoda) return false;
        i64 target = -1;
        if ((b.toCoda & 1) && (jumpEnd == kJumpEndPlain || jumpEnd == kJumpEndAlCoda)) target = coda;
        if (target < 0 && (b.toCoda & 2) && (jumpEnd == kJumpEndPlain || jumpEnd == kJumpEndAlDoubleCoda))
            target = doubleCoda;
        if (target <= i64(bar)) return false;
        goTo(u32(target), false);
        jumpEnd = kJumpEndAlFine;
        pass = 1;
        returnBar = bar;
        return true;
    }

    // A D.C. or D.S. not yet taken goes back to its start or sign; a D.S.
    // whose sign is missing goes to the first sign of either kind.
    bool takesJump(const GpBar& b) {
        if (!b.jump || state[bar].jumped) return false;
        i64 target = -1;
        if (b.jump == kJumpDaCapo) target = 0;
        if (b.jump == kJumpDalSegno) target = segno;
        if (b.jump == kJumpDalSegnoSegno) target = segnoSegno;
        if (b.jump != kJumpDaCapo && target < 0) {
            i64 either = segno < 0 ? segnoSegno : segnoSegno < 0 ? segno : (segno < segnoSegno ? segno : segnoSegno);
            target = either;
        }
        if (target < 0 || target > i64(bar)) return false;
        state[bar].jumped = 1;
        jumpEnd = b.jumpEnd;
        goTo(u32(target), true);
        afterJump = true;
        pass = 1;
        returnBar = bar;
        return true;
    }

    // After a jump that ends at the fine, its bar ends the piece.
    bool endsAtFine(const GpBar& b) const {
        return afterJump && (b.targets & kTargetFine) && (jumpEnd == kJumpEndPlain || jumpEnd == kJumpEndAlFine);
    }
};

}  // namespace

bool playOrder(const Array<GpBar>& bars, Array<u32>* order) {
    const u32 n = bars.count;
    if (n == 0) return true;
    Array<BarState> state;
    state.init(order->alloc);
    if (!tryZeroed(state, n)) return false;
    markEndingGroups(bars, state);

    PlayWalk walk(bars, state);
    bool ok = true;
    u32 produced = 0;
    // Skipped endings cost a step without playing a bar; the steps are bounded
    // too, so a score of many skipped bars cannot keep the walk going.
    u64 steps = 0;
    const u64 maxSteps = 16 * u64(kMaxPlayedBars) + n;
    while (walk.bar < n && produced < kMaxPlayedBars && steps++ < maxSteps) {
        const GpBar& b = bars[walk.bar];
        if (b.repeatStart && !walk.arrived) {
            walk.returnBar = walk.bar;
            walk.pass = 1;
        }
        if (walk.skipsEnding(b)) {
            walk.goTo(walk.bar + 1, false);
            continue;
        }
        if (!tryPush(*order, walk.bar)) {
            ok = false;
            break;
        }
        ++produced;
        if (walk.endsAtFine(b)) break;
        if (walk.playsAgain(b) || walk.takesCoda(b) || walk.takesJump(b)) continue;
        walk.goTo(walk.bar + 1, false);
    }
    state.release();
    return ok;
}

bool directionOfWords(const char* words, u8* jump, u8* jumpEnd, u8* toCoda, u8* targets) {
    *jump = *jumpEnd = *toCoda = *targets = 0;
    char text[48];
    u32 n = 0;
    for (const char* c = words ? words : ""; *c && n < 47; ++c) {
        char ch = *c;
        if (ch == '\t' || ch == '\n' || ch == '\r' || ch == ' ' || ch == '-' || ch == '.' || ch == '_') continue;
        if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
        text[n++] = ch;
    }
    text[n] = 0;

    struct Word {
        const char* text;
        u8 value;
    };
    static const Word kJumps[] = {{"dalsegnosegno", kJumpDalSegnoSegno}, {"dss", kJumpDalSegnoSegno},
                                  {"dalsegno", kJumpDalSegno},           {"ds", kJumpDalSegno},
                                  {"dacapo", kJumpDaCapo},               {"dc", kJumpDaCapo}};
    static const Word kJumpEnds[] = {
        {"", kJumpEndPlain}, {"alcoda", kJumpEndAlCoda}, {"aldoublecoda", kJumpEndAlDoubleCoda}, {"alfine", kJumpEndAlFine}};
    for (const Word& j : kJumps) {
        u32 length = u32(std::strlen(j.text));
        if (std::strncmp(text, j.text, length) != 0) continue;
        for (const Word& e : kJumpEnds) {
            if (std::strcmp(text + length, e.text) != 0) continue;
            *jump = j.value;
            *jumpEnd = e.value;
            return true;
        }
        return false;
    }
    if (!std::strcmp(text, "tocoda") || !std::strcmp(text, "alcoda")) *toCoda = 1;
    if (!std::strcmp(text, "todoublecoda")) *toCoda = 2;
    if (!std::strcmp(text, "fine")) *targets = kTargetFine;
    if (!std::strcmp(text, "coda")) *targets = kTargetCoda;
    return *toCoda || *targets;
}

}  // namespace vx
