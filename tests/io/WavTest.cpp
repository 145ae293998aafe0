/*
 * Tests the WAV writer and the decoder for WAV and FLAC, passing whole files as byte arrays in
 * memory. What the writer produces is checked field by field, read back through decode() and,
 * where sox and python3 are installed, shown to those programs. The decoder's input comes from the
 * writer, from buildWav with hand-set fields, and from sox and flac. An AudioData is given init
 * before its first decode and destroy after its last, and may be decoded into many times in
 * between. Without the external programs, the checks that need them are skipped, so a pass then
 * covers less.
 */
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/io/Wav.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

using Bytes = std::vector<u8>;

// Puts the low byte first whatever the host's byte order: 0x44 0xAC gives 0xAC44, which is 44100.
// There is no bounds check, so the caller must know that at + 1 lies inside b.
u32 le16(const Bytes& b, size_t at) { return u32(b[at]) | u32(b[at + 1]) << 8; }
u32 le32(const Bytes& b, size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }
// Keeps only the low 16 bits of v: 65537 would be stored as 1.
void put16(Bytes* b, u32 v) {
    b->push_back(u8(v));
    b->push_back(u8(v >> 8));
}
void put32(Bytes* b, u32 v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
// Takes exactly four characters and no terminator, so tag must hold at least four.
void putTag(Bytes* b, const char* tag) { b->insert(b->end(), tag, tag + 4); }

// Both conversions go by range and not by terminator, so zero bytes inside a file survive the trip
// through the string-based file helpers.
Bytes toBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string toString(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Decodes a copy of exactly the given bytes, so an overread shows under
// AddressSanitizer.
bool decode(const Bytes& bytes, AudioData* audio, size_t length = size_t(-1)) {
    // The default length is the largest size_t and is cut down here to the whole array; the
    // truncation tests pass n to get just the first n bytes.
    if (length > bytes.size()) length = bytes.size();
    Bytes exact(bytes.begin(), bytes.begin() + long(length));
    // Empty input is handed over as a null pointer with size 0, so the decoder must check the size
    // before it reads.
    return decodeAudio(exact.empty() ? nullptr : exact.data(), exact.size(), audio);
}

// Copies the interleaved samples out, so that they can be compared with == and outlive the
// AudioData.
std::vector<f32> samplesOf(const AudioData& audio) {
    return std::vector<f32>(audio.samples.items, audio.samples.items + audio.samples.count);
}

// A deterministic test signal: two sines per channel plus a little noise,
// peaking near 0.9, interleaved.
std::vector<f32> makeSignal(u32 frames, u32 channels) {
    std::vector<f32> out(size_t(frames) * channels);
    // The generator starts from the same state on each call and steps once per sample, so equal
    // arguments give equal signals. The u32 arithmetic wraps by design of the language, without
    // undefined behaviour.
    u32 state = 12345;
    for (u32 f = 0; f < frames; ++f) {
        for (u32 c = 0; c < channels; ++c) {
            state = state * 1664525u + 1013904223u;
            // The top 24 bits over 2^24 lie in [0, 1), which puts the noise in [-0.05, 0.05).
            // Added to sines of 0.5 and 0.3 the sum stays within 0.85, so no conversion clips this
            // signal.
            f64 noise = (f64(state >> 8) / 16777216.0 - 0.5) * 0.1;
            // Time is reckoned at 44100 frames a second whatever rate the file later declares; the
            // tests compare sample values, so the pitch does not matter.
            f64 t = f64(f) / 44100.0;
            // The first sine rises by 110 Hz per channel, so channels that were swapped or mixed
            // up would show in a comparison.
            out[size_t(f) * channels + c] =
                f32(0.5 * std::sin(2 * M_PI * (220.0 + 110.0 * c) * t) + 0.3 * std::sin(2 * M_PI * 3001.0 * t) + noise);
        }
    }
    return out;
}

// Takes two-channel samples only: write counts frames, hence size() / 2. The bytes are copied out
// after finish has completed the file and before destroy gives up the writer's storage.
Bytes writeWav(u32 bits, const std::vector<f32>& stereo, u32 rate = 44100) {
    WavWriter writer;
    writer.init(nullptr, rate, bits);
    EXPECT_EQ(writer.write(stereo.data(), u32(stereo.size() / 2)), u32(stereo.size() / 2));
    writer.finish();
    Bytes bytes(writer.bytes.items, writer.bytes.items + writer.bytes.count);
    writer.destroy();
    return bytes;
}

void writeFile(const std::string& path, const Bytes& bytes) { test::writeText(path, toString(bytes)); }
Bytes readFile(const std::string& path) { return toBytes(test::readText(path)); }

// Stores the floats in host byte order with no header. The sox commands read them with -L, so the
// host must be little-endian.
void writeRawFloats(const std::string& path, const std::vector<f32>& samples) {
    std::string raw(samples.size() * 4, '\0');
    std::memcpy(raw.data(), samples.data(), raw.size());
    test::writeText(path, raw);
}

std::vector<f32> readRawFloats(const std::string& path) {
    std::string raw = test::readText(path);
    // The division drops a partial float at the end, and the copy below takes only the whole ones.
    std::vector<f32> out(raw.size() / 4);
    std::memcpy(out.data(), raw.data(), out.size() * 4);
    return out;
}

// A hand-made RIFF/WAVE file: a format chunk from the fields, any extra chunks,
// then the data chunk.
struct WavFields {
    // The defaults describe 16-bit stereo integer PCM, so a test sets just the fields it is about.
    // The fields are independent: changing channels or bits leaves blockAlign as it was.
    u32 tag = 1;
    u32 channels = 2;
    u32 rate = 44100;
    u32 blockAlign = 4;
    u32 bits = 16;
    // Both the size declared in the chunk header and the number of bytes written, apart from a pad
    // byte when it is odd.
    u32 fmtSize = 16;
    u32 subTag = 0;  // written when fmtSize >= 40
    Bytes data;
    Bytes before;  // chunks between "fmt " and "data"
};

Bytes buildWav(const WavFields& s) {
    Bytes b;
    putTag(&b, "RIFF");
    // Holds the place of the RIFF size, which is filled in at the end when the length is known.
    put32(&b, 0);
    putTag(&b, "WAVE");
    putTag(&b, "fmt ");
    put32(&b, s.fmtSize);
    Bytes fmt;
    put16(&fmt, s.tag);
    put16(&fmt, s.channels);
    put32(&fmt, s.rate);
    // Bytes per second follow from blockAlign as given, even where a test makes that disagree with
    // channels and bits.
    put32(&fmt, s.rate * s.blockAlign);
    put16(&fmt, s.blockAlign);
    put16(&fmt, s.bits);
    // Cuts or zero-fills the 16 bytes built above to the declared size, rounded up to even. A size
    // of 14 loses the bits field; 18 adds an extension size of zero.
    fmt.resize(s.fmtSize + (s.fmtSize & 1));
    if (s.fmtSize >= 40) {
        // The sub-format begins at byte 24 of the chunk: 16 common bytes, then the extension size
        // (2), valid bits (2) and channel mask (4). Its first two bytes carry the format tag; the
        // rest stays zero here.
        fmt[24] = u8(s.subTag);
        fmt[25] = u8(s.subTag >> 8);
    }
    b.insert(b.end(), fmt.begin(), fmt.end());
    b.insert(b.end(), s.before.begin(), s.before.end());
    putTag(&b, "data");
    put32(&b, u32(s.data.size()));
    b.insert(b.end(), s.data.begin(), s.data.end());
    // The RIFF size counts what follows its own field, hence the 8 bytes less. Unlike put32, the
    // memcpy below stores it in host order, so this too needs a little-endian host.
    u32 riff = u32(b.size() - 8);
    std::memcpy(&b[4], &riff, 4);
    return b;
}

// --- The writer -------------------------------------------------------------

struct HeaderCase {
    // The depth passed to init; the remaining fields are what the file must then contain.
    u32 bitsAsked;
    u32 bits;
    u32 headerBytes;
    u32 tag;
    u32 fmtSize;
    // Offset of the data chunk's size field. It is the last field of the header, so it equals
    // headerBytes - 4.
    u32 dataSizeAt;
};

TEST(WavWriterTest, HeaderLayout) {
    // Depths of 20 and 0 are expected to come out as 24. The 32-bit float header is 14 bytes
    // longer than the others: 2 for the extension size and 12 for a fact chunk, making 44 + 14 =
    // 58.
    static const HeaderCase kCases[] = {
        {16, 16, 44, 1, 16, 40},
        {24, 24, 44, 1, 16, 40},
        {20, 24, 44, 1, 16, 40},
        {0, 24, 44, 1, 16, 40},
        {32, 32, 58, 3, 18, 54},
    };
    const u32 frames = 5;
    std::vector<f32> stereo(frames * 2, 0.25f);
    for (const HeaderCase& c : kCases) {
        SCOPED_TRACE("bits asked " + std::to_string(c.bitsAsked));
        Bytes b = writeWav(c.bitsAsked, stereo, 48000);
        // At 24 bits this is 5 * 2 * 24 / 8 = 30 bytes. Two channels make the data size even at
        // each depth, so no pad byte is allowed for in the total.
        u32 dataBytes = frames * 2 * c.bits / 8;
        ASSERT_EQ(b.size(), c.headerBytes + dataBytes);
        EXPECT_EQ(toString(Bytes(b.begin(), b.begin() + 4)), "RIFF");
        EXPECT_EQ(le32(b, 4), b.size() - 8);
        EXPECT_EQ(toString(Bytes(b.begin() + 8, b.begin() + 16)), "WAVEfmt ");
        EXPECT_EQ(le32(b, 16), c.fmtSize);
        EXPECT_EQ(le16(b, 20), c.tag);
        EXPECT_EQ(le16(b, 22), 2u);
        EXPECT_EQ(le32(b, 24), 48000u);
        // Two channels of bits / 8 bytes make bits / 4 bytes a frame: 6 at 24 bits, so 288000
        // bytes a second.
        EXPECT_EQ(le32(b, 28), 48000u * c.bits / 4);
        EXPECT_EQ(le16(b, 32), c.bits / 4);
        EXPECT_EQ(le16(b, 34), c.bits);
        EXPECT_EQ(toString(Bytes(b.begin() + c.dataSizeAt - 4, b.begin() + c.dataSizeAt)), "data");
        EXPECT_EQ(le32(b, c.dataSizeAt), dataBytes);
        if (c.bits == 32) {
            // The 16 common format bytes end at offset 36. Then come the zero extension size, the
            // fact tag, its chunk size of 4 and the length, which is counted in frames and not in
            // samples over both channels.
            EXPECT_EQ(le16(b, 36), 0u);
            EXPECT_EQ(toString(Bytes(b.begin() + 38, b.begin() + 42)), "fact");
            EXPECT_EQ(le32(b, 42), 4u);
            EXPECT_EQ(le32(b, 46), frames);
        }
    }
}

// A constant input leaves dither as the only source of variation in the output. Each value seen
// must be in the allowed set, and at least two different ones must appear, or no dither was
// applied.
TEST(WavWriterTest, SixteenBitDitherStaysWithinOneStep) {
    struct DitherCase {
        f32 input;
        std::set<int> allowed;
    };
    // Inputs beyond full scale must end up next to it and not wrap round to the other sign. The
    // sets are uneven because i16 has room for -32768 below -32767 but nothing above 32767. NaN
    // has to come out like silence.
    const DitherCase kCases[] = {
        {1.5f, {32766, 32767}},
        {-1.5f, {-32766, -32767, -32768}},
        {0.0f, {-1, 0, 1}},
        {std::nanf(""), {-1, 0, 1}},
    };
    for (const DitherCase& c : kCases) {
        std::vector<f32> stereo(2000, c.input);
        Bytes b = writeWav(16, stereo);
        std::set<int> seen;
        // Samples start right after the 44-byte header. The cast to i16 restores the sign, so
        // 0xFFFF counts as -1.
        for (size_t at = 44; at < b.size(); at += 2) seen.insert(int(i16(le16(b, at))));
        for (int v : seen) EXPECT_TRUE(c.allowed.count(v)) << "input " << c.input << " gave " << v;
        EXPECT_GT(seen.size(), 1u) << "input " << c.input << ": no dither";
    }
}

TEST(WavWriterTest, SameFramesGiveSameBytes) {
    std::vector<f32> stereo = makeSignal(3000, 2);
    Bytes a = writeWav(16, stereo);
    Bytes b = writeWav(16, stereo);
    // Equality here requires each writer to start its dither from the same state.
    EXPECT_EQ(a, b);
    // In pieces, too: the dither state carries across writes.
    WavWriter writer;
    writer.init(nullptr, 44100, 16);
    writer.write(stereo.data(), 1000);
    // The offset counts samples while the length counts frames: 2000 samples are the 1000 frames
    // already written, and 2000 more frames complete the 3000.
    writer.write(stereo.data() + 2000, 2000);
    writer.finish();
    EXPECT_EQ(Bytes(writer.bytes.items, writer.bytes.items + writer.bytes.count), a);
    writer.destroy();
}

TEST(WavWriterTest, ReadsBackThroughOurDecoder) {
    std::vector<f32> stereo = makeSignal(500, 2);
    // Full scale at both ends is where the difference in scaling described below is largest.
    stereo[0] = 1.0f;
    stereo[1] = -1.0f;
    struct RoundTrip {
        u32 bits;
        // In units of full scale: 2.6 steps of 1/32768 are about 0.00008. Zero asks for exactly
        // the same float back.
        f32 tolerance;
    };
    // Dither and rounding each add up to an LSB; writing scales by 2^n - 1,
    // reading by 2^n, another LSB at full scale.
    const RoundTrip kCases[] = {{16, 2.6f / 32768}, {24, 2.0f / 8388608}, {32, 0.0f}};
    for (const RoundTrip& c : kCases) {
        AudioData audio;
        audio.init(nullptr);
        ASSERT_TRUE(decode(writeWav(c.bits, stereo, 22050), &audio)) << c.bits;
        EXPECT_EQ(audio.frames, 500u);
        EXPECT_EQ(audio.channels, 2u);
        EXPECT_EQ(audio.rate, 22050.0f);
        std::vector<f32> got = samplesOf(audio);
        ASSERT_EQ(got.size(), stereo.size());
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_NEAR(got[i], stereo[i], c.tolerance) << c.bits << "-bit sample " << i;
        }
        audio.destroy();
    }
}

TEST(WavWriterTest, OtherToolsReadWhatWeWrite) {
    if (!test::haveProgram("sox") || !test::haveProgram("python3")) GTEST_SKIP() << "sox or python3 missing";
    test::TempDir dir;
    std::vector<f32> stereo = makeSignal(1234, 2);
    struct ToolCase {
        u32 bits;
        const char* encoding;
    };
    const ToolCase kCases[] = {
        {16, "16-bit Signed Integer PCM"},
        {24, "24-bit Signed Integer PCM"},
        {32, "32-bit Floating Point PCM"},
    };
    for (const ToolCase& c : kCases) {
        std::string path = dir.file("w" + std::to_string(c.bits) + ".wav");
        writeFile(path, writeWav(c.bits, stereo, 48000));
        std::string info;
        // 2>&1 puts sox's error text into info as well, so a failed assertion prints the reason.
        ASSERT_EQ(test::runCommand("sox --i '" + path + "' 2>&1", &info), 0) << info;
        EXPECT_NE(info.find("Sample Encoding: " + std::string(c.encoding)), std::string::npos) << info;
        // sox pads its labels to a common width, so the spaces before the colon are part of the
        // match.
        EXPECT_NE(info.find("Channels       : 2"), std::string::npos) << info;
        EXPECT_NE(info.find("Sample Rate    : 48000"), std::string::npos) << info;
        // sox counts samples per channel, so this is the frame count and not 2468.
        EXPECT_NE(info.find("= 1234 samples"), std::string::npos) << info;
        if (c.bits == 32) continue;  // Python's wave module reads integer PCM only
        std::string params;
        // The script prints channels, bytes per sample, rate, frames and the number of bytes
        // really read. Asking for 99999 frames returns all there are, so the last number proves
        // that the data is present and not merely declared.
        ASSERT_EQ(test::runCommand("python3 -c \"import wave,sys; w=wave.open(sys.argv[1]); "
                                   "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes(), "
                                   "len(w.readframes(99999)))\" '" +
                                       path + "' 2>&1",
                                   &params),
                  0)
            << params;
        // For 24 bits the line ends in 1234 * 24 / 4 = 7404 bytes.
        EXPECT_EQ(params, "2 " + std::to_string(c.bits / 8) + " 48000 1234 " + std::to_string(1234 * c.bits / 4) + "\n");
    }
}

TEST(WavWriterTest, GivesEverythingBack) {
    // Set up before the first writer and asked after the last is destroyed, so storage still held
    // by one of them would show.
    test::LiveCheck live;
    std::vector<f32> stereo = makeSignal(10000, 2);
    for (u32 bits : {16u, 24u, 32u}) {
        WavWriter writer;
        writer.init(nullptr, 44100, bits);
        writer.write(stereo.data(), 10000);
        writer.finish();
        writer.destroy();
    }
    // A zero-filled writer that never saw init must still accept destroy.
    WavWriter zeroed{};
    zeroed.destroy();
    live.expectNoLeak();
}

// --- Decoding WAV ---------------------------------------------------------

TEST(WavDecodeTest, FilesMadeBySox) {
    if (!test::haveProgram("sox")) GTEST_SKIP() << "sox missing";
    test::TempDir dir;
    struct SoxCase {
        const char* name;
        u32 channels;
        const char* options;  // output options for sox
        u32 bits;
        u32 expectTag;  // format tag in the file sox wrote
    };
    // In these cases sox chooses the extensible header (0xFFFE) for integers wider than 16 bits
    // and for more than two channels, while -t wavpcm forces the plain one. Listing both forms
    // sends the same depths through each header layout.
    const SoxCase kCases[] = {
        {"u8 mono", 1, "-e unsigned-integer -b 8", 8, 1},
        {"s16 stereo", 2, "-e signed-integer -b 16", 16, 1},
        {"s24 stereo extensible", 2, "-e signed-integer -b 24", 24, 0xFFFE},
        {"s24 stereo plain", 2, "-e signed-integer -b 24 -t wavpcm", 24, 1},
        {"s32 stereo extensible", 2, "-e signed-integer -b 32", 32, 0xFFFE},
        {"s32 stereo plain", 2, "-e signed-integer -b 32 -t wavpcm", 32, 1},
        {"f32 stereo", 2, "-e floating-point -b 32", 32, 3},
        {"f64 mono", 1, "-e floating-point -b 64", 64, 3},
        {"s16 three channels extensible", 3, "-e signed-integer -b 16", 16, 0xFFFE},
        {"s24 six channels extensible", 6, "-e signed-integer -b 24", 24, 0xFFFE},
    };
    for (const SoxCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // With 8-bit mono the odd count also gives a data chunk of odd size.
        const u32 frames = 3001;
        std::vector<f32> signal = makeSignal(frames, c.channels);
        std::string raw = dir.file("in.raw");
        std::string wav = dir.file("out.wav");
        std::string ref = dir.file("ref.raw");
        writeRawFloats(raw, signal);
        std::string log;
        // -D keeps sox from adding dither. The raw input is simply declared to be at 32000 Hz, so
        // nothing is resampled.
        ASSERT_EQ(test::runCommand("sox -D -t raw -r 32000 -e floating-point -b 32 -L -c " + std::to_string(c.channels) +
                                       " '" + raw + "' " + c.options + " '" + wav + "' 2>&1",
                                   &log),
                  0)
            << log;
        // The reference is sox's own reading of the file it wrote, not the original signal. The
        // rounding to the file's depth is then on both sides, and only the decoding is compared.
        ASSERT_EQ(test::runCommand("sox '" + wav + "' -t raw -e floating-point -b 32 -L '" + ref + "' 2>&1", &log), 0)
            << log;
        Bytes bytes = readFile(wav);
        // Offset 20 is the format tag, after 12 bytes of RIFF header and 8 of chunk header. If sox
        // wrote another header form than expected, the case would no longer test what its name
        // says.
        ASSERT_EQ(le16(bytes, 20), c.expectTag);
        std::vector<f32> expected = readRawFloats(ref);

        AudioData audio;
        audio.init(nullptr);
        ASSERT_TRUE(decode(bytes, &audio));
        EXPECT_EQ(audio.frames, frames);
        EXPECT_EQ(audio.channels, c.channels);
        EXPECT_EQ(audio.rate, 32000.0f);
        std::vector<f32> got = samplesOf(audio);
        ASSERT_EQ(got.size(), expected.size());
        // One step of the stored format: 2^-15, about 0.00003, for 16 bits. At 32 bits a step is
        // finer than an f32 near full scale can hold, so a fixed 1e-7 takes over.
        f64 lsb = c.bits >= 32 ? 1e-7 : std::ldexp(1.0, -int(c.bits - 1));
        for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], expected[i], lsb) << "sample " << i;
        audio.destroy();
    }
}

