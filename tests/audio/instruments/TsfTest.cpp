// The SoundFont reader: hand-made banks built here byte by byte (round trips,
// zone resolution, damage of every kind), the Debian banks against an
// independent reading of their preset headers, and the bank record.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/audio/instruments/TsfBank.h"
#include "core/base/Files.h"
#include "tests/audio/instruments/TsfBankBuilder.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

using namespace tsftest;

// The same bank as read from memory and from a file, point for point: the
// file reader reads its chunks at offsets and must find exactly what the
// memory reader finds, damage included.
void expectSameBank(const tsf* held, const tsf* read) {
    // Two nulls count as agreement and return early, so a bank both readers refuse passes here;
    // the caller has to check for null itself.
    ASSERT_EQ(held == nullptr, read == nullptr) << "one reader refused the bank, the other took it";
    if (!held) return;
    const TsfData& a = *held->data;
    const TsfData& b = *read->data;
    ASSERT_EQ(a.presetCount, b.presetCount);
    ASSERT_EQ(a.instrumentCount, b.instrumentCount);
    ASSERT_EQ(a.sampleCount, b.sampleCount);
    ASSERT_EQ(a.presetZoneCount, b.presetZoneCount);
    ASSERT_EQ(a.instrumentZoneCount, b.instrumentZoneCount);
    for (u32 p = 0; p < a.presetCount; ++p) {
        EXPECT_STREQ(a.presets[p].name, b.presets[p].name);
        EXPECT_EQ(a.presets[p].bank, b.presets[p].bank);
        EXPECT_EQ(a.presets[p].number, b.presets[p].number);
        EXPECT_EQ(a.presets[p].firstZone, b.presets[p].firstZone);
        EXPECT_EQ(a.presets[p].zoneCount, b.presets[p].zoneCount);
    }
    // Preset zones are compared as raw bytes, padding and pointers included, so both readers must
    // fill every byte of a record alike.
    for (u32 z = 0; z < a.presetZoneCount; ++z)
        EXPECT_EQ(std::memcmp(&a.presetZones[z], &b.presetZones[z], sizeof(TsfZone)), 0) << z;
    // Each bank's zones point into its own sample memory, so the pointers differ even when the
    // banks agree. The points are compared through them first, then the pointers are cleared in
    // the local copies x and y, so the byte comparison covers the other fields and the banks stay
    // as loaded.
    for (u32 z = 0; z < a.instrumentZoneCount; ++z) {
        TsfZone x = a.instrumentZones[z], y = b.instrumentZones[z];
        // Either both banks carry 24-bit low bytes for the zone or neither does.
        ASSERT_EQ(x.low == nullptr, y.low == nullptr);
        for (u32 i = x.start; i < x.end; ++i)
            ASSERT_EQ(tsfSampleAt(x.samples, x.low, i), tsfSampleAt(y.samples, y.low, i)) << z << " " << i;
        x.samples = y.samples = nullptr;
        x.low = y.low = nullptr;
        EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0) << z;
    }
}

// Runs the same bytes through both readers and returns the memory reader's handle, which the
// caller must close; the file reader's handle is closed here. Either may be null for a refused
// bank, since tsf_close takes null. The folder is static, so one file is overwritten by call after
// call.
tsf* load(const std::string& bytes) {
    tsf* held = tsfLoad(bytes.data(), bytes.size(), nullptr);
    static test::TempDir dir;
    std::string path = dir.file("bank.sf2");
    test::writeText(path, bytes);
    tsf* read = tsf_load_filename(path.c_str());
    expectSameBank(held, read);
    tsf_close(read);
    return held;
}

// Repeatable noise: each step multiplies and adds in u32, wrapping on overflow, and keeps the
// upper 16 bits as a signed point. The first four points are then replaced by both extremes, zero
// and -1, so n must be at least 4.
std::vector<i16> testSignal(u32 n) {
    std::vector<i16> pcm(n);
    u32 s = 1;
    for (u32 i = 0; i < n; ++i) {
        s = s * 1664525u + 1013904223u;
        pcm[i] = i16(s >> 16);
    }
    pcm[0] = -32768;
    pcm[1] = 32767;
    pcm[2] = 0;
    pcm[3] = -1;
    return pcm;
}

// ---------------------------------------------------------------------------

