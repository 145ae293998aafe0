// The Audio Unit probe's portable rules against a fake platform table: codes
// and targets, the description, the wait for an instantiation and every
// failure sentence.
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"
#include "tools/plugin-scan/AudioUnit.h"

namespace {

using namespace kivoplug;
using vx::u32;

// Packs four characters with the first in the top byte, so "aufx" becomes 0x61756678. The array
// parameter accepts only a four-character literal plus its terminator, and the cast through u8
// keeps a byte above 0x7F from sign-extending over the others.
constexpr u32 code(const char (&t)[5]) {
    return u32(vx::u8(t[0])) << 24 | u32(vx::u8(t[1])) << 16 | u32(vx::u8(t[2])) << 8 | u32(vx::u8(t[3]));
}

// ---- Codes and targets ------------------------------------------------------

struct CodeCase {
    // Measured with strlen, so a case cannot hold a zero byte inside its text.
    const char* text;
    bool ok;
    u32 code;
};

// Two spellings are accepted: exactly four raw bytes, or exactly ten characters starting with a
// lower-case "0x". Length is checked before content counts, so nine or eleven characters fail even
// when every digit is valid.
const CodeCase kCodeCases[] = {
    {"aufx", true, code("aufx")},
    {"0x61756678", true, code("aufx")},
    {"0x6175667A", true, 0x6175667A},
    {"0x6175667a", true, 0x6175667A},
    {"\x01\x02:\xff", true, 0x01023AFF},
    // Hexadecimal reading stops at the first non-digit.
    {"0x12zzzzzz", true, 0x12},
    {"0xzzzzzzzz", true, 0},
    {"0X61756678", false, 0},
    {"0x6175667", false, 0},
    {"0x617566780", false, 0},
    {"auf", false, 0},
    {"", false, 0},
    {"aufxx", false, 0},
};

TEST(AudioUnit, Codes) {
    for (const CodeCase& c : kCodeCases) {
        SCOPED_TRACE(c.text);
        // Starts from a value no case expects, so a call that reports success without writing its
        // output fails. Zero would not do, because "0xzzzzzzzz" legitimately yields 0.
        u32 got = 0xDEADBEEF;
        EXPECT_EQ(codeOf(c.text, std::strlen(c.text), &got), c.ok);
        if (c.ok) {
            EXPECT_EQ(got, c.code);
        }
    }
}

struct TargetCase {
    const char* target;
    bool ok;
    // In target order: type, subtype, maker. Rejected rows leave it zeroed and the test does not
    // compare it.
    u32 codes[3];
};

// Only the first two colons separate. "aufx:dely:Appl:x" therefore leaves the six-character maker
// "Appl:x", which is no code, while "aufx:dely:A::x" leaves "A::x", which is exactly four.
const TargetCase kTargetCases[] = {
    {"aufx:dely:Appl", true, {code("aufx"), code("dely"), code("Appl")}},
    {"0x61756678:dely:0x4170706C", true, {code("aufx"), code("dely"), code("Appl")}},
    {"aufx:dely", false, {}},
    {"aufx", false, {}},
    {"auf:dely:Appl", false, {}},
    // MAKER is the whole rest, further colons included.
    {"aufx:dely:Appl:x", false, {}},
    {"aufx:dely:A::x", true, {code("aufx"), code("dely"), code("A::x")}},
    {"::::", false, {}},
    {"", false, {}},
};

TEST(AudioUnit, Targets) {
    for (const TargetCase& c : kTargetCases) {
        SCOPED_TRACE(c.target);
        u32 got[3] = {};
        EXPECT_EQ(targetCodes(c.target, got), c.ok);
        if (c.ok) {
            EXPECT_EQ(got[0], c.codes[0]);
            EXPECT_EQ(got[1], c.codes[1]);
            EXPECT_EQ(got[2], c.codes[2]);
        }
    }
    // A null target must be refused, not read. The array can stay uninitialised because nothing
    // looks at it afterwards.
    u32 ignored[3];
    EXPECT_FALSE(targetCodes(nullptr, ignored));
}

TEST(AudioUnit, FourCharacterCodes) {
    // Text is expected only when all four bytes are printable and none is a colon, which would
    // clash with the target separator. The rows sit on the edges: space and "~" (0x7E) stay text,
    // while 0x7F and 0xFF force eight upper-case hex digits.
    const struct {
        u32 code;
        const char* text;
    } cases[] = {
        {code("aufx"), "aufx"},
        {code("a b~"), "a b~"},
        {0x00000001, "0x00000001"},
        {code("au:x"), "0x61753A78"},
        {0x6175667F, "0x6175667F"},
        {0xFF616263, "0xFF616263"},
    };
    for (const auto& c : cases) {
        std::string text = fourCC(c.code);
        EXPECT_EQ(text, c.text);
        // Every written code reads back to itself.
        u32 back = 0;
        // Works for both spellings because their lengths differ: four characters are read as raw
        // bytes, ten as hexadecimal.
        ASSERT_TRUE(codeOf(text.data(), text.size(), &back));
        EXPECT_EQ(back, c.code);
    }
}

// ---- Descriptions -----------------------------------------------------------

TEST(AudioUnit, Descriptions) {
    // Only the type decides whether a component counts as an effect, and the match is
    // case-sensitive: "AUFX" is not "aufx".
    const struct {
        u32 type;
        bool effect;
    } types[] = {
        {code("aufx"), true}, {code("aumf"), true}, {code("aumu"), false}, {code("augn"), false},
        {code("aumi"), false}, {code("AUFX"), false},
    };
    for (const auto& t : types) {
        AuComponentFacts facts;
        // The subtype has unprintable bytes and the maker contains a colon, so both must appear as
        // hex in the id. That keeps the id splittable at its colons, so it can serve as a target
        // again.
        facts.description = {t.type, 0x01020304, code("Mkr:"), 0, 0};
        Found found = auFoundOf(facts);
        EXPECT_EQ(found.effect, t.effect) << fourCC(t.type);
        EXPECT_EQ(found.id, fourCC(t.type) + ":0x01020304:0x4D6B723A");
    }
    AuComponentFacts facts;
    // The flags are 5, so the bit of value 4 is set alongside an unrelated one; that bit alone
    // should make the component separate.
    facts.description = {code("aumu"), code("synt"), code("Mkr1"), 4 | 1, 0};
    facts.name = "Synth";
    facts.vendor = "Maker";
    facts.version = "1.2";
    facts.typeName = "Instrument";
    facts.hasCustomView = true;
    Found found = auFoundOf(facts);
    EXPECT_EQ(found.format, kFormatAu);
    EXPECT_EQ(found.id, "aumu:synt:Mkr1");
    EXPECT_EQ(found.name, "Synth");
    EXPECT_EQ(found.vendor, "Maker");
    EXPECT_EQ(found.version, "1.2");
    EXPECT_EQ(found.category, "Instrument");
    EXPECT_TRUE(found.editor);
    EXPECT_TRUE(found.separate);
    // The flags are now 11, which sets the neighbouring bits 1, 2 and 8 but not 4. A test for any
    // nonzero flag would fail here.
    facts.description.flags = 8 | 2 | 1;
    EXPECT_FALSE(auFoundOf(facts).separate);
}

// ---- The probe on a fake platform ------------------------------------------

// One installed component and a script for how its instantiation goes.
struct Fake {
    AuComponentFacts component;
    // When the completion comes: 0 inside instantiate, n on the n-th turn of
    // the run loop, -1 never.
    int completeAt = 0;
    // Independent of givesError, so a script can also complete with neither a unit nor an error.
    bool givesUnit = true;
    bool givesError = false;
    std::string error;
    bool allocates = true;
    std::string allocationError;
    bool providesUi = false;

