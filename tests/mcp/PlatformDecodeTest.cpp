// The recording decoder over files sox writes: every format it reads, mono,
// stereo and 5.1 down to one or two channels at the file's own rate, the frame
// count sox reports, and the kinds it refuses.
#include "tools/mcp/PlatformDecode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "tests/support/TestSupport.h"

namespace {

using namespace vx::test;

// Has sox synthesise short tones into a temporary folder, reads each file back whole and checks
// what the decoder makes of the bytes. decode() fills a Decoded, which owns the sample buffer
// until it goes out of scope, and soxFrames() gives the independent frame count to compare with.
// Tests that need sox skip themselves when sox or soxi is missing. The refusals also cover byte
// strings built in memory, which run without sox.
bool haveSox() { return std::system("command -v sox >/dev/null 2>&1 && command -v soxi >/dev/null 2>&1") == 0; }

struct Decoded {
    bool ok = false;
    float* samples = nullptr;
    uint64_t frames = 0;
    unsigned channels = 0;
    double rate = 0;
    // Runs on an early return from a failed ASSERT too, and with null samples after a refusal.
    // Pass a Decoded by reference: a copy would release the same buffer a second time.
    ~Decoded() { kivomcp::platformRelease(nullptr, samples); }
};

// Overwrites d.samples without releasing what it held, so each call needs a fresh Decoded.
void decode(const std::string& bytes, const char* name, Decoded& d) {
    d.ok = kivomcp::platformDecode(nullptr, bytes.data(), bytes.size(), name, &d.samples, &d.frames, &d.channels,
                                   &d.rate) != 0;
}

long soxFrames(const std::string& path) {
    std::string out;
    // EXPECT rather than ASSERT, which can't be used in a function that returns a value.
    EXPECT_EQ(runCommand("soxi -s '" + path + "'", &out), 0);
    return std::atol(out.c_str());
}

TEST(PlatformDecode, WhatSoxWritesDecodes) {
    if (!haveSox()) GTEST_SKIP() << "sox is not installed (scripts/deps --test installs it)";
    TempDir dir;
    struct Case {
        const char* ext;
        int channels;       // written
        int rate;
        unsigned expected;  // channels handed out
        // At 48000 Hz the 1.5 s tone is 72000 frames, so a slack of 2400 (50 ms) accepts 69600 to
        // 74400.
        long slack;         // frames a lossy decoder may add or drop
    };
    const Case kCases[] = {
        {"wav", 1, 44100, 1, 0},  {"wav", 2, 48000, 2, 0},  {"wav", 6, 44100, 2, 0},  {"aiff", 1, 22050, 1, 0},
        {"aiff", 6, 48000, 2, 0}, {"caf", 2, 44100, 2, 0},  {"flac", 2, 96000, 2, 0}, {"flac", 6, 44100, 2, 0},
        {"ogg", 2, 44100, 2, 0},  {"ogg", 1, 32000, 1, 0},  {"mp3", 1, 44100, 1, 2400}, {"mp3", 2, 48000, 2, 2400},
    };
    for (const Case& c : kCases) {
        std::string path = dir.file("t" + std::to_string(c.channels) + "_" + std::to_string(c.rate) + "." + c.ext);
        std::string make = "sox -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " '" + path +
                           "' synth 1.5 sine 440 2>/dev/null";
        if (runCommand(make, nullptr) != 0) {
            ADD_FAILURE() << "sox couldn't write " << c.ext << " (libsox-fmt-mp3 for MP3)";
            continue;
        }
        Decoded d;
        decode(readText(path), path.c_str(), d);
        ASSERT_TRUE(d.ok) << path;
        EXPECT_EQ(d.channels, c.expected) << path;
        EXPECT_EQ(d.rate, double(c.rate)) << path;
        long expected = soxFrames(path);
        EXPECT_LE(std::labs(long(d.frames) - expected), c.slack) << path << ": " << d.frames << " vs " << expected;
        double energy = 0;
        // Samples are interleaved, hence frames times channels values. The sum catches a buffer of
        // the right length that holds only silence.
        for (uint64_t i = 0; i < d.frames * d.channels; ++i) energy += double(d.samples[i]) * d.samples[i];
        EXPECT_GT(energy, 0) << path;
    }
}

TEST(PlatformDecode, TheCentreOfASurroundFileIsInTheMiddle) {
    if (!haveSox()) GTEST_SKIP() << "sox is not installed (scripts/deps --test installs it)";
    TempDir dir;
    std::string mono = dir.file("c.wav"), surround = dir.file("c51.wav");
    ASSERT_EQ(runCommand("sox -n -r 44100 -c 1 '" + mono + "' synth 1 sine 440 2>/dev/null", nullptr), 0);
    // Front left, front right, centre, LFE, surrounds: the tone in the centre.
    ASSERT_EQ(runCommand("sox '" + mono + "' -c 6 '" + surround + "' remix 0 0 1 0 0 0 2>/dev/null", nullptr), 0);
    Decoded d;
    decode(readText(surround), "c51.wav", d);
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.channels, 2u);
    double left = 0, right = 0;
    for (uint64_t f = 0; f < d.frames; ++f) {
        left += std::fabs(d.samples[2 * f]);
        right += std::fabs(d.samples[2 * f + 1]);
        // Exact equality holds only if the centre is mixed into both sides with the same weight.
        ASSERT_EQ(d.samples[2 * f], d.samples[2 * f + 1]) << f;
    }
    // Without this, two silent channels would pass as equal.
    EXPECT_GT(left, 0);
    EXPECT_EQ(left, right);
}

