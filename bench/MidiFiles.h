// Generated Standard MIDI files and python3-mido's time to load files, for
// the benchmarks that import MIDI files beside it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/base/Types.h"

namespace midifiles {

using vx::u32;

inline std::string be(u32 v, int bytes) {
    std::string s;
    for (int i = bytes - 1; i >= 0; --i) s += char((v >> (8 * i)) & 0xFF);
    return s;
}

inline std::string vlq(u32 v) {
    std::string s(1, char(v & 0x7F));
    while (v >>= 7) s.insert(s.begin(), char(0x80 | (v & 0x7F)));
    return s;
}

// A format-1 song: a guitar, a bass, a piano and drums sharing `notes` notes,
// with a marker every eight bars and a lyric on every fourth note.
inline std::string generate(u32 notes) {
    std::string out = "MThd" + be(6, 4) + be(1, 2) + be(5, 2) + be(480, 2);
    std::string meta = vlq(0) + "\xFF\x51\x03" + be(500000, 3) + vlq(0) + "\xFF\x58\x04\x04\x02\x18\x08";
    for (u32 bar = 8; bar < notes / 32; bar += 8) meta += vlq(8 * 1920) + "\xFF\x06\x05Verse";
    meta += vlq(0) + "\xFF\x2F" + std::string(1, '\0');
    out += "MTrk" + be(u32(meta.size()), 4) + meta;
    const int programs[] = {27, 33, 0, 0};
    const int channels[] = {0, 1, 2, 9};
    const int low[] = {52, 33, 48, 36};
    for (int t = 0; t < 4; ++t) {
        std::string ev = vlq(0) + char(0xC0 | channels[t]) + char(programs[t]);
        u32 count = notes / 4;
        for (u32 i = 0; i < count; ++i) {
            int key = low[t] + int((i * 7) % 12);
            if (t == 0 && i % 4 == 0) ev += vlq(0) + "\xFF\x05\x02la";
            ev += vlq(0) + char(0x90 | channels[t]) + char(key) + char(80 + i % 40);
            ev += vlq(240) + char(0x80 | channels[t]) + char(key) + char(0);
        }
        ev += vlq(0) + "\xFF\x2F" + std::string(1, '\0');
        out += "MTrk" + be(u32(ev.size()), 4) + ev;
    }
    return out;
}

// The generated song with the most notes (from a million down, in steps of a
// twentieth) whose file stays within `limit` bytes; `notes` gets their number.
inline std::string largestWithin(unsigned long long limit, u32* notes) {
    *notes = 1000000;
    std::string bytes = generate(*notes);
    while (bytes.size() > limit) {
        *notes = *notes / 20 * 19 / 4 * 4;
        bytes = generate(*notes);
    }
    return bytes;
}

// Seconds mido takes to load every file once, by the best of three rounds;
// -1 when python3-mido is missing.
inline double midoSeconds(const std::vector<std::string>& paths) {
    if (paths.empty()) return -1;
    std::string script = "/tmp/kivo-bench-mido.py";
    {
        std::ofstream out(script);
        out << "import sys, time, mido\n"
               "best = None\n"
               "for _ in range(3):\n"
               "    t = time.perf_counter()\n"
               "    for p in sys.argv[1:]: mido.MidiFile(p)\n"
               "    t = time.perf_counter() - t\n"
               "    best = t if best is None else min(best, t)\n"
               "print(best)\n";
    }
    std::string command = "/usr/bin/python3 " + script;
    for (const std::string& p : paths) command += " '" + p + "'";
    command += " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char line[64] = {};
    bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    int status = pclose(pipe);
    std::remove(script.c_str());
    return read && status == 0 ? std::atof(line) : -1;
}

}  // namespace midifiles