    // What the probe did.
    u32 options = 0;
    u32 frames = 0;
    int turns = 0;
    // Holds the length of the latest turn only, not a total.
    double turnSeconds = 0;
    int allocations = 0;
    int deallocations = 0;
    // Handles in the order they were given back, which lets tests check the order as well as the
    // count.
    std::vector<void*> released;
    // Shared with the probe, so the state outlives whichever side lets go first and a completion
    // can still write to it safely.
    std::shared_ptr<AuPending> pending;
    // This and unitToken exist for their addresses, which stand for the component and unit
    // handles. Their values are never used.
    int componentToken = 0;
    int unitToken = 0;

    // Plays the platform's completion callback. The done flag is stored last with release
    // ordering, so a reader that loads it with acquire also sees the unit and error written before
    // it.
    void complete() {
        if (givesUnit) pending->unit = &unitToken;
        pending->hasError = givesError;
        pending->error = error;
        pending->done.store(true, std::memory_order_release);
    }
};

Fake& fakeOf(void* ctx) {
    return *static_cast<Fake*>(ctx);
}

// Entries are positional and must follow the member order of AuPlatform. The lambdas capture
// nothing so that they convert to plain function pointers; all state comes through ctx, which is
// null here and filled in by probe().
const AuPlatform kFakePlatform = {
    nullptr,
    [](void* ctx, u32 type, u32 subtype, u32 maker, AuComponentFacts* facts) -> void* {
        Fake& f = fakeOf(ctx);
        const AuDescription& d = f.component.description;
        // All three codes must match; a null return means no such component and leaves the facts
        // unwritten.
        if (d.type != type || d.subtype != subtype || d.manufacturer != maker) return nullptr;
        *facts = f.component;
        return &f.componentToken;
    },
    [](void* ctx, const AuDescription& description, u32 options, std::shared_ptr<AuPending> pending) {
        Fake& f = fakeOf(ctx);
        EXPECT_EQ(description.type, f.component.description.type);
        f.options = options;
        f.pending = pending;
        // Completion inside the call needs the pending state stored first, because complete()
        // writes through it.
        if (f.completeAt == 0) f.complete();
    },
    [](void* ctx, double seconds) {
        Fake& f = fakeOf(ctx);
        f.turnSeconds = seconds;
        // The count rises before the comparison, so completeAt 5 fires during the fifth turn, and
        // neither 0 nor -1 can match.
        if (++f.turns == f.completeAt) f.complete();
    },
    [](void* ctx, void* unit, u32 frames) {
        EXPECT_EQ(unit, &fakeOf(ctx).unitToken);
        fakeOf(ctx).frames = frames;
    },
    [](void* ctx, void*, std::string* error) {
        Fake& f = fakeOf(ctx);
        ++f.allocations;
        *error = f.allocationError;
        return f.allocates;
    },
    [](void* ctx, void*) { ++fakeOf(ctx).deallocations; },
    [](void* ctx, void*) { return fakeOf(ctx).providesUi; },
    [](void* ctx, void* object) { fakeOf(ctx).released.push_back(object); },
};

struct ProbeResult {
    bool ok;
    Found found;
    std::string why;
};

// Runs the probe on a copy of the table bound to this fake, so the shared constant keeps its null
// ctx and tests do not affect each other.
ProbeResult probe(Fake& fake, const char* target = "aufx:dely:Mkr1") {
    AuPlatform platform = kFakePlatform;
    platform.ctx = &fake;
    ProbeResult r;
    // A marker that shows whether the probe wrote a reason: success must leave it alone, and a
    // failure must replace it, even with an empty string.
    r.why = "untouched";
    r.ok = auProbeOn(platform, target, &r.found, &r.why);
    return r;
}

// The baseline that succeeds: a matching effect with no flags, completing at once. Tests change
// one thing from here.
Fake effectFake() {
    Fake f;
    f.component.description = {code("aufx"), code("dely"), code("Mkr1"), 0, 0};
    f.component.name = "Delay";
    f.component.typeName = "Effect";
    return f;
}

TEST(AudioUnit, ProbeSucceeds) {
    Fake fake = effectFake();
    ProbeResult r = probe(fake);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.why, "untouched");
    EXPECT_EQ(r.found.id, "aufx:dely:Mkr1");
    EXPECT_EQ(r.found.name, "Delay");
    EXPECT_TRUE(r.found.effect);
    EXPECT_FALSE(r.found.editor);
    EXPECT_FALSE(r.found.separate);
    EXPECT_EQ(fake.options, 2u);  // in process
    EXPECT_EQ(fake.frames, 512u);
    EXPECT_EQ(fake.allocations, 1);
    // A successful allocation is paired with one deallocation before the unit is released.
    EXPECT_EQ(fake.deallocations, 1);
    EXPECT_EQ(fake.turns, 0);
    // The unit first, then the component.
    ASSERT_EQ(fake.released.size(), 2u);
    EXPECT_EQ(fake.released[0], &fake.unitToken);
    EXPECT_EQ(fake.released[1], &fake.componentToken);
}