TEST(WavDecodeTest, OddSizedChunkBeforeData) {
    std::vector<f32> stereo = makeSignal(100, 2);
    Bytes plain = writeWav(24, stereo);
    // A LIST chunk of 5 bytes and its pad byte, between "fmt " and "data".
    Bytes list = {'L', 'I', 'S', 'T', 5, 0, 0, 0, 'I', 'N', 'F', 'O', 'x', 0xEE};
    // The first 36 bytes are the RIFF header (12) and the whole "fmt " chunk (8 + 16), so the list
    // lands right before the data tag. Unless the pad byte is skipped, that tag would be read one
    // byte early.
    Bytes odd(plain.begin(), plain.begin() + 36);
    odd.insert(odd.end(), list.begin(), list.end());
    odd.insert(odd.end(), plain.begin() + 36, plain.end());
    AudioData a, b;
    a.init(nullptr);
    b.init(nullptr);
    ASSERT_TRUE(decode(plain, &a));
    ASSERT_TRUE(decode(odd, &b));
    EXPECT_EQ(b.frames, 100u);
    EXPECT_EQ(samplesOf(a), samplesOf(b));
    // Without sox only this cross-check is left out; the comparison above has already run.
    if (test::haveProgram("sox")) {
        // sox agrees the file is sound.
        test::TempDir dir;
        writeFile(dir.file("odd.wav"), odd);
        std::string info;
        EXPECT_EQ(test::runCommand("sox --i -s '" + dir.file("odd.wav") + "' 2>&1", &info), 0);
        EXPECT_EQ(info, "100\n");
    }
    a.destroy();
    b.destroy();
}

