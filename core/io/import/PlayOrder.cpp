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

}  // namespace

bool playOrder(const Array<GpBar>& bars, Array<u32>* order) {
    const u32 n = bars.count;
    if (n == 0) return true;
    Array<BarState> state;
    state.init(order->alloc);
    if (!tryZeroed(state, n)) return false;

    // Groups of alternate endings: each bar learns the last ending of its group.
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

    // Segno, coda and fine targets are found once.
    i64 segno = firstWithTarget(bars, kTargetSegno), segnoSegno = firstWithTarget(bars, kTargetSegnoSegno);
    i64 coda = firstWithTarget(bars, kTargetCoda), doubleCoda = firstWithTarget(bars, kTargetDoubleCoda);

    bool ok = true;
    u32 bar = 0, pass = 1, returnBar = 0;
    bool afterJump = false, arrived = false;
    u8 jumpEnd = 0;
    u32 produced = 0;
    // Skipped endings cost a step without playing a bar; the steps are bounded
    // too, so a score of many skipped bars cannot keep the walk going.
    u64 steps = 0;
    const u64 maxSteps = 16 * u64(kMaxPlayedBars) + n;
    while (bar < n && produced < kMaxPlayedBars && steps++ < maxSteps) {
        const GpBar& b = bars[bar];
        if (b.repeatStart && !arrived) {
            returnBar = bar;
            pass = 1;
        }
        if (b.endings) {
            u32 tested = afterJump ? state[bar].lastEnding : pass;
            if (tested == 0 || !(b.endings & (1u << ((tested - 1) % 16)))) {
                ++bar;
                arrived = false;
                continue;
            }
        }
        if (!tryPush(*order, bar)) {
            ok = false;
            break;
        }
        ++produced;
        if (afterJump && (b.targets & kTargetFine) && (jumpEnd == kJumpEndPlain || jumpEnd == kJumpEndAlFine)) break;
        // Repeats are played again only before any jump.
        if (!afterJump && b.repeatCount >= 2 && u32(state[bar].passes) + 1 < b.repeatCount) {
            ++state[bar].passes;
            ++pass;
            bar = returnBar;
            arrived = true;
            continue;
        }
        if (b.repeatCount) {
            // Done: reached again before a jump, the repeat plays again.
            state[bar].passes = 0;
            returnBar = bar + 1;
            pass = 1;
        }
        if (afterJump && b.toCoda) {
            i64 target = -1;
            if ((b.toCoda & 1) && (jumpEnd == kJumpEndPlain || jumpEnd == kJumpEndAlCoda)) target = coda;
            if (target < 0 && (b.toCoda & 2) && (jumpEnd == kJumpEndPlain || jumpEnd == kJumpEndAlDoubleCoda))
                target = doubleCoda;
            if (target > i64(bar)) {
                bar = u32(target);
                jumpEnd = kJumpEndAlFine;
                pass = 1;
                returnBar = bar;
                arrived = false;
                continue;
            }
        }
        if (b.jump && !state[bar].jumped) {
            i64 target = -1;
            if (b.jump == kJumpDaCapo) target = 0;
            if (b.jump == kJumpDalSegno) target = segno;
            if (b.jump == kJumpDalSegnoSegno) target = segnoSegno;
            if (b.jump != kJumpDaCapo && target < 0) {
                i64 either = segno < 0 ? segnoSegno : segnoSegno < 0 ? segno : (segno < segnoSegno ? segno : segnoSegno);
                target = either;
            }
            if (target >= 0 && target <= i64(bar)) {
                state[bar].jumped = 1;
                jumpEnd = b.jumpEnd;
                bar = u32(target);
                afterJump = true;
                arrived = true;
                pass = 1;
                returnBar = bar;
                continue;
            }
        }
        ++bar;
        arrived = false;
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