TEST(AudioUnit, HexTargetFindsTheSameComponent) {
    Fake fake = effectFake();
    EXPECT_TRUE(probe(fake, "0x61756678:dely:Mkr1").ok);
    // A fresh fake keeps the counters and released handles of the first probe out of the second.
    fake = effectFake();
    EXPECT_TRUE(probe(fake, "0x61756678:0x64656C79:0x4D6B7231").ok);
}

TEST(AudioUnit, SeparateComponentsLoadOutOfProcess) {
    Fake fake = effectFake();
    fake.component.description.flags = 4;
    ProbeResult r = probe(fake);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.found.separate);
    // The flag value 4 switches the request from option 2 to option 1.
    EXPECT_EQ(fake.options, 1u);
}

TEST(AudioUnit, Editor) {
    // Either source is enough: the component's own facts or the answer from the live unit.
    const struct {
        bool customView;
        bool providesUi;
        bool editor;
    } cases[] = {{false, false, false}, {false, true, true}, {true, false, true}, {true, true, true}};
    for (const auto& c : cases) {
        Fake fake = effectFake();
        fake.component.hasCustomView = c.customView;
        fake.providesUi = c.providesUi;
        ProbeResult r = probe(fake);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.found.editor, c.editor) << c.customView << c.providesUi;
    }
}