TEST(WavDecodeTest, HandMadeFormats) {
    // 8-bit: 128 is silence, 0 the bottom.
    {
        WavFields s;
        s.channels = 1;
        s.blockAlign = 1;
        s.bits = 8;
        s.data = {128, 0, 255, 64};
        AudioData audio;
        audio.init(nullptr);
        ASSERT_TRUE(decode(buildWav(s), &audio));
        // Each byte reads as (b - 128) / 128: 255 gives 127 / 128 and 64 gives -0.5.
        EXPECT_EQ(samplesOf(audio), (std::vector<f32>{0.0f, -1.0f, 127.0f / 128, -0.5f}));
        audio.destroy();
    }
    // A block align smaller than the samples: the frame is channels × 2 bytes.
    {
        WavFields s;
        s.blockAlign = 3;
        // Low byte first, 0x4000 is 16384, and 16384 / 32768 is 0.5; 0xC000 gives -0.5. Two frames
        // of 4 bytes use eight of the nine bytes, and the last is dropped. Trusting the declared 3
        // would give three frames.
        s.data = {0, 0x40, 0, 0xC0, 0, 0x20, 0, 0xE0, 0x11};
        AudioData audio;
        audio.init(nullptr);
        ASSERT_TRUE(decode(buildWav(s), &audio));
        EXPECT_EQ(audio.frames, 2u);
        EXPECT_EQ(samplesOf(audio), (std::vector<f32>{0.5f, -0.5f, 0.25f, -0.25f}));
        audio.destroy();
    }
    // A larger block align skips the padding in each frame.
    {
        WavFields s;
        s.channels = 1;
        s.blockAlign = 4;
        // The nines are padding: a mono 16-bit frame needs two of its four bytes, and none of the
        // others may turn up as samples.
        s.data = {0, 0x40, 9, 9, 0, 0xC0, 9, 9};
        AudioData audio;
        audio.init(nullptr);
        ASSERT_TRUE(decode(buildWav(s), &audio));
        EXPECT_EQ(samplesOf(audio), (std::vector<f32>{0.5f, -0.5f}));
        audio.destroy();
    }
    // A data size larger than the file: cut to what is there.
    {
        WavFields s;
        s.data = {0, 0x40, 0, 0x40, 0, 0xC0, 0, 0xC0, 1};
        Bytes b = buildWav(s);
        // With a 16-byte format chunk, bytes 40 to 43 are the data size. It now declares almost 4
        // GiB where nine bytes exist, which are two 4-byte frames and one byte over.
        b[40] = 0xFF;
        b[41] = 0xFF;
        b[42] = 0xFF;
        b[43] = 0xFF;
        AudioData audio;
        audio.init(nullptr);
        ASSERT_TRUE(decode(b, &audio));
        EXPECT_EQ(audio.frames, 2u);
        audio.destroy();
    }
}

