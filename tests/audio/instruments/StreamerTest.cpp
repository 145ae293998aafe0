// The disk streamer: opening slots, WAV and FLAC decoding against what sox
// decodes from the same files, channel picks, the ring bound, hostile files,
// and the ring handed between a filling thread and a reading one.
#include "core/audio/instruments/Streamer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/audio/instruments/StreamerRig.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

using test::StreamerRig;

// Writes a file, opens a frame range of it in a rig's slot, runs the filling passes and compares
// the ring with known samples. Except in the two-thread test, the passes run on the test's own
// thread, so the state after each call is exact. streamEnd counts in frames of the file, while the
// ring is indexed from the stream's first frame. A slot's `done` tells a source that failed or ran
// out early from a stream delivered in full, which leaves it clear.
u64 fileSize(const std::string& path) { return test::readText(path).size(); }

// The ring of a slot as a plain array of `frames` frames from its first.
std::vector<i16> ringFrames(StreamerRig& rig, u32 slot, u64 frames) {
    StreamSlot& s = rig.slot(slot);
    std::vector<i16> out;
    // Frame f counts from the stream's first frame, not the file's, and wraps at the ring's
    // length. Only frames that have not been overwritten yet can be read back this way.
    for (u64 f = 0; f < frames; ++f)
        for (u32 k = 0; k < s.ringChannels; ++k)
            out.push_back(s.ring[(f % rig.streamer.ringFrames) * s.ringChannels + k]);
    return out;
}

// Opens `path` whole and fills: the slot and its frames in the ring.
u32 streamWhole(StreamerRig& rig, const std::string& path, u64 first, u64 count, u32 channels, u8 pick = 255) {
    StreamFile file = test::streamFileOf(path, fileSize(path), 0, pick);
    u32 slot = streamOpen(rig.get(), &file, first, count, channels);
    EXPECT_NE(slot, kStreamNone);
    // Nothing is released here, so the ring must be at least `count` frames long for the whole
    // range to arrive.
    streamerFill(rig.get());
    return slot;
}

TEST(Streamer, OpenRefusesNothingToReadAndFullSlots) {
    StreamerRig rig(2, 64);
    StreamFile file = test::streamFileOf("/nonexistent", 100);
    EXPECT_EQ(streamOpen(nullptr, &file, 0, 10, 1), kStreamNone);
    EXPECT_EQ(streamOpen(rig.get(), nullptr, 0, 10, 1), kStreamNone);
    EXPECT_EQ(streamOpen(rig.get(), &file, 0, 0, 1), kStreamNone);
    // Getting slot 0 here also shows that the refused calls above took no slot.
    EXPECT_EQ(streamOpen(rig.get(), &file, 0, 10, 1), 0u);
    EXPECT_EQ(streamOpen(rig.get(), &file, 5, 10, 2), 1u);
    EXPECT_EQ(streamOpen(rig.get(), &file, 0, 10, 1), kStreamNone);
    EXPECT_EQ(rig.slot(1).ringChannels, 2u);
    // Nothing is decoded yet, so the end is still the first frame asked for.
    EXPECT_EQ(streamEnd(rig.get(), 1), 5u);
    // A missing file opens as done: nothing comes, the work pass settles.
    streamerFill(rig.get());
    // A failed file does not free its slot; the slot stays taken until its owner closes it.
    EXPECT_EQ(rig.slot(0).state.load(), kStreamOpen);
    EXPECT_TRUE(rig.slot(0).done);
    EXPECT_EQ(streamEnd(rig.get(), 0), 0u);
    streamClose(rig.get(), 0);
    streamClose(rig.get(), 99);  // out of range: nothing
    streamClose(nullptr, 0);
    // The close is settled by this pass, which reports that it had work and leaves the slot free
    // with `done` cleared.
    EXPECT_TRUE(streamerWork(rig.get()));
    EXPECT_EQ(rig.slot(0).state.load(), kStreamFree);
    EXPECT_FALSE(rig.slot(0).done);
    // Slot 1 is still open, but its missing file was settled by the fill above, so it gives the
    // pass nothing to do.
    EXPECT_FALSE(streamerWork(rig.get()));
    EXPECT_FALSE(streamerWork(nullptr));
    streamMissed(rig.get(), 5);
    streamMissed(rig.get(), 2);
    EXPECT_EQ(rig.streamer.missed.load(), 7u);
}