TEST(AudioUnit, WaitTurnsTheRunLoop) {
    Fake fake = effectFake();
    fake.completeAt = 5;
    ProbeResult r = probe(fake);
    EXPECT_TRUE(r.ok);
    // The wait stops as soon as completion is seen, without a sixth turn.
    EXPECT_EQ(fake.turns, 5);
    // With the limit of 1000 turns that the failure cases expect, turns of 0.01 seconds bound the
    // wait at about ten seconds.
    EXPECT_DOUBLE_EQ(fake.turnSeconds, 0.01);
}

struct FailureCase {
    const char* name;
    // Applied to effectFake() before the probe runs, so each row states only how it differs from
    // success.
    void (*script)(Fake& f);
    const char* why;
    int turns;
    bool unitReleased;
};

// The wait gives up after 1000 turns, so completing on turn 1001 is one too late. Completing with
// neither unit nor error gives the same sentence after no turns at all, and an error or allocation
// message is passed on as it is, even when empty.
const FailureCase kFailures[] = {
    {"never completes", [](Fake& f) { f.completeAt = -1; }, "It took too long to start.", 1000, false},
    {"completes after the wait", [](Fake& f) { f.completeAt = 1001; }, "It took too long to start.", 1000, false},
    {"completes with nothing", [](Fake& f) { f.givesUnit = false; }, "It took too long to start.", 0, false},
    {"completes with an error",
     [](Fake& f) {
         f.givesUnit = false;
         f.givesError = true;
         f.error = "The component is damaged.";
     },
     "The component is damaged.", 0, false},
    {"an empty error",
     [](Fake& f) {
         f.givesUnit = false;
         f.givesError = true;
     },
     "", 0, false},
    {"allocation fails",
     [](Fake& f) {
         f.allocates = false;
         f.allocationError = "Not enough memory.";
     },
     "Not enough memory.", 0, true},
    {"allocation fails silently", [](Fake& f) { f.allocates = false; }, "", 0, true},
};

TEST(AudioUnit, Failures) {
    for (const FailureCase& c : kFailures) {
        SCOPED_TRACE(c.name);
        Fake fake = effectFake();
        c.script(fake);
        ProbeResult r = probe(fake);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.why, c.why);
        EXPECT_EQ(fake.turns, c.turns);
        // A failed allocation must not be followed by a deallocation, although the unit itself is
        // still released.
        EXPECT_EQ(fake.deallocations, 0);
        // The component always goes back; the unit when there was one.
        ASSERT_EQ(fake.released.size(), c.unitReleased ? 2u : 1u);
        EXPECT_EQ(fake.released.back(), &fake.componentToken);
    }
}

TEST(AudioUnit, NotInstalled) {
    // The first target is well formed but matches no component; the others are not valid targets,
    // such as the last maker "Mkr1:" with five characters. Both kinds must give the same sentence.
    const char* targets[] = {"aufx:dely:Mkr2", "aufx:dely", "aufx:del:Mkr1", "0X61756678:dely:Mkr1",
                             "aufx:dely:Mkr1:", ""};
    for (const char* target : targets) {
        Fake fake = effectFake();
        ProbeResult r = probe(fake, target);
        EXPECT_FALSE(r.ok) << target;
        EXPECT_EQ(r.why, "It isn\u2019t installed.") << target;
        // No handle was obtained, so there is nothing to give back.
        EXPECT_TRUE(fake.released.empty());
        EXPECT_EQ(fake.options, 0u);
    }
}

// Linux has no component manager: every target is not installed.
TEST(AudioUnit, LinuxFindsNothing) {
    Found found;
    std::string why;
    EXPECT_FALSE(auProbe("aufx:dely:Appl", &found, &why));
    EXPECT_EQ(why, "It isn\u2019t installed.");
    // The reason is optional: a null pointer must be accepted on failure.
    EXPECT_FALSE(auProbe("aufx:dely:Appl", &found, nullptr));
}

}  // namespace