TEST(WavDecodeTest, RefusedFiles) {
    struct RefuseCase {
        const char* name;
        Bytes bytes;
    };
    // Starts from a valid file holding one frame and applies the change, so a refusal can be put
    // down to that change.
    auto with = [](auto change) {
        WavFields s;
        s.data = {1, 2, 3, 4};
        change(s);
        return buildWav(s);
    };
    Bytes noData = with([](WavFields&) {});
    // 36 bytes end exactly after the "fmt " chunk, so the data tag is gone too.
    noData.resize(36);
    Bytes wrongMagic = with([](WavFields&) {});
    // Byte 8 is the first letter of "WAVE".
    wrongMagic[8] = 'X';
    Bytes hugeFmt = with([](WavFields&) {});
    // Bytes 16 to 19 are the format chunk's size. Added to an offset of 20 in 32 bits, this value
    // would wrap round to 19 and seem to fit.
    hugeFmt[16] = 0xFF;
    hugeFmt[17] = 0xFF;
    hugeFmt[18] = 0xFF;
    hugeFmt[19] = 0xFF;
    // A data chunk with two bytes of samples and nothing before it to say how to read them.
    Bytes noFmt = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'd', 'a', 't', 'a', 2, 0, 0, 0, 1, 2};
    const RefuseCase kCases[] = {
        {"empty", {}},
        {"eleven bytes", Bytes(11, 'R')},
        {"twelve-byte RIFF", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}},
        {"not RIFF", Bytes(64, 0)},
        {"not WAVE", wrongMagic},
        {"no data chunk", noData},
        {"no fmt chunk", noFmt},
        {"fmt size beyond the file", hugeFmt},
        {"fmt chunk too small", with([](WavFields& s) { s.fmtSize = 14; })},
        {"12 bits", with([](WavFields& s) { s.bits = 12; })},
        {"0 bits", with([](WavFields& s) { s.bits = 0; })},
        {"16-bit float", with([](WavFields& s) { s.tag = 3; })},
        {"ADPCM", with([](WavFields& s) { s.tag = 2; })},
        {"rate 0", with([](WavFields& s) { s.rate = 0; })},
        {"0 channels", with([](WavFields& s) { s.channels = 0; })},
        {"65 channels", with([](WavFields& s) { s.channels = 65; })},
        {"extensible with a short fmt", with([](WavFields& s) {
             // An extensible header needs 40 bytes to reach through its sub-format; 18 stop after
             // the extension size.
             s.tag = 0xFFFE;
             s.fmtSize = 18;
         })},
        {"extensible holding ADPCM", with([](WavFields& s) {
             // Here the header is long enough, so the refusal has to come from the sub-format's
             // tag. The same header with tag 1 is accepted below.
             s.tag = 0xFFFE;
             s.fmtSize = 40;
             s.subTag = 2;
         })},
    };
    AudioData audio;
    audio.init(nullptr);
    WavFields good;
    good.data = {1, 2, 3, 4};
    for (const RefuseCase& c : kCases) {
        // A good decode first, so a refusal must also empty what was there.
        ASSERT_TRUE(decode(buildWav(good), &audio));
        EXPECT_FALSE(decode(c.bytes, &audio)) << c.name;
        EXPECT_EQ(audio.samples.count, 0u) << c.name;
        EXPECT_EQ(audio.frames, 0u) << c.name;
        EXPECT_EQ(audio.channels, 0u) << c.name;
    }
    // The accepted neighbours of the refused cases.
    EXPECT_TRUE(decode(with([](WavFields& s) {
                           s.tag = 0xFFFE;
                           s.fmtSize = 40;
                           s.subTag = 1;
                       }),
                       &audio));
    // The four data bytes do not fill one frame of 64 * 2 = 128 bytes, so this also shows that a
    // file without a single whole frame is accepted.
    EXPECT_TRUE(decode(with([](WavFields& s) { s.channels = 64; }), &audio));
    audio.destroy();
}