TEST(Tsf, OneSampleRoundTripsExactly) {
    test::LiveCheck live;
    std::vector<i16> pcm = testSignal(1000);
    tsf* f = load(build(oneSampleBank(pcm)).bytes);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(tsf_get_presetcount(f), 1);
    EXPECT_STREQ(tsf_get_presetname(f, 0), "Piano");
    const TsfData* d = f->data;
    ASSERT_EQ(d->sampleCount, 1u);
    const TsfSample& s = d->samples[0];
    ASSERT_EQ(s.end - s.start, 1000u);
    EXPECT_EQ(s.sampleRateHz, 22050u);
    // Mismatches are counted and checked once, so a broken reader reports one number instead of up
    // to a thousand failures.
    size_t mismatches = 0;
    for (u32 i = 0; i < 1000; ++i) {
        // Points come back as floats with -32768 at -1.0. Scaling by 32768 is a power of two and a
        // 16-bit value fits in a float's significand, so the product must equal the stored point
        // exactly, with no tolerance.
        f32 v = tsfSampleAt(s.data, s.low, s.start + i) * 32768.0f;
        if (v != f32(pcm[i])) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0u);
    ASSERT_EQ(d->presets[0].zoneCount, 1u);
    ASSERT_EQ(d->instrumentZoneCount, 1u);
    const TsfZone& z = d->instrumentZones[0];
    // The zone refers to the sample's own memory and holds no second copy of the points.
    EXPECT_EQ(z.samples, s.data);
    EXPECT_EQ(z.start, 0u);
    EXPECT_EQ(z.end, 1000u);
    EXPECT_EQ(z.loopStart, 250u);
    EXPECT_EQ(z.loopEnd, 500u);
    EXPECT_EQ(z.rootKey, 60);
    EXPECT_EQ(z.gen[kGenSampleModes], kTsfLoopContinuous);
    tsf_close(f);
    live.expectNoLeak();
}

TEST(Tsf, TwentyFourBitSamplesTakeTheirLowBytes) {
    std::vector<i16> pcm = {-32768, 32767, 1, -1, 0};
    BankSpec spec = oneSampleBank(pcm);
    // The low bytes come one per point, and the built sample chunk holds 46 further points after
    // the signal, so this string has to cover those as well.
    std::string low(pcm.size() + 46, '\0');
    low[0] = char(0x00);
    low[1] = char(0xFF);
    low[2] = char(0x80);
    low[3] = char(0x01);
    low[4] = char(0x7F);
    spec.sm24 = low;
    tsf* f = load(build(spec).bytes);
    ASSERT_NE(f, nullptr);
    const TsfSample& s = f->data->samples[0];
    // A full point is the 16-bit value times 256 plus the low byte taken as unsigned. Point 2 is 1
    // with 0x80, giving 256 + 128 = 384; point 3 is -1 with 0x01, giving -256 + 1 = -255. Reading
    // 0x80 as a signed byte would give 128 instead of 384.
    const i32 expected[] = {-32768 * 256, 32767 * 256 + 255, 256 + 128, -256 + 1, 127};
    // 8388608 is 2 to the 23rd, the scale that turns a 24-bit point in -1 to 1 back into its
    // integer.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(tsfSampleAt(s.data, s.low, i) * 8388608.0f, f32(expected[i])) << i;
    tsf_close(f);
}

// A bank costs its sample chunk once: the points are kept as the file holds
// them (16-bit, the 24-bit low bytes beside them), and a bank read from a file
// never holds the file as well. What a load holds at its peak, against the
// sample data, with a little room for the hydra and the records.
TEST(Tsf, ABankHoldsItsSampleDataOnce) {
    test::TempDir dir;
    const u32 kPoints = 200000;
    struct Case {
        const char* what;
        bool wide;
        f64 perPoint;  // bytes held per point of the sample chunk
    };
    static const Case kCases[] = {
        {"16-bit", false, 2},
        {"24-bit", true, 3},
    };
    for (const Case& c : kCases) {
        BankSpec spec = oneSampleBank(testSignal(kPoints));
        if (c.wide) spec.sm24 = std::string(kPoints + 46, '\x55');
        std::string bytes = build(spec).bytes;
        std::string path = dir.file("big.sf2");
        test::writeText(path, bytes);
        for (bool fromFile : {false, true}) {
            // A fresh allocator for each load keeps one peak from hiding the next. It must outlive
            // the bank, which is closed before the end of this scope.
            test::FailingAllocator counting;
            tsf* f = fromFile ? tsfLoadFile(path.c_str(), counting.get())
                              : tsfLoad(bytes.data(), bytes.size(), counting.get());
            ASSERT_NE(f, nullptr) << c.what;
            // For 16-bit data this is 2 * 200046 + 16384 = 416476 bytes, for 24-bit data 3 *
            // 200046 + 16384 = 616522. Holding the sample chunk twice would add at least 400092
            // bytes and break either limit. The bytes string belongs to the test and is not
            // counted by this allocator.
            f64 allowed = c.perPoint * (kPoints + 46) + 16384;
            EXPECT_LE(f64(counting.peakBytes), allowed) << c.what << (fromFile ? " from a file" : " in memory");
            tsf_close(f);
        }
    }
}

