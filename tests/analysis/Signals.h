// Synthetic recordings with known content for the hearing tests, benchmarks
// and fuzz seeds: tones, melodies with vibrato, click tracks with an accented
// first beat, a drum loop, and a WAV writer for handing them to outside tools.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/io/Wav.h"

namespace vx::signals {

constexpr double kPi = 3.14159265358979323846;

enum class Shape { Sine, Sawtooth };

// One note: MIDI pitch (fractional), start and length in seconds.
struct Note {
    double pitch;
    double start;
    double seconds;
};

inline double hzOf(double midi) { return 440.0 * std::pow(2.0, (midi - 69.0) / 12.0); }

// Mono notes with a short fade at each end; vibrato in cents at `vibratoHz`.
inline std::vector<float> melody(double rate, double seconds, const std::vector<Note>& notes, Shape shape,
                                 double vibratoHz = 0, double vibratoCents = 0, double level = 0.5) {
    std::vector<float> out(size_t(seconds * rate), 0.0f);
    for (const Note& n : notes) {
        size_t from = size_t(n.start * rate), count = size_t(n.seconds * rate);
        double phase = 0;
        for (size_t i = 0; i < count && from + i < out.size(); ++i) {
            double t = double(i) / rate;
            double cents = vibratoCents * std::sin(2 * kPi * vibratoHz * t);
            phase += hzOf(n.pitch + cents / 100.0) / rate;
            phase -= std::floor(phase);
            double x = shape == Shape::Sine ? std::sin(2 * kPi * phase) : 2.0 * phase - 1.0;
            double fade = std::min({1.0, t / 0.01, (n.seconds - t) / 0.01});
            out[from + i] += float(level * fade * x);
        }
    }
    return out;
}

// Clicks: a 10 ms smooth burst of a 2 kHz sine over a 60 Hz thump (10 ms
// attack, so that where a beat falls between frames moves its rise little), the
// accented first beat of each bar twice as loud as the others.
inline std::vector<float> clickTrack(double rate, double bpm, double seconds, unsigned beatsPerBar,
                                     double firstBeat = 0.1) {
    std::vector<float> out(size_t(seconds * rate), 0.0f);
    double period = 60.0 / bpm;
    for (unsigned b = 0;; ++b) {
        double start = firstBeat + b * period;
        if (start >= seconds) break;
        bool accent = b % beatsPerBar == 0;
        size_t from = size_t(start * rate), count = size_t(0.08 * rate);
        for (size_t i = 0; i < count && from + i < out.size(); ++i) {
            double t = double(i) / rate;
            double click = t < 0.01 ? std::sin(2 * kPi * 2000 * t) * std::pow(std::sin(kPi * t / 0.01), 2) : 0.0;
            double thump = std::sin(2 * kPi * 60 * t) * std::exp(-t / 0.03) * std::min(1.0, t / 0.01);
            out[from + i] += float((accent ? 2 : 1) * (0.4 * click + 0.2 * thump));
        }
    }
    return out;
}

// A kick, snare and hat loop in 4/4: kicks (a falling sine) on beats 1 and 3,
// snares (noise and a 200 Hz burst) on 2 and 4, hats (short noise) on eighths.
inline std::vector<float> drumLoop(double rate, double bpm, double seconds, double firstBeat = 0.1) {
    std::vector<float> out(size_t(seconds * rate), 0.0f);
    double eighth = 30.0 / bpm;
    uint32_t noise = 12345;
    auto white = [&] {
        noise = noise * 1664525u + 1013904223u;
        return float(noise >> 8) / float(1 << 23) - 1.0f;
    };
    for (unsigned e = 0;; ++e) {
        double start = firstBeat + e * eighth;
        if (start >= seconds) break;
        size_t from = size_t(start * rate);
        unsigned beat = e / 2 % 4;
        bool onBeat = e % 2 == 0;
        size_t count = size_t(0.2 * rate);
        double phase = 0;
        for (size_t i = 0; i < count && from + i < out.size(); ++i) {
            double t = double(i) / rate;
            double x = 0.15 * white() * std::exp(-t / 0.01);  // hat
            if (onBeat && (beat == 0 || beat == 2)) {
                phase += (50 + 100 * std::exp(-t / 0.02)) / rate;
                x += 0.9 * std::sin(2 * kPi * phase) * std::exp(-t / 0.08);
            }
            if (onBeat && (beat == 1 || beat == 3))
                x += (0.4 * white() + 0.3 * std::sin(2 * kPi * 200 * t)) * std::exp(-t / 0.05);
            out[from + i] += float(x);
        }
    }
    return out;
}

// Interleaved stereo with both channels carrying `mono`.
inline std::vector<float> stereoOf(const std::vector<float>& mono) {
    std::vector<float> out(mono.size() * 2);
    for (size_t i = 0; i < mono.size(); ++i) out[2 * i] = out[2 * i + 1] = mono[i];
    return out;
}

// The bytes of a 32-bit float stereo WAV of `mono`.
inline std::vector<uint8_t> wavBytes(const std::vector<float>& mono, unsigned rate) {
    WavWriter w;
    w.init(nullptr, rate, 32);
    std::vector<float> stereo = stereoOf(mono);
    for (size_t at = 0; at < mono.size();) {
        uint32_t n = uint32_t(std::min<size_t>(mono.size() - at, 1 << 16));
        w.write(stereo.data() + 2 * at, n);
        at += n;
    }
    w.finish();
    std::vector<uint8_t> bytes(w.bytes.items, w.bytes.items + w.bytes.count);
    w.destroy();
    return bytes;
}

}  // namespace vx::signals