// A cut inside the header refuses the file; a cut inside the samples keeps the
// whole frames before it (a recording cut short is still worth hearing).
TEST(WavDecodeTest, EveryTruncation) {
    std::vector<f32> stereo = makeSignal(40, 2);
    for (u32 bits : {16u, 24u, 32u}) {
        Bytes full = writeWav(bits, stereo);
        // Must agree with the header sizes that HeaderLayout checks.
        u32 header = bits == 32 ? 58 : 44;
        u32 frameBytes = bits / 4;
        AudioData all, part;
        all.init(nullptr);
        // Decoded into again at each length, so a result has to replace the previous one and not
        // add to it.
        part.init(nullptr);
        ASSERT_TRUE(decode(full, &all));
        // At n == header the data chunk is present but empty, and the file is accepted with 0
        // frames.
        for (size_t n = 0; n < full.size(); ++n) {
            bool ok = decode(full, &part, n);
            if (n < header) {
                EXPECT_FALSE(ok) << bits << "-bit cut at " << n;
                EXPECT_EQ(part.samples.count, 0u);
                continue;
            }
            ASSERT_TRUE(ok) << bits << "-bit cut at " << n;
            // Whole frames only: a 24-bit file cut at 60 has 16 data bytes, and 16 / 6 gives 2
            // frames.
            ASSERT_EQ(part.frames, (n - header) / frameBytes);
            std::vector<f32> head(all.samples.items, all.samples.items + part.samples.count);
            EXPECT_EQ(samplesOf(part), head);
        }
        all.destroy();
        part.destroy();
    }
}