TEST(Tsf, ZonesFoldInTheirGlobalZoneAndPresetsAdd) {
    BankSpec spec = oneSampleBank(testSignal(200));
    // The first zone names no sample, which makes it the global one. Order inside a zone matters:
    // a key range counts only in first place, a velocity range may follow it, and nothing after
    // the sample ID is read.
    spec.instruments[0].zones = {
        // global: attenuation, pan and a key range every zone inherits
        {range(kGenKeyRange, 10, 90), Gen{kGenInitialAttenuation, 100}, Gen{kGenPan, u16(-200)}},
        // own pan wins; a key range out of place is ignored; the sample
        // points move and are kept inside the sample
        {Gen{kGenPan, 300}, range(kGenKeyRange, 0, 5), Gen{kGenStartAddrsOffset, 10}, Gen{kGenEndAddrsOffset, 50},
         Gen{kGenStartloopAddrsOffset, u16(-100)}, Gen{kGenOverridingRootKey, 72}, Gen{kGenSampleId, 0},
         Gen{kGenCoarseTune, 5}},
        // a zone without a sample after the first is ignored
        {Gen{kGenPan, 1}},
        {range(kGenKeyRange, 60, 61), range(kGenVelRange, 1, 64), Gen{kGenSampleId, 0}},
    };
    spec.presets[0].zones = {
        {Gen{kGenInitialAttenuation, 2000}, Gen{kGenSampleModes, 1}, Gen{kGenFineTune, 50}},
        {range(kGenVelRange, 100, 127), Gen{kGenPan, 400}, Gen{kGenInstrument, 0}},
    };
    tsf* f = load(build(spec).bytes);
    ASSERT_NE(f, nullptr);
    const TsfData* d = f->data;
    // Four zones are written and two remain: the global zone is folded into the others and the
    // later zone without a sample is dropped.
    ASSERT_EQ(d->instrumentZoneCount, 2u);
    const TsfZone& a = d->instrumentZones[0];
    // The zone's own range 0 to 5 stands behind its pan generator and is ignored, so the global
    // range 10 to 90 shows through.
    EXPECT_EQ(a.loKey, 10);
    EXPECT_EQ(a.hiKey, 90);
    EXPECT_EQ(a.gen[kGenPan], 300);
    EXPECT_EQ(a.gen[kGenInitialAttenuation], 100);
    EXPECT_EQ(a.gen[kGenCoarseTune], 0) << "generators after the sample are ignored";
    EXPECT_EQ(a.gen[kGenInitialFilterFc], 13500) << "default";
    // The start moves from 0 to 10. The end would move from 200 to 250 and is held at 200. The
    // loop start, moved back by 100, would fall before the new start and is held at 10. The loop
    // end has no offset and stays at 100.
    EXPECT_EQ(a.start, 10u);
    EXPECT_EQ(a.end, 200u) << "end kept inside the sample";
    EXPECT_EQ(a.loopStart, 10u) << "loop start kept after the start";
    EXPECT_EQ(a.loopEnd, 100u);
    EXPECT_EQ(a.rootKey, 72);
    const TsfZone& b = d->instrumentZones[1];
    EXPECT_EQ(b.loKey, 60);
    EXPECT_EQ(b.hiKey, 61);
    EXPECT_EQ(b.loVel, 1);
    EXPECT_EQ(b.hiVel, 64);
    // This zone sets no pan, so it takes the global -200, which the file stores as an unsigned
    // 16-bit amount and the reader must turn back into a signed one.
    EXPECT_EQ(b.gen[kGenPan], -200);

    // The preset's global zone is folded in the same way, so one of its two zones is left.
    ASSERT_EQ(d->presets[0].zoneCount, 1u);
    const TsfZone& p = d->presetZones[d->presets[0].firstZone];
    EXPECT_EQ(p.loVel, 100);
    EXPECT_EQ(p.gen[kGenSampleModes], 0) << "instrument-only generators are ignored in presets";
    i16 out[kTsfGenCount];
    // Combining adds the preset zone's amounts to the instrument zone's and clamps each sum to the
    // generator's range. Pan comes to 300 + 400 = 700 and stops at 500; attenuation comes to 100 +
    // 2000 = 2100 and stops at 1440.
    tsfCombine(&p, &a, out);
    EXPECT_EQ(out[kGenPan], 500) << "300 + 400 clamped";
    EXPECT_EQ(out[kGenInitialAttenuation], 1440) << "100 + 2000 clamped";
    // The instrument zone leaves fine tune at 0, so the 50 comes from the preset's global zone
    // alone.
    EXPECT_EQ(out[kGenFineTune], 50);
    EXPECT_EQ(out[kGenInitialFilterFc], 13500);
    // The root key and the key number come through with the instrument zone's values, 72 and the
    // unset -1; the preset zone does not shift them.
    EXPECT_EQ(out[kGenOverridingRootKey], 72);
    EXPECT_EQ(out[kGenKeynum], -1);
    tsf_close(f);
}

