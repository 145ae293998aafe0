// Chord symbols come from people, the assistant, imported files and song files:
// any bytes must read as a chord or be refused, and every name the namer
// writes must read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/edit/ChordChart.h"
#include "core/edit/ChordNames.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();  // up to the first zero byte

    // The same text read as a chord chart: every stored bar stays in its bounds.
    vx::ChartCell cells[4];
    vx::u32 bars = vx::parseChordChart(text.c_str(), cells, 4);
    for (vx::u32 i = 0; i < bars && i < 4; ++i) {
        check(cells[i].slots <= 8 && cells[i].repeat <= 1);
        for (const char* name : cells[i].names) check(std::strlen(name) <= 23);
    }

    int root = -1;
    int bass = -1;
    vx::u16 intervals = 0;
    bool ok = vx::parseChordName(text.c_str(), &root, &bass, &intervals);
    vx::u16 classes = vx::chordClassesOfName(text.c_str());
    int keys[16];
    vx::u32 n = vx::chordKeysOfName(text.c_str(), keys, 16);
    int frets[6];
    int base = 0;
    bool shaped = vx::commonGuitarShape(text.c_str(), frets, &base);
    if (!ok) {
        check(root == -1 && bass == -1 && intervals == 0);
        check(classes == 0 && n == 0 && !shaped);
        return 0;
    }
    check(root >= 0 && root < 12 && bass >= 0 && bass < 12);
    check((intervals & 1) && intervals < 0x1000);
    check(classes != 0 && (classes & (1u << bass)) && (classes & (1u << root)));
    check(n >= 2 && n <= 13);
    for (vx::u32 i = 1; i < n; ++i) check(keys[i] > keys[i - 1]);
    if (shaped) {
        check(bass == root && base >= 1 && base <= 11);
        for (int f : frets) check(f >= -1 && f <= 16);
    }

    // Whatever names the chord's notes reads again, in every kind of key.
    for (int fifths : {-5, 0, 5}) {
        char name[32];
        vx::u32 length = vx::chordNameOfClasses(classes, bass, fifths, name, sizeof name);
        check(length == std::strlen(name));
        if (length) check(vx::parseChordName(name, nullptr, nullptr, nullptr));
    }
    return 0;
}