TEST(WavDecodeTest, OutOfMemoryIsARefusalNotACrash) {
    Bytes wav = writeWav(24, makeSignal(1000, 2));
    // Created after the WAV is written and given to audio alone, so the refusal below can come
    // only from decoding.
    test::FailingAllocator failing(1);
    AudioData audio;
    audio.init(failing.get());
    EXPECT_FALSE(decode(wav, &audio));
    EXPECT_EQ(audio.frames, 0u);
    audio.destroy();
    // Read after destroy, so it counts blocks that neither the failed decode nor destroy gave
    // back.
    EXPECT_EQ(failing.liveBlocks, 0);
}

TEST(WavDecodeTest, GivesEverythingBack) {
    test::LiveCheck live;
    Bytes wav = writeWav(16, makeSignal(5000, 2));
    {
        AudioData audio;
        audio.init(nullptr);
        ASSERT_TRUE(decode(wav, &audio));
        // Decoding again without destroy must release or reuse the first result's storage, and the
        // refusal that follows must not lose it either.
        ASSERT_TRUE(decode(wav, &audio));
        EXPECT_FALSE(decode(Bytes(20, 0), &audio));
        audio.destroy();
        AudioData zeroed{};
        zeroed.destroy();
    }
    live.expectNoLeak();
}

// --- Decoding FLAC --------------------------------------------------------

struct FlacFixture {
    // The source of the flac bytes, so decoding the two must give equal samples.
    Bytes wav;
    Bytes flac;
};