TEST(Tsf, GeneratorTableIsNumberedAsTheFile) {
    struct Row {
        u8 gen;
        const char* name;
    };
    // The table is indexed by generator number, so an entry added or lost in the middle would
    // shift the names after it. These rows sample it from the first generator to the last.
    const Row rows[] = {{kGenStartAddrsOffset, "startAddrsOffset"}, {kGenInitialFilterFc, "initialFilterFc"},
                        {kGenPan, "pan"},
                        {kGenDelayModLfo, "delayModLFO"},
                        {kGenReleaseVolEnv, "releaseVolEnv"},
                        {kGenInstrument, "instrument"},
                        {kGenKeyRange, "keyRange"},
                        {kGenVelRange, "velRange"},
                        {kGenInitialAttenuation, "initialAttenuation"},
                        {kGenSampleId, "sampleID"},
                        {kGenOverridingRootKey, "overridingRootKey"},
                        {kGenEndOper, "endOper"}};
    for (const Row& r : rows) EXPECT_STREQ(kTsfGens[r.gen].name, r.name);
    // Sums are clamped to these limits, so a default outside its own range could not survive being
    // combined.
    for (u32 g = 0; g < kTsfGenCount; ++g) {
        const TsfGenInfo& info = kTsfGens[g];
        EXPECT_LE(info.minValue, info.defaultValue) << info.name;
        EXPECT_LE(info.defaultValue, info.maxValue) << info.name;
    }
}

TEST(Tsf, PresetLookupsAndSharedCopies) {
    test::LiveCheck live;
    BankSpec spec = oneSampleBank(testSignal(100));
    // The builder takes the preset number before the bank, while the lookups below take the bank
    // first: the third preset is written as 33, 0 and looked up as 0, 33.
    spec.presets = {HeaderSpec{"Grand", 0, 0, {{Gen{kGenInstrument, 0}}}},
                    HeaderSpec{"Kit", 0, 128, {{Gen{kGenInstrument, 0}}}},
                    HeaderSpec{"A name of twenty ch!", 33, 0, {{Gen{kGenInstrument, 0}}}},
                    HeaderSpec{"Shadowed", 0, 128, {{Gen{kGenInstrument, 0}}}}};
    tsf* f = load(build(spec).bytes);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(tsf_get_presetcount(f), 4);
    EXPECT_EQ(tsf_get_presetindex(f, 128, 0), 1) << "the first of two with the same numbers";
    EXPECT_EQ(tsf_get_presetindex(f, 0, 33), 2);
    EXPECT_EQ(tsf_get_presetindex(f, 1, 0), -1);
    // Twenty characters fill the name field of a preset header completely and leave no terminator
    // in the file, so the reader has to add its own.
    EXPECT_STREQ(tsf_bank_get_presetname(f, 0, 33), "A name of twenty ch!");
    EXPECT_EQ(tsf_bank_get_presetname(f, 0, 34), nullptr);
    EXPECT_EQ(tsf_get_presetname(f, 4), nullptr);
    EXPECT_EQ(tsf_get_presetname(f, -1), nullptr);
    EXPECT_EQ(tsf_get_presetcount(nullptr), 0);
    EXPECT_EQ(tsf_copy(nullptr), nullptr);

    tsf* copy = tsf_copy(f);
    ASSERT_NE(copy, nullptr);
    // A copy is a second handle on the same bank data; the samples are not duplicated.
    EXPECT_EQ(copy->data, f->data);
    tsf_close(f);
    // The copy still reads the bank after the first handle is gone.
    EXPECT_STREQ(tsf_get_presetname(copy, 0), "Grand");
    const TsfSample& kept = copy->data->samples[0];
    // Point 1 of the test signal is 32767, so this reads the shared sample memory itself after the
    // first handle has been closed.
    EXPECT_EQ(tsfSampleAt(kept.data, kept.low, 1), 32767.0f / 32768.0f);
    tsf_close(copy);
    tsf_close(nullptr);
    live.expectNoLeak();
}

TEST(Tsf, BankRecordOwnsItsHandle) {
    test::LiveCheck live;
    test::TempDir dir;
    std::string path = dir.file("one.sf2");
    test::writeText(path, build(oneSampleBank(testSignal(64))).bytes);
    EXPECT_EQ(loadTsfBank(dir.file("missing.sf2").c_str()), nullptr);
    EXPECT_EQ(loadTsfBank(nullptr), nullptr);
    EXPECT_EQ(wrapTsfBank(nullptr), nullptr);
    TsfBank* bank = loadTsfBank(path.c_str());
    ASSERT_NE(bank, nullptr);
    // The player's handle is taken while the record still owns the font. Releasing the record
    // gives up its own handle only, and the bank data stays until the player is closed.
    tsf* player = tsf_copy(bank->font);
    releaseTsfBank(bank);
    releaseTsfBank(nullptr);
    EXPECT_STREQ(tsf_get_presetname(player, 0), "Piano") << "a copy outlives the bank";
    tsf_close(player);
    live.expectNoLeak();
}

