// A Standard MIDI file of one track (format 0) from timed events, for tests
// and benchmarks that hand the same notes to an outside player.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace vx {
namespace test {

struct SmfEvent {
    unsigned tick;
    int order;          // at one tick, lower first (note-offs before note-ons)
    std::string bytes;  // the status and data bytes
};

inline void smfNumber(std::string* s, unsigned v, int bytes) {
    for (int k = bytes - 1; k >= 0; --k) s->push_back(char(v >> (8 * k) & 0xFF));
}

inline void smfVarLen(std::string* s, unsigned v) {
    char bytes[5];
    int n = 0;
    bytes[n++] = char(v & 0x7F);
    while (v >>= 7) bytes[n++] = char(0x80 | (v & 0x7F));
    while (n > 0) s->push_back(bytes[--n]);
}

// Sorted by tick and order; `division` ticks a quarter note at the default
// 120 bpm.
inline std::string smfFormat0(std::vector<SmfEvent> events, unsigned division) {
    std::stable_sort(events.begin(), events.end(), [](const SmfEvent& a, const SmfEvent& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
    });
    std::string track;
    unsigned last = 0;
    for (const SmfEvent& e : events) {
        smfVarLen(&track, e.tick - last);
        last = e.tick;
        track += e.bytes;
    }
    track += std::string("\0\xFF\x2F\0", 4);
    std::string smf = "MThd";
    smfNumber(&smf, 6, 4);
    smfNumber(&smf, 0, 2);
    smfNumber(&smf, 1, 2);
    smfNumber(&smf, division, 2);
    smf += "MTrk";
    smfNumber(&smf, unsigned(track.size()), 4);
    return smf + track;
}

}  // namespace test
}  // namespace vx