// A WAV made by sox from our signal, and the flac program's encoding of it.
bool makeFlac(const test::TempDir& dir, u32 channels, u32 bits, u32 rate, u32 frames, const char* flacOptions,
              FlacFixture* out) {
    // The names are fixed, so each call overwrites the previous files in dir; the contents are
    // read into out before returning.
    std::string raw = dir.file("in.raw");
    std::string wav = dir.file("in.wav");
    std::string flac = dir.file("out.flac");
    writeRawFloats(raw, makeSignal(frames, channels));
    std::string log;
    // WAV stores 8-bit samples unsigned and wider integers signed.
    std::string encoding = bits == 8 ? "unsigned-integer" : "signed-integer";
    if (test::runCommand("sox -D -t raw -r " + std::to_string(rate) + " -e floating-point -b 32 -L -c " +
                             std::to_string(channels) + " '" + raw + "' -e " + encoding + " -b " + std::to_string(bits) +
                             " '" + wav + "' 2>&1",
                         &log) != 0) {
        // ASSERT macros need a function returning void, so the failure is recorded here and the
        // false lets the caller's ASSERT_TRUE end the test.
        ADD_FAILURE() << log;
        return false;
    }
    // -f lets flac replace the out.flac of an earlier call, which it would otherwise refuse to do.
    if (test::runCommand("flac -s -f " + std::string(flacOptions) + " -o '" + flac + "' '" + wav + "' 2>&1", &log) != 0) {
        ADD_FAILURE() << log;
        return false;
    }
    out->wav = readFile(wav);
    out->flac = readFile(flac);
    return true;
}

bool haveFlacTools() { return test::haveProgram("sox") && test::haveProgram("flac"); }

TEST(FlacDecodeTest, FilesMadeByFlacMatchTheirWav) {
    if (!haveFlacTools()) GTEST_SKIP() << "sox or flac missing";
    test::TempDir dir;
    struct FlacCase {
        u32 channels;
        u32 bits;
        u32 rate;
        u32 frames;
        const char* options;
    };
    // The options cover the fastest and strongest compression and a file without a padding block.
    // The last case has fewer samples than one block, so its only frame is a short one.
    const FlacCase kCases[] = {
        {2, 16, 44100, 20000, ""},
        {1, 16, 48000, 5000, "--no-padding"},
        {2, 24, 96000, 10000, "-8"},
        {6, 24, 48000, 3000, "-0"},
        {1, 8, 8000, 3000, ""},
        {2, 32, 44100, 3000, ""},
        {2, 16, 44100, 7, "--blocksize=16"},
    };
    for (const FlacCase& c : kCases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.bits) + " bits, " + c.options);
        FlacFixture fx;
        ASSERT_TRUE(makeFlac(dir, c.channels, c.bits, c.rate, c.frames, c.options, &fx));
        AudioData fromWav, fromFlac;
        fromWav.init(nullptr);
        fromFlac.init(nullptr);
        ASSERT_TRUE(decode(fx.wav, &fromWav));
        ASSERT_TRUE(decode(fx.flac, &fromFlac));
        EXPECT_EQ(fromFlac.frames, c.frames);
        EXPECT_EQ(fromFlac.channels, c.channels);
        EXPECT_EQ(fromFlac.rate, f32(c.rate));
        // Lossless: the very same samples.
        EXPECT_TRUE(samplesOf(fromFlac) == samplesOf(fromWav));
        fromWav.destroy();
        fromFlac.destroy();
    }
}

// Unlike a WAV, which keeps the whole frames before a cut, a FLAC stream cut at any byte is
// refused and leaves no samples.
TEST(FlacDecodeTest, EveryTruncationIsRefused) {
    if (!haveFlacTools()) GTEST_SKIP() << "sox or flac missing";
    test::TempDir dir;
    FlacFixture fx;
    // 1500 samples in blocks of 512 make frames of 512, 512 and 476, so cuts fall inside frames
    // and on the borders between them. Leaving out the padding keeps down the number of lengths to
    // try.
    ASSERT_TRUE(makeFlac(dir, 2, 16, 44100, 1500, "--no-padding --blocksize=512", &fx));
    AudioData audio;
    audio.init(nullptr);
    ASSERT_TRUE(decode(fx.flac, &audio));
    for (size_t n = 0; n < fx.flac.size(); ++n) {
        EXPECT_FALSE(decode(fx.flac, &audio, n)) << "cut at " << n << " of " << fx.flac.size();
        EXPECT_EQ(audio.samples.count, 0u);
    }
    audio.destroy();
}