TEST(Tsf, OddChunksReadWithOrWithoutTheirPadByte) {
    // An odd INFO text and an odd sample chunk (50 points of 2 bytes, then
    // one stray byte), each with and without the pad byte after it.
    for (bool pad : {true, false}) {
        BankSpec spec = oneSampleBank(testSignal(4));
        spec.smpl.push_back('\x7F');
        spec.bankName = "Odd";
        // RIFF pads an odd chunk to an even length. Without the pad byte the next chunk header
        // follows at once, so the reader has to find it at either of two offsets.
        spec.padOdd = pad;
        tsf* f = load(build(spec).bytes);
        // A plain expectation and the null check below let the unpadded pass run even when the
        // padded one fails.
        EXPECT_NE(f, nullptr) << (pad ? "padded" : "unpadded");
        if (f) {
            EXPECT_EQ(f->data->instrumentZoneCount, 1u);
            EXPECT_STREQ(tsf_get_presetname(f, 0), "Piano");
        }
        tsf_close(f);
    }
}

// Every allocation of one load, failed in turn: null and nothing left behind.
template <typename Load>
void checkFailedAllocationsOf(Load&& loadOn) {
    u64 calls = 0;
    {
        // The first run fails nothing and counts the allocator calls made by a load and a copy.
        // Both handles are closed before the live blocks are read, so whatever remains would be a
        // leak.
        test::FailingAllocator counting;
        tsf* f = loadOn(counting.get());
        ASSERT_NE(f, nullptr);
        tsf* copy = tsf_copy(f);
        tsf_close(f);
        tsf_close(copy);
        calls = counting.calls;
        EXPECT_EQ(counting.liveBlocks, 0);
    }
    for (u64 n = 1; n < calls; ++n) {
        test::FailingAllocator failing(n);
        tsf* f = loadOn(failing.get());
        if (f) {
            // The failure fell on the copy.
            EXPECT_EQ(tsf_copy(f), nullptr) << n;
            tsf_close(f);
        }
        // Checked whether the load failed or succeeded: a load that gives up halfway has to return
        // the blocks it had already taken.
        EXPECT_EQ(failing.liveBlocks, 0) << n;
    }
}

// Every allocation of a load, failed in turn: null and nothing left behind;
// from memory and from a file.
void checkFailedAllocations(const std::string& bytes) {
    test::TempDir dir;
    std::string path = dir.file("bank.sf2");
    test::writeText(path, bytes);
    for (bool fromFile : {false, true}) {
        // The loader takes the allocator as its only argument, so the same failure loop serves
        // both readers. It captures by reference and is used only within this pass.
        auto loadOn = [&](Allocator* alloc) {
            return fromFile ? tsfLoadFile(path.c_str(), alloc) : tsfLoad(bytes.data(), bytes.size(), alloc);
        };
        checkFailedAllocationsOf(loadOn);
    }
}

TEST(Tsf, FailedAllocationsGiveNullAndLeakNothing) {
    checkFailedAllocations(build(oneSampleBank(testSignal(300))).bytes);
}

// ---------------------------------------------------------------------------
// Damage.

void setSize(std::string* bytes, size_t at, u32 size) { std::memcpy(&(*bytes)[at], &size, 4); }

// Returns the offset of the four-letter id; the chunk's size stands 4 bytes after it and its body
// 8. For a list's type such as pdta, the list's size stands 4 bytes before it. This is a plain
// text search for the first match, so earlier bytes must not happen to spell the id.
size_t findChunk(const std::string& bytes, const char* id) {
    size_t at = bytes.find(id);
    EXPECT_NE(at, std::string::npos) << id;
    return at;
}

TEST(Tsf, TruncationAnywhereIsRefused) {
    test::LiveCheck live;
    Built built = build(oneSampleBank(testSignal(40)));
    tsf* whole = load(built.bytes);
    EXPECT_NE(whole, nullptr) << "the whole bank loads";
    tsf_close(whole);
    // Cut at every byte, sizes as written (they now run past the end).
    for (size_t cut = 0; cut < built.bytes.size(); ++cut) {
        EXPECT_EQ(load(built.bytes.substr(0, cut)), nullptr) << cut;
    }
    // Cut at every chunk boundary with the enclosing sizes made to fit, so
    // what remains is well formed but lacks the chunks after the cut.
    for (size_t cut : built.boundaries) {
        // A cut at the very end would leave the whole bank, which loads.
        if (cut >= built.bytes.size()) continue;
        std::string bytes = built.bytes.substr(0, cut);
        // A size field cut off, even in part, is skipped; one whose body runs past the cut is
        // shrunk to end there. With a cut at 100, the RIFF size at offset 4 becomes 100 - 4 - 4 =
        // 92.
        for (size_t field : built.sizeFields) {
            if (field + 4 > cut) continue;
            u32 size;
            std::memcpy(&size, &bytes[field], 4);
            if (field + 4 + size > cut) setSize(&bytes, field, u32(cut - field - 4));
        }
        EXPECT_EQ(load(bytes), nullptr) << "cut at " << cut;
    }
    live.expectNoLeak();
}