// Files made by sox (WAV) and flac (FLAC) whose ring frames must equal sox's
// own 16-bit decode of the same file.
TEST(Streamer, EveryRingFrameEqualsWhatSoxDecodes) {
    if (!test::haveProgram("sox") || !test::haveProgram("flac")) GTEST_SKIP() << "sox or flac is missing";
    test::TempDir dir;
    struct Case {
        const char* name;
        u32 channels;
        const char* soxFormat;  // sox options of the WAV written
        bool flac;              // then encoded by flac
        u32 ringChannels;
        u8 pick;
        u64 first;
    };
    // Rows with a nonzero first frame start inside the file, so they test seeking as well as
    // decoding. Six channels into two ring channels keep file channels 0 and 1; the row with pick
    // 4 keeps only that channel.
    const Case cases[] = {
        {"mono16", 1, "-b 16", false, 1, 255, 0},
        {"stereo16", 2, "-b 16", false, 2, 255, 0},
        {"stereo24", 2, "-b 24", false, 2, 255, 777},
        {"six24", 6, "-b 24", false, 2, 255, 0},
        {"six24pick", 6, "-b 24", false, 1, 4, 0},
        {"float", 2, "-e floating-point -b 32", false, 2, 255, 0},
        {"sixfloat", 6, "-e floating-point -b 32", false, 2, 255, 300},
        {"int32", 1, "-e signed-integer -b 32", false, 1, 255, 100},
        {"flac16", 1, "-b 16", true, 1, 255, 0},
        {"flac24", 2, "-b 24", true, 2, 255, 0},
        {"flac24seek", 2, "-b 24", true, 2, 255, 9000},
        {"flac6", 6, "-b 16", true, 2, 255, 1234},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string wav = dir.file(std::string(c.name) + ".wav");
        std::string made = c.flac ? dir.file(std::string(c.name) + ".flac") : wav;
        // -D turns dither off, since its noise would differ from one decode to the next. The sines
        // have different frequencies, so a mixed-up channel shows as a large difference.
        std::string command = "sox -D -n -r 44100 -c " + std::to_string(c.channels) + " " + c.soxFormat + " " + wav +
                              " synth 0.6 sine 440 sine 1234 sine 97 sine 3000 sine 50 sine 7000 vol 0.8";
        ASSERT_EQ(test::runCommand(command), 0) << command;
        if (c.flac) { ASSERT_EQ(test::runCommand("flac -s -f -o " + made + " " + wav), 0); }
        std::string raw = dir.file(std::string(c.name) + ".raw");
        ASSERT_EQ(test::runCommand("sox -D " + made + " -t raw -e signed-integer -b 16 " + raw), 0);
        std::string bytes = test::readText(raw);
        u64 frames = bytes.size() / 2 / c.channels;
        // Guards the unsigned subtraction below and leaves enough frames for the comparison to
        // mean something.
        ASSERT_GT(frames, c.first + 1000);
        u64 count = frames - c.first;
        // The ring is longer than the stream, so one fill can finish without a release. For
        // flac24seek, 0.6 s is 26460 frames, the count 17460 and the ring 17476.
        StreamerRig rig(1, u32(count + 16));
        u32 slot = streamWhole(rig, made, c.first, count, c.ringChannels, c.pick);
        EXPECT_FALSE(rig.slot(slot).done);
        ASSERT_EQ(streamEnd(rig.get(), slot), c.first + count);
        std::vector<i16> got = ringFrames(rig, slot, count);
        u64 worst = 0, where = 0;
        for (u64 f = 0; f < count; ++f)
            for (u32 k = 0; k < c.ringChannels; ++k) {
                // Without a pick, ring channel k comes from file channel k. The raw file has 2
                // bytes a sample, so frame 2 of channel 4 in a six-channel file lies at byte 2 *
                // (2 * 6 + 4) = 32.
                u32 source = c.pick == 255 ? k : c.pick;
                i16 want;
                std::memcpy(&want, bytes.data() + 2 * ((c.first + f) * c.channels + source), 2);
                u64 d = u64(std::abs(i32(got[f * c.ringChannels + k]) - i32(want)));
                // Keeps only the largest difference, so a bad decode gives one message with its
                // frame rather than one per sample.
                if (d > worst) {
                    worst = d;
                    where = f;
                }
            }
        // One step is allowed, because reducing 24-bit, 32-bit or float samples to 16 bits may
        // round differently in the two decoders.
        EXPECT_LE(worst, 1u) << "at frame " << where;
    }
}