TEST(PlatformDecode, WhatItRefuses) {
    struct Case {
        std::string bytes;
        const char* why;
    };
    // The length is explicit because the bytes contain NULs, and the literal is split after \x20
    // because the f of ftyp would otherwise be read as another hex digit.
    std::string m4a("\0\0\0\x20" "ftypM4A \0\0\0\0M4A mp42isom", 28);
    const Case kCases[] = {
        {m4a, "an MPEG-4 file"},
        {"", "nothing"},
        {"RIFF\x24\0\0\0WAVEfmt ", "a cut header"},
        {std::string(1000, '\x55'), "noise"},
    };
    for (const Case& c : kCases) {
        Decoded d;
        decode(c.bytes, "x.m4a", d);
        EXPECT_FALSE(d.ok) << c.why;
        EXPECT_EQ(d.samples, nullptr) << c.why;
    }
    // Placed after the in-memory cases so that they run even without sox.
    if (!haveSox()) GTEST_SKIP() << "sox is not installed (scripts/deps --test installs it)";
    TempDir dir;
    // One rate below and one above those decoded in the other tests, which span 4000 to 96000 Hz.
    for (int rate : {2000, 384000}) {
        std::string path = dir.file("r" + std::to_string(rate) + ".wav");
        ASSERT_EQ(runCommand("sox -n -r " + std::to_string(rate) + " -c 1 '" + path + "' synth 0.5 sine 200 2>/dev/null",
                             nullptr),
                  0);
        Decoded d;
        decode(readText(path), "r.wav", d);
        EXPECT_FALSE(d.ok) << rate << " Hz is no recording's rate";
    }
}

TEST(PlatformDecode, ReadingStopsAfterSevenMinutes) {
    if (!haveSox()) GTEST_SKIP() << "sox is not installed (scripts/deps --test installs it)";
    TempDir dir;
    std::string path = dir.file("long.wav");
    // 430 s is ten seconds past the cap, and the low mono rate keeps the file small.
    ASSERT_EQ(runCommand("sox -n -r 4000 -c 1 '" + path + "' synth 430 sine 100 2>/dev/null", nullptr), 0);
    Decoded d;
    decode(readText(path), "long.wav", d);
    ASSERT_TRUE(d.ok);
    // A long recording is cut, not refused: 1680000 of its 1720000 frames come back.
    EXPECT_EQ(d.frames, uint64_t(420 * 4000));
}

}  // namespace