// Each row damages the bank description, the built bytes, or both. The SF3
// rows mark the sample as Vorbis over bytes that are not a Vorbis stream.
struct DamageCase {
    const char* what;
    // Runs on the description before the bank is built, while the next field runs on the finished
    // bytes. Either may be null.
    void (*spec)(BankSpec* spec);
    void (*bytes)(std::string* bytes);
};

void chunkSize(std::string* bytes, const char* id, u32 size) { setSize(bytes, findChunk(*bytes, id) + 4, size); }

// The byte offsets follow the record layouts. Body data starts 8 bytes after a chunk's id. A
// preset header is 38 bytes with its bag index at byte 24, so 8 + 38 + 24 reaches the second
// header's index; a bag is 4 bytes and starts with its generator index, so 8 + 4 reaches the
// second bag's. The size 37 is one byte short of a whole preset header, and a RIFF size equal to
// the file's length is 8 too many, since the size leaves out its own 8-byte header.
const DamageCase kDamage[] = {
    {"not a RIFF form", nullptr, [](std::string* b) { (*b)[0] = 'X'; }},
    {"not a bank", nullptr, [](std::string* b) { (*b)[8] = 'X'; }},
    {"RIFF size past the end", nullptr, [](std::string* b) { setSize(b, 4, u32(b->size())); }},
    {"RIFF size too small for its form", nullptr, [](std::string* b) { setSize(b, 4, 2); }},
    {"sample chunk size past the end", nullptr, [](std::string* b) { chunkSize(b, "smpl", 0xFFFFFFF0u); }},
    {"hydra list size past the end", nullptr,
     [](std::string* b) { setSize(b, findChunk(*b, "pdta") - 4, 0x7FFFFFFFu); }},
    {"generator array size past the end", nullptr, [](std::string* b) { chunkSize(b, "igen", 0x10000u); }},
    {"no hydra list", nullptr, [](std::string* b) { std::memcpy(&(*b)[findChunk(*b, "pdta")], "pdtX", 4); }},
    {"no sample headers", nullptr, [](std::string* b) { std::memcpy(&(*b)[findChunk(*b, "shdr")], "shdX", 4); }},
    {"preset headers not whole records", nullptr, [](std::string* b) { chunkSize(b, "phdr", 37); }},
    {"preset zone names a missing instrument", [](BankSpec* s) { s->presets[0].zones[0][0].amount = 1; }, nullptr},
    {"instrument zone names a missing sample", [](BankSpec* s) { s->instruments[0].zones[0][1].amount = 7; },
     nullptr},
    {"sample end past the sample data", [](BankSpec* s) { s->samples[0].end = u32(s->smpl.size() / 2 + 1); },
     nullptr},
    {"sample start after its end", [](BankSpec* s) { s->samples[0].start = s->samples[0].end + 1; }, nullptr},
    {"loop end past the sample data", [](BankSpec* s) { s->samples[0].loopEnd = u32(s->smpl.size() / 2 + 1); },
     nullptr},
    {"loop start past the sample data", [](BankSpec* s) { s->samples[0].loopStart = 0xFFFFFFFFu; }, nullptr},
    {"preset bag index past the bags", nullptr,
     [](std::string* b) { (*b)[findChunk(*b, "phdr") + 8 + 38 + 24] = 9; }},
    {"bag generator index past the generators", nullptr,
     [](std::string* b) { (*b)[findChunk(*b, "ibag") + 8 + 4] = 50; }},
    {"bag generator indexes going down", nullptr,
     [](std::string* b) {
         // The first bag now starts at generator 1 and the second at 0, which would give the first
         // zone a negative count. Only the low byte of each index is written.
         size_t bags = findChunk(*b, "pbag") + 8;
         (*b)[bags] = 1;
         (*b)[bags + 4] = 0;
     }},
    {"SF3 sample whose Vorbis data is garbage",
     [](BankSpec* s) {
         // The bytes run 3, 10, 17 and so on, so the data does not begin with an Ogg page. The
         // 0x10 bit in the type is what marks the sample as Vorbis.
         for (size_t i = 0; i < s->smpl.size(); ++i) s->smpl[i] = char(i * 7 + 3);
         s->samples[0].type = 0x11;
     },
     nullptr},
    {"SF3 sample whose stream is cut short",
     [](BankSpec* s) {
         // The chunk is 64 bytes and the header spans all of them. It opens with the Ogg page
         // signature, so a check of the first four bytes alone would not refuse it.
         s->smpl = "OggS" + std::string(60, '\0');
         s->samples[0] = SampleSpec{0, 64, 0, 0, 22050, 60, 0, 0x11};
     },
     nullptr},
    {"SF3 sample with no bytes",
     [](BankSpec* s) {
         s->samples[0].type = 0x11;
         s->samples[0].end = s->samples[0].start;
     },
     nullptr},
};