TEST(Streamer, UnreadableAndEightBitFilesOpenAsDone) {
    test::TempDir dir;
    const std::string eightBit = test::waveBytes(test::WaveShape{1, 1, 8}, std::string(100, '\x80'));
    // The damaged WAVE rows carry sample bytes, so a refusal has to come from the header: the
    // 17-channel row holds 340 bytes, ten whole frames of 34.
    const std::string cases[] = {
        eightBit,
        "garbage garbage garbage garbage",
        "",
        "fLaC not really a stream at all",
        test::waveBytes(test::WaveShape{1, 0, 16}, std::string(100, 'a')),    // no channels
        test::waveBytes(test::WaveShape{1, 17, 16}, std::string(340, 'a')),   // too many
        test::waveBytes(test::WaveShape{2, 1, 16}, std::string(100, 'a')),    // ADPCM
        test::waveBytes(test::WaveShape{3, 1, 16}, std::string(100, 'a')),    // a 16-bit "float"
        test::waveBytes(test::WaveShape{1, 1, 20}, std::string(100, 'a')),    // 20 bits
        test::waveBytes(test::WaveShape{1, 1, 16, -1, 1, true}, std::string(100, 'a')),  // fmt after data
    };
    std::vector<std::string> all(std::begin(cases), std::end(cases));
    if (test::haveProgram("sox")) {
        std::string made = dir.file("eight.wav");
        ASSERT_EQ(test::runCommand("sox -D -n -r 44100 -c 1 -b 8 " + made + " synth 0.1 sine 440"), 0);
        all.push_back(test::readText(made));
    }
    u32 i = 0;
    for (const std::string& bytes : all) {
        // The index moves on here, so a failure that prints 1 belongs to bad0.
        std::string path = dir.file("bad" + std::to_string(i++));
        test::writeText(path, bytes);
        StreamerRig rig(1, 256);
        u32 slot = streamWhole(rig, path, 0, 50, 1);
        EXPECT_TRUE(rig.slot(slot).done) << i;
        EXPECT_EQ(streamEnd(rig.get(), slot), 0u) << i;
    }
}

TEST(Streamer, HostileWavesPlayOnlyWhatIsReallyThere) {
    test::TempDir dir;
    std::vector<i16> samples(300);
    // Runs from -15000 to 14900 without repeating a value, so a shifted or skipped frame changes
    // the comparison.
    for (u32 i = 0; i < 300; ++i) samples[i] = i16(i * 100 - 15000);
    const std::string data = test::pcm16(samples);
    struct Case {
        const char* name;
        std::string bytes;
        u64 frames;  // frames the ring ends up with
    };
    test::WaveShape longData;
    // The header claims 1 GiB where 600 bytes follow, so the end has to come from the file's
    // range.
    longData.dataSize = 1 << 30;
    test::WaveShape noAlign;
    // Zero cannot serve as a frame size; the 300 frames expected below are those of 2 bytes each,
    // from channels and bits.
    noAlign.blockAlign = 0;
    test::WaveShape wideAlign;
    // The 600 bytes then make 600 / 4 = 150 frames.
    wideAlign.blockAlign = 4;  // every frame carries two padding bytes
    const Case cases[] = {
        {"data longer than the file", test::waveBytes(longData, data), 300},
        {"block align 0", test::waveBytes(noAlign, data), 300},
        {"block align wider than a frame", test::waveBytes(wideAlign, data), 150},
        {"a chunk after the data", test::waveBytes(test::WaveShape{}, data) + "LIST\x08\0\0\0abcdefgh", 300},
    };
    for (const Case& c : cases) {
        std::string path = dir.file("hostile");
        // Packed after other bytes and followed by more: reads stay inside its range.
        std::string packed = std::string(37, 'x') + c.bytes + std::string(1000, '\x7f');
        test::writeText(path, packed);
        StreamerRig rig(1, 1024);
        // The range starts at byte 37 and ends with the WAVE. A reader that trusted the long data
        // size would run into the 1000 bytes behind it and deliver 800 frames instead of 300.
        StreamFile file = test::streamFileOf(path, c.bytes.size(), 37);
        // Asks for more frames than any case holds, so the data decides the end and the slot has
        // to report `done`.
        u32 slot = streamOpen(rig.get(), &file, 0, 1000, 1);
        streamerFill(rig.get());
        EXPECT_EQ(streamEnd(rig.get(), slot), c.frames) << c.name;
        EXPECT_TRUE(rig.slot(slot).done) << c.name;
        // In the 150-frame case each frame spans two of the samples, so its ring cannot match them
        // one to one.
        if (c.frames == 300) { EXPECT_EQ(ringFrames(rig, slot, 300), samples) << c.name; }
    }
}

