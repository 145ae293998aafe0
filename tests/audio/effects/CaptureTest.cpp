/*
 * Checks how a capture reference finds its model and what the capture processor plays when it has
 * none. A reference names a model by the hash of its file; the bytes come either from the
 * reference itself or from a folder set for the whole process. Parsed models are shared by hash
 * across references, so each test uses its own salts to stay clear of models another has loaded.
 */
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/audio/effects/Amp.h"
#include "core/audio/effects/Capture.h"
#include "core/audio/effects/NamReader.h"
#include "core/model/AmpPresets.h"
#include "core/model/CaptureLibrary.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// A small valid model; `salt` makes distinct files (and hashes).
std::string modelFile(int salt) {
    // The salt goes into both the second weight and the name, so the parsed result can be traced
    // to its file.
    return "{\"version\":\"0.5.2\",\"architecture\":\"Linear\",\"config\":{\"receptive_field\":2,\"bias\":false},"
           "\"weights\":[0.5," + std::to_string(salt) + "],\"metadata\":{\"name\":\"m" + std::to_string(salt) + "\"}}";
}

// With keepBytes the reference points into the caller's string without copying, so the string must
// outlive it and stay unmodified. Without it, only hash and size are known.
CaptureRef refOf(std::string& bytes, bool keepBytes) {
    CaptureRef ref{};
    captureHash(bytes.data(), bytes.size(), ref.hash);
    ref.bytes = keepBytes ? reinterpret_cast<u8*>(bytes.data()) : nullptr;
    ref.size = bytes.size();
    ref.standIn = 2;
    return ref;
}

TEST(Capture, KeptBytesParseOnFirstAskAndOneHashIsOneParse) {
    std::string file = modelFile(101);
    CaptureRef a = refOf(file, true), b = refOf(file, false);
    EXPECT_EQ(captureState(a), u32(kCaptureParsed));
    // b carries no bytes and succeeds only because a, asked first, has already parsed the same
    // hash. Swapping these two lines would break the test.
    EXPECT_EQ(captureState(b), u32(kCaptureParsed));
    ASSERT_NE(captureModel(a), nullptr);
    EXPECT_EQ(captureModel(a), captureModel(b));
    EXPECT_EQ(captureInfo(a), captureInfo(b));
    EXPECT_STREQ(captureInfo(b)->name, "m101");
    EXPECT_FALSE(captureLoadsHere(a));

    std::string bad = "{\"version\":\"0.5.2\"}";
    CaptureRef failed = refOf(bad, true);
    EXPECT_EQ(captureState(failed), u32(kCaptureFailed));
    EXPECT_EQ(captureInfo(failed), nullptr);
    EXPECT_NE(captureError(failed), 0u);
}

TEST(Capture, BytesComeFromTheFolderWhenTheirHashMatches) {
    test::TempDir dir;
    std::string file = modelFile(202);
    CaptureRef ref = refOf(file, false);
    // Asking before the file exists must not fix the answer: the same reference has to parse once
    // the folder is set.
    EXPECT_EQ(captureState(ref), u32(kCaptureNothing));
    test::writeText(dir.file(std::string(ref.hash) + ".nam"), file);
    ASSERT_TRUE(setCaptureFolder(dir.path.c_str()));
    EXPECT_EQ(captureState(ref), u32(kCaptureParsed));

    // A file whose bytes are not what its name says is ignored.
    std::string other = modelFile(303), wrong = modelFile(304);
    CaptureRef lie = refOf(other, false);
    test::writeText(dir.file(std::string(lie.hash) + ".nam"), wrong);
    ASSERT_TRUE(setCaptureFolder(dir.path.c_str()));
    EXPECT_EQ(captureState(lie), u32(kCaptureNothing));
    // So are bytes a song carries under another hash.
    CaptureRef carried = refOf(wrong, true);
    // The bytes are a valid model, but now filed under the hash of a different one, so only the
    // hash check can reject them.
    std::memcpy(carried.hash, lie.hash, sizeof carried.hash);
    EXPECT_EQ(captureState(carried), u32(kCaptureNothing));
    EXPECT_TRUE(setCaptureFolder(nullptr));
    EXPECT_FALSE(setCaptureFolder(std::string(1024, 'a').c_str()));
}

TEST(Capture, TheProcessorPlaysItsStandInPreset) {
    std::vector<f32> x(2048);
    for (u32 i = 0; i < x.size(); ++i) x[i] = 0.3f * f32(std::sin(0.03 * i));
    // With no capture given, a standIn of 1 must match the Clean amp preset bit for bit, latency
    // included in the output.
    ProcessorNode* clean = createCapture(nullptr, 48000, nullptr, nullptr, nullptr, 1, 2, 512, false);
    EXPECT_EQ(clean->latency, 31u);
    ProcessorNode* amp = createAmp(nullptr, 48000, ampPreset(u32(ampPresetIndex("Clean"))).values);
    std::vector<f32> a = x, b = x;
    f32* ca[1] = {a.data()};
    f32* cb[1] = {b.data()};
    clean->process(clean->self, ca, 1, u32(a.size()));
    amp->process(amp->self, cb, 1, u32(b.size()));
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * 4), 0);
    clean->setParam(clean->self, 1, NAN);
    clean->reset(clean->self);
    clean->destroy(clean->self);
    amp->destroy(amp->self);

    // Values outside the presets, 0 and 8, leave the samples untouched and add no latency.
    for (u8 standIn : {u8(0), u8(8)}) {
        ProcessorNode* none = createCapture(nullptr, 48000, nullptr, nullptr, nullptr, standIn, 2, 512, false);
        EXPECT_EQ(none->latency, 0u);
        std::vector<f32> c = x;
        f32* cc[1] = {c.data()};
        none->process(none->self, cc, 1, u32(c.size()));
        EXPECT_EQ(std::memcmp(c.data(), x.data(), x.size() * 4), 0);
        none->destroy(none->self);
    }
}

}  // namespace
}  // namespace vx