TEST(Tsf, DamagedBanksAreRefused) {
    test::LiveCheck live;
    for (const DamageCase& c : kDamage) {
        // Each row starts from a newly built bank, so damage never carries over from one row to
        // the next.
        BankSpec spec = oneSampleBank(testSignal(100));
        if (c.spec) c.spec(&spec);
        std::string bytes = build(spec).bytes;
        if (c.bytes) c.bytes(&bytes);
        // Going through load means the file reader has to refuse the same damage as the memory
        // reader.
        EXPECT_EQ(load(bytes), nullptr) << c.what;
    }
    live.expectNoLeak();
}

TEST(Tsf, ZeroLengthHydraChunksAreRefused) {
    const char* ids[] = {"phdr", "pbag", "pmod", "pgen", "inst", "ibag", "imod", "igen", "shdr"};
    Built built = build(oneSampleBank(testSignal(30)));
    for (const char* id : ids) {
        // The chunk keeps its place but holds nothing: its body is cut out and
        // the enclosing sizes shrink with it.
        std::string bytes = built.bytes;
        size_t at = findChunk(bytes, id);
        u32 size;
        std::memcpy(&size, &bytes[at + 4], 4);
        // The body goes first, because the sizes below are worked out from the shortened string.
        bytes.erase(at + 8, size);
        setSize(&bytes, at + 4, 0);
        setSize(&bytes, 4, u32(bytes.size() - 8));
        // The hydra list is taken to be the last thing in the file: its new size runs from just
        // after its size field to the end.
        size_t pdta = findChunk(bytes, "pdta") - 4;
        setSize(&bytes, pdta, u32(bytes.size() - pdta - 4));
        EXPECT_EQ(load(bytes), nullptr) << id;
    }
}

// ---------------------------------------------------------------------------
// SF3: a Vorbis stream made by sox.

TEST(Tsf, VorbisSampleDecodes) {
    if (!test::haveProgram("sox")) GTEST_SKIP() << "sox is not installed";
    test::TempDir dir;
    std::string ogg = dir.file("tone.ogg");
    // A tenth of a second at 22050 Hz in one channel, which makes 2205 frames.
    ASSERT_EQ(test::runCommand("sox -n -r 22050 -c 1 -t ogg '" + ogg + "' synth 0.1 sine 440 2>/dev/null"), 0);
    std::string stream = test::readText(ogg);
    ASSERT_FALSE(stream.empty());
    BankSpec spec = oneSampleBank({});
    spec.smpl = stream;
    // For a Vorbis sample the header's start and end are byte offsets of the stream within the
    // sample chunk, while the loop points 100 and 2000 count decoded frames.
    spec.samples[0] = SampleSpec{0, u32(stream.size()), 100, 2000, 22050, 69, 0, 0x11};
    test::LiveCheck live;
    tsf* f = load(build(spec).bytes);
    ASSERT_NE(f, nullptr);
    const TsfSample& s = f->data->samples[0];
    // Once loaded, start and end count decoded frames, no longer bytes.
    EXPECT_EQ(s.end - s.start, 2205u);
    EXPECT_EQ(s.loopStart, 100u);
    EXPECT_EQ(s.loopEnd, 2000u);
    f32 peak = 0;
    for (u32 i = s.start; i < s.end; ++i) peak = std::max(peak, std::abs(tsfSampleAt(s.data, s.low, i)));
    // Vorbis is lossy, so the sine's peak is only bracketed, with room above 1 for overshoot.
    EXPECT_GT(peak, 0.5f);
    EXPECT_LT(peak, 1.1f);
    tsf_close(f);

    // Decoding allocates on a path that the plain 16-bit bank does not take, so the failure run is
    // repeated with this one.
    checkFailedAllocations(build(spec).bytes);

    // Headers naming the same stream decode it again each time; a bank may
    // read no more than four times its sample chunk, so a fifth header over
    // the whole stream is refused.
    BankSpec many = spec;
    many.samples.assign(4, spec.samples[0]);
    tsf* four = load(build(many).bytes);
    EXPECT_NE(four, nullptr);
    tsf_close(four);
    many.samples.assign(5, spec.samples[0]);
    EXPECT_EQ(load(build(many).bytes), nullptr);

    // A loop past the decoded frames is refused.
    spec.samples[0].loopEnd = 2206;
    EXPECT_EQ(load(build(spec).bytes), nullptr);
    live.expectNoLeak();
}