TEST(Streamer, ExtensibleFloatDecodesAsFloat) {
    test::TempDir dir;
    std::string data;
    const float values[] = {0.5f, -0.25f, 1.5f, -2.0f, 0.0001f, -0.999f};
    for (float v : values) {
        u32 raw;
        std::memcpy(&raw, &v, 4);
        test::putLe(&data, raw, 4);
    }
    test::WaveShape shape;
    // With this tag the header's real format is in subTag, where 3 means float. A decoder that
    // ignored it could take the same 32 bits for integers.
    shape.tag = 0xFFFE;
    shape.bits = 32;
    shape.subTag = 3;
    std::string path = dir.file("ext.wav");
    test::writeText(path, test::waveBytes(shape, data));
    StreamerRig rig(1, 64);
    u32 slot = streamWhole(rig, path, 0, 6, 1);
    ASSERT_EQ(streamEnd(rig.get(), slot), 6u);
    // Samples are scaled by 32768 and clamped: 0.5 gives 16384, 1.5 stops at 32767 and -2 at
    // -32768. 0.0001 gives 3.28 and lands on 3, -0.999 gives -32735.2 and lands on -32735.
    EXPECT_EQ(ringFrames(rig, slot, 6), (std::vector<i16>{16384, -8192, 32767, -32768, 3, -32735}));
}

TEST(Streamer, AStereoFileIntoAMonoRingTakesThePickedSide) {
    test::TempDir dir;
    std::vector<i16> samples;
    // The two sides mirror each other, so the sign of a ring sample tells which side it came from.
    for (i16 i = 0; i < 50; ++i) {
        samples.push_back(i16(100 + i));
        samples.push_back(i16(-100 - i));
    }
    test::WaveShape stereo;
    stereo.channels = 2;
    std::string path = dir.file("stereo.wav");
    test::writeText(path, test::waveBytes(stereo, test::pcm16(samples)));
    struct Case {
        u8 pick;
        i16 sign;
    };
    // No pick takes the left side, as pick 0 does. Pick 5 names a channel the file lacks and must
    // give silence, hence the sign 0.
    for (Case c : {Case{255, 1}, Case{0, 1}, Case{1, -1}, Case{5, 0}}) {
        StreamerRig rig(1, 64);
        u32 slot = streamWhole(rig, path, 10, 20, 1, c.pick);
        std::vector<i16> got = ringFrames(rig, slot, 20);
        // The stream starts at file frame 10, whose left sample is 110.
        for (u32 f = 0; f < 20; ++f) ASSERT_EQ(got[f], i16(c.sign * (110 + i32(f)))) << int(c.pick);
    }
}

TEST(Streamer, TheRingNeverRunsMoreThanItsLengthAheadOfTheRelease) {
    test::TempDir dir;
    std::vector<i16> samples(10000);
    for (u32 i = 0; i < samples.size(); ++i) samples[i] = i16(i);
    std::string path = dir.file("long.wav");
    test::writeText(path, test::waveBytes(test::WaveShape{}, test::pcm16(samples)));
    // The stream covers frames 500 to 9499 through a ring of 1000, so it needs nine fills with a
    // release before each but the first.
    StreamerRig rig(1, 1000);
    StreamFile file = test::streamFileOf(path, fileSize(path));
    u32 slot = streamOpen(rig.get(), &file, 500, 9000, 1);
    streamerFill(rig.get());
    // The first frame 500 plus a full ring of 1000.
    EXPECT_EQ(streamEnd(rig.get(), slot), 1500u);
    EXPECT_FALSE(streamerWork(rig.get())) << "a full ring is no work";
    streamRelease(rig.get(), slot, 300);  // below the stream: nothing
    streamRelease(rig.get(), slot, 5000);  // beyond what is written: only up to it
    EXPECT_EQ(rig.slot(slot).released.load(), 1500u);
    streamerFill(rig.get());
    EXPECT_EQ(streamEnd(rig.get(), slot), 2500u);
    // Past the stream's own end at 9500, yet it counts only up to the 2500 written, so the next
    // fill stops at 3500.
    streamRelease(rig.get(), slot, 9600);
    streamerFill(rig.get());
    EXPECT_EQ(streamEnd(rig.get(), slot), 3500u);
    // Six rounds take the end from 3500 to 9500; the other three find the stream complete and must
    // change nothing.
    for (u32 at = 0; at < 9000; at += 1000) {
        streamRelease(rig.get(), slot, streamEnd(rig.get(), slot));
        streamerFill(rig.get());
    }
    EXPECT_EQ(streamEnd(rig.get(), slot), 9500u);
    EXPECT_FALSE(rig.slot(slot).done) << "complete, not failed";
    EXPECT_FALSE(streamerWork(rig.get())) << "complete streams: one pass and done";
}

