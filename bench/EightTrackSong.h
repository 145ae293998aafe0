// The benchmarks' General MIDI song: `bars` bars at 120 bpm of seven melodic
// channels of eighth notes over their own registers and programs, and a drum
// channel; a 32-bit LCG makes the same song every run.
#pragma once

#include <string>
#include <vector>

#include "tests/support/SmfWriter.h"

inline std::string eightTrackSong(unsigned bars) {
    std::vector<vx::test::SmfEvent> events;
    const unsigned char programs[8] = {0, 25, 33, 48, 73, 4, 56, 0};
    const unsigned char channels[8] = {0, 1, 2, 3, 4, 5, 6, 9};
    unsigned s = 4242;
    auto next = [&s] {
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    };
    for (int t = 0; t < 8; ++t) {
        events.push_back({0, -1, std::string{char(0xC0 | channels[t]), char(programs[t])}});
        bool drum = channels[t] == 9;
        for (unsigned e = 0; e < bars * 8; ++e) {
            unsigned tick = e * 240;
            unsigned char key = drum ? (unsigned char)(35 + next() % 12) : (unsigned char)(40 + t * 5 + next() % 24);
            unsigned char velocity = (unsigned char)(50 + next() % 70);
            events.push_back({tick, 1, std::string{char(0x90 | channels[t]), char(key), char(velocity)}});
            events.push_back({tick + 220, 0, std::string{char(0x80 | channels[t]), char(key), char(0)}});
        }
    }
    return vx::test::smfFormat0(events, 480);
}