// ---------------------------------------------------------------------------
// The Debian banks, against Python's reading of their preset headers.

struct DebianBank {
    const char* path;
    const char* package;
};
const DebianBank kDebianBanks[] = {
    {"/usr/share/sounds/sf2/TimGM6mb.sf2", "timgm6mb-soundfont"},
    {"/usr/share/sounds/sf3/FluidR3Mono_GM.sf3", "fluidr3mono-gm-soundfont"},
};

// One line per preset in file order: bank, number, name. It is compared as text with the script's
// output, so spacing, order and the final newline have to match exactly.
std::string presetListing(const tsf* f) {
    std::string out;
    for (int i = 0; i < tsf_get_presetcount(f); ++i) {
        const TsfPreset& p = f->data->presets[i];
        out += std::to_string(p.bank) + " " + std::to_string(p.number) + " " + tsf_get_presetname(f, i) + "\n";
    }
    return out;
}

TEST(Tsf, DebianBanksMatchTheirPresetHeaders) {
    if (!test::haveProgram("python3")) GTEST_SKIP() << "python3 is not installed";
    int found = 0;
    for (const DebianBank& bank : kDebianBanks) {
        if (!fileExists(bank.path)) {
            std::printf("skipped: %s is absent (install %s)\n", bank.path, bank.package);
            continue;
        }
        ++found;
        test::LiveCheck live;
        u64 fileBytes = 0;
        fileInfo(bank.path, &fileBytes, nullptr);
        AllocatorStats before = defaultAllocatorStats();
        tsf* f = tsf_load_filename(bank.path);
        ASSERT_NE(f, nullptr) << bank.path;
        // The growth in live bytes across the load is what the bank holds. Anything else allocated
        // from the default allocator between the two readings would be counted with it.
        u64 held = defaultAllocatorStats().liveBytes - before.liveBytes;

        std::string python = std::string("python3 '") + KIVO_SOURCE_DIR + "/tests/audio/sf2_presets.py'";
        std::string expected;
        ASSERT_EQ(test::runCommand(python + " '" + bank.path + "'", &expected), 0);
        EXPECT_EQ(presetListing(f), expected) << bank.path;

        // Both banks' zones all play, so every zone naming a target is kept.
        std::string zones;
        test::runCommand(python + " --zones '" + bank.path + "'", &zones);
        // The script's answer is expected as the two counts, preset zones then instrument zones,
        // with one space and a newline.
        EXPECT_EQ(std::to_string(f->data->presetZoneCount) + " " + std::to_string(f->data->instrumentZoneCount) + "\n",
                  zones);

        // Memory against the bytes of the sample chunk.
        std::string info;
        test::runCommand(python + " --smpl '" + bank.path + "'", &info);
        u64 smplBytes = std::stoull(info);
        f64 ratio = f64(held) / f64(smplBytes);
        std::printf("%s: %d presets, %u instrument zones, %u samples; holds %.1f MB for %.1f MB of sample data "
                    "(%.2fx; file %.1f MB)\n",
                    bank.path, tsf_get_presetcount(f), f->data->instrumentZoneCount, f->data->sampleCount,
                    f64(held) / 1e6, f64(smplBytes) / 1e6, ratio, f64(fileBytes) / 1e6);
        // The first sample's type stands for the whole bank. Decoded Vorbis takes far more room
        // than its stream, so the size limit below applies to plain samples only.
        bool vorbis = f->data->sampleCount && (f->data->samples[0].type & 0x10);
        if (!vorbis) {
            // The points as the file holds them, and the records beside them.
            EXPECT_LE(ratio, 1.2) << bank.path;
        }
        // Every zone plays inside its sample.
        for (u32 z = 0; z < f->data->instrumentZoneCount; ++z) {
            // The four points must be in order, start, loop start, loop end, end, which keeps the
            // loop within the played range.
            const TsfZone& zone = f->data->instrumentZones[z];
            ASSERT_LE(zone.start, zone.loopStart);
            ASSERT_LE(zone.loopStart, zone.loopEnd);
            ASSERT_LE(zone.loopEnd, zone.end);
        }
        tsf_close(f);
        live.expectNoLeak();
    }
    // With no bank found nothing was compared, so the test reports a skip rather than a pass.
    if (found == 0) GTEST_SKIP() << "no Debian SoundFont banks installed";
}

}  // namespace
}  // namespace vx