// The filling thread and the reading thread share only `written` and
// `released`; the reader checks every frame it reads, then stops releasing,
// and the stream stalls instead of overwriting what it has not released.
TEST(Streamer, TwoThreadsHandTheRingOverWithoutOverwriting) {
    test::TempDir dir;
    const u32 total = 200000;
    std::vector<i16> samples(total);
    // The factor is odd, so the low 16 bits do not repeat within 65536 frames. A frame left from
    // an earlier lap of the 4096-frame ring, or written a lap too soon, therefore differs from the
    // expected one.
    for (u32 i = 0; i < total; ++i) samples[i] = i16(i * 7919u);
    std::string path = dir.file("thread.wav");
    test::writeText(path, test::waveBytes(test::WaveShape{}, test::pcm16(samples)));
    StreamerRig rig(2, 4096);
    StreamFile file = test::streamFileOf(path, fileSize(path));
    u32 slot = streamOpen(rig.get(), &file, 0, total, 1);
    std::atomic<bool> stop{false};
    // Avoid ASSERT between here and the join: it returns from the test, and destroying a
    // std::thread that is still joinable ends the process.
    std::thread worker([&] {
        while (!stop.load(std::memory_order_acquire)) streamerWork(rig.get());
    });
    const u32 readUntil = 150000;
    u32 ringLength = 0;
    const i16* ring = streamRing(rig.get(), slot, &ringLength);
    u64 read = 0, mismatches = 0;
    while (read < readUntil) {
        // Frames below this end are ready to read, so the loop compares nothing beyond it.
        u64 end = streamEnd(rig.get(), slot);
        for (; read < end && read < readUntil; ++read)
            if (ring[read % ringLength] != samples[read]) ++mismatches;
        // Comes after the comparison, because the worker may overwrite a frame as soon as it is
        // released.
        streamRelease(rig.get(), slot, read);
    }
    // No more releases: the writer may only fill up to the ring's length ahead.
    u64 stalled = 0;
    // Waits for the worker to fill the ring up to frame 154096. The file has 200000 frames, so it
    // is the missing release that stops the stream there, not the end of the data.
    while ((stalled = streamEnd(rig.get(), slot)) < readUntil + ringLength) {
    }
    // The worker keeps running its passes meanwhile, so a write past the bound has a chance to
    // show.
    for (u32 spin = 0; spin < 2000; ++spin) EXPECT_LE(streamEnd(rig.get(), slot), readUntil + ringLength);
    // The ring now holds frames 150000 to 154095, none of them released, and each must still be
    // intact.
    for (u64 f = readUntil; f < readUntil + ringLength; ++f)
        if (ring[f % ringLength] != samples[f]) ++mismatches;
    stop.store(true, std::memory_order_release);
    // The rig's destructor closes the slot and runs a pass of its own, which must not overlap with
    // the worker's.
    worker.join();
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(stalled, readUntil + ringLength);
    EXPECT_EQ(rig.streamer.busy.load(), 0);
}

TEST(Streamer, ATruncatedFlacPlaysWhatIsThere) {
    if (!test::haveProgram("sox") || !test::haveProgram("flac")) GTEST_SKIP() << "sox or flac is missing";
    test::TempDir dir;
    std::string wav = dir.file("t.wav"), flac = dir.file("t.flac");
    ASSERT_EQ(test::runCommand("sox -D -n -r 44100 -c 1 -b 16 " + wav + " synth 1 sine 440"), 0);
    ASSERT_EQ(test::runCommand("flac -s -f -o " + flac + " " + wav), 0);
    std::string bytes = test::readText(flac);
    for (double keep : {0.9, 0.5, 0.1, 0.01}) {
        std::string cut = dir.file("cut.flac");
        test::writeText(cut, bytes.substr(0, size_t(double(bytes.size()) * keep)));
        // Longer than the 44100 frames asked for, so a stream that stops early was stopped by the
        // cut file and not by a full ring.
        StreamerRig rig(1, 50000);
        u32 slot = streamWhole(rig, cut, 0, 44100, 1);
        EXPECT_TRUE(rig.slot(slot).done) << keep;
        EXPECT_LT(streamEnd(rig.get(), slot), 44100u) << keep;
        // A steady sine compresses evenly, so the share of bytes kept roughly limits the share of
        // frames. With half the file the limit is 22050 + 4096 = 26146.
        EXPECT_LE(double(streamEnd(rig.get(), slot)), keep * 44100 + 4096) << keep;
    }
}

}  // namespace
}  // namespace vx