TEST(FlacDecodeTest, DamagedStreamsAreRefused) {
    if (!haveFlacTools()) GTEST_SKIP() << "sox or flac missing";
    test::TempDir dir;
    FlacFixture fx;
    ASSERT_TRUE(makeFlac(dir, 2, 16, 44100, 3000, "--no-padding", &fx));
    const Bytes& good = fx.flac;
    // STREAMINFO follows "fLaC" and its 4-byte block header: block sizes (4
    // bytes), frame sizes (6), then 20 bits of rate, 3 of channels - 1, 5 of
    // bits - 1 and 36 of total samples.
    const size_t info = 8;
    struct DamageCase {
        const char* name;
        Bytes bytes;
    };
    // Works on a copy, so good stays intact and each case carries its own damage only.
    auto changed = [&](auto change) {
        Bytes b = good;
        change(b);
        return b;
    };
    // The first four entries alter what STREAMINFO declares and leave the frames intact; the
    // others damage, replace or remove frames. The 42 bytes kept in the last are the magic (4), a
    // block header (4) and STREAMINFO itself (34).
    const DamageCase kCases[] = {
        {"rate 0", changed([&](Bytes& b) {
             // The rate fills bytes 10 and 11 and the high half of byte 12. The mask keeps the low
             // half, which holds the channels and the top bit of the depth.
             b[info + 10] = 0;
             b[info + 11] = 0;
             b[info + 12] &= 0x0F;
         })},
        {"one channel declared, two in the frames",
         changed([&](Bytes& b) { b[info + 12] = u8(b[info + 12] & ~0x0E); })},
        {"more samples declared than present", changed([&](Bytes& b) { b[info + 17] ^= 0x40; })},
        {"fewer samples declared than present", changed([&](Bytes& b) {
             // Bytes 16 and 17 are the low end of the total: 3000 is 0x0BB8, and here it becomes
             // 100. The case before flips 0x40 in byte 17, turning 0xB8 into 0xF8 and 3000 into
             // 3064.
             b[info + 16] = 0;
             b[info + 17] = 100;
         })},
        {"a damaged frame", changed([&](Bytes& b) { b[b.size() - 200] ^= 0x10; })},
        {"the last frame's checksum damaged", changed([&](Bytes& b) { b[b.size() - 1] ^= 0xFF; })},
        {"fLaC and noise", changed([&](Bytes& b) {
             for (size_t i = 4; i < b.size(); ++i) b[i] = u8(i * 7919);
         })},
        {"just the magic and STREAMINFO", Bytes(good.begin(), good.begin() + 42)},
    };
    AudioData audio;
    audio.init(nullptr);
    for (const DamageCase& c : kCases) {
        EXPECT_FALSE(decode(c.bytes, &audio)) << c.name;
        EXPECT_EQ(audio.samples.count, 0u) << c.name;
        EXPECT_EQ(audio.channels, 0u) << c.name;
    }
    // A stream that does not declare its length decodes whole.
    Bytes unknownLength = changed([&](Bytes& b) {
        // The total fills the low half of byte 13 and bytes 14 to 17. In FLAC all zeros mean that
        // the length is unknown, so the decoder has to find the end from the frames themselves.
        b[info + 13] &= 0xF0;
        for (size_t i = info + 14; i < info + 18; ++i) b[i] = 0;
    });
    ASSERT_TRUE(decode(unknownLength, &audio));
    EXPECT_EQ(audio.frames, 3000u);
    audio.destroy();
}

TEST(FlacDecodeTest, GivesEverythingBack) {
    if (!haveFlacTools()) GTEST_SKIP() << "sox or flac missing";
    test::TempDir dir;
    FlacFixture fx;
    ASSERT_TRUE(makeFlac(dir, 2, 16, 44100, 5000, "", &fx));
    // Started once the fixture exists, so only the decoding that follows is measured.
    test::LiveCheck live;
    {
        AudioData audio;
        audio.init(nullptr);
        ASSERT_TRUE(decode(fx.flac, &audio));
        // Only the end of the stream is missing, so everything before it is still good when the
        // refusal comes.
        Bytes cut(fx.flac.begin(), fx.flac.end() - 10);
        EXPECT_FALSE(decode(cut, &audio));
        audio.destroy();
    }
    live.expectNoLeak();
    test::FailingAllocator failing(1);
    AudioData audio;
    audio.init(failing.get());
    EXPECT_FALSE(decode(fx.flac, &audio));
    audio.destroy();
    EXPECT_EQ(failing.liveBlocks, 0);
}

// Decoding only a recording's head stops there: twenty minutes of silence in FLAC
// (a small file) decode to the minute asked for, into storage of about that
// size, and a WAV gives the same frames as its whole decoding's first ones.
TEST(FlacDecodeTest, TheHeadOnlyIsDecoded) {
    if (!haveFlacTools()) GTEST_SKIP() << "sox or flac missing";
    test::TempDir dir;
    std::string wav = dir.file("long.wav"), flac = dir.file("long.flac");
    std::string log;
    // 1200 seconds at 8000 Hz are 9.6 million mono frames, 19.2 MB of samples in the WAV.
    ASSERT_EQ(test::runCommand("sox -n -r 8000 -c 1 -b 16 '" + wav + "' trim 0 1200 2>&1", &log), 0) << log;
    ASSERT_EQ(test::runCommand("flac -s -f -o '" + flac + "' '" + wav + "' 2>&1", &log), 0) << log;
    Bytes flacBytes = readFile(flac), wavBytes = readFile(wav);
    test::LiveCheck live;
    {
        AudioData audio;
        audio.init(nullptr);
        ASSERT_TRUE(decodeAudioHead(flacBytes.data(), flacBytes.size(), 60, &audio));
        EXPECT_EQ(audio.frames, 480000u);
        EXPECT_EQ(audio.samples.count, 480000u);
        // Allows for storage that overshoots by up to double, yet would catch room made for all
        // 9.6 million samples.
        EXPECT_LE(audio.samples.capacity, 2u * 480000u);
        EXPECT_EQ(audio.rate, 8000.0f);
        // 60.00001 * 8000 is 480000.08, which makes 480001 frames.
        ASSERT_TRUE(decodeAudioHead(wavBytes.data(), wavBytes.size(), 60.00001, &audio));
        EXPECT_EQ(audio.frames, 480001u);  // whole frames up to the time asked, rounded up
        EXPECT_LE(audio.samples.capacity, 2u * 480001u);
        // Asking for more than there is gives it all, and a damaged stream is
        // refused as before.
        ASSERT_TRUE(decodeAudioHead(wavBytes.data(), wavBytes.size(), 9000, &audio));
        EXPECT_EQ(audio.frames, 1200u * 8000u);
        // The cut lies after the first minute and before the end. Asking for 9000 seconds runs
        // into it and is refused, while 60 seconds are complete before it is reached.
        Bytes cut(flacBytes.begin(), flacBytes.begin() + flacBytes.size() / 2);
        EXPECT_FALSE(decodeAudioHead(cut.data(), cut.size(), 9000, &audio));
        EXPECT_TRUE(decodeAudioHead(cut.data(), cut.size(), 60, &audio));
        audio.destroy();
    }
    live.expectNoLeak();
}

}  // namespace
}  // namespace vx
