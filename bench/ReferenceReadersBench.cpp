// The readers read_reference runs over an opened reference: the key, the
// harmony (the outline's 64 bars, and the whole song), and the melody block
// (part, line, phrases, rhythm, form, kivo-text), on a generated MIDI file of
// the largest size kept (8 MiB): a guitar, a bass, a piano and drums playing
// together. python3-mido loading the same file is timed in the same run for
// scale. Then the growth per 4x of the notes (in proportion means 4x). Run by
// hand: bench_reference_readers.
#include <cstdio>
#include <fstream>
#include <string>

#include "bench/ImportGrowth.h"
#include "bench/MidiFiles.h"
#include "core/agent/references/Readers.h"
#include "core/agent/references/References.h"
#include "core/agent/text/AgentText.h"
#include "core/model/Document.h"

namespace {

using vx::u32;
using vx::u64;

constexpr u64 kLimit = 8 * 1048576;

struct Opened {
    vx::Document doc{};
    bool ok = false;
    explicit Opened(const std::string& bytes) {
        doc.init(nullptr);
        char error[300];
        ok = vx::importSymbolic(vx::kReferenceMidi, bytes.data(), bytes.size(), &doc, error, sizeof error);
        if (!ok) std::printf("the generated file doesn't import: %s\n", error);
    }
    ~Opened() { doc.destroy(); }
};

double keyMs(const vx::Document& doc) {
    return importgrowth::bestMs(3, [&] {
        vx::RefKey key;
        vx::referenceKey(doc, &key);
    });
}

double harmonyMs(const vx::Document& doc, u32 last) {
    vx::RefKey key{};
    vx::referenceKey(doc, &key);
    return importgrowth::bestMs(3, [&] {
        vx::Array<char> boxes;
        boxes.init(nullptr);
        vx::referenceHarmony(doc, key, 0, last, &boxes);
        boxes.release();
    });
}

double melodyMs(const vx::Document& doc) {
    vx::RefKey key{};
    vx::referenceKey(doc, &key);
    u32 bars = vx::songBarCount(doc);
    vx::MelodyRange range{0, bars > 16 ? 15 : bars - 1, bars - 1, bars};
    return importgrowth::bestMs(3, [&] {
        vx::Array<char> out;
        out.init(nullptr);
        vx::referenceMelodyBlock(doc, "", &key, range, &out);
        out.release();
    });
}

// Every reader once, as one read_reference call runs them, plus the harmony of
// the whole song, so the figure grows with every note.
void readAll(const vx::Document& doc) {
    vx::RefKey key;
    vx::referenceKey(doc, &key);
    u32 bars = vx::songBarCount(doc);
    vx::Array<char> out;
    out.init(nullptr);
    vx::referenceHarmony(doc, key, 0, bars - 1, &out);
    vx::MelodyRange range{0, bars > 16 ? 15 : bars - 1, bars - 1, bars};
    out.clear();
    vx::referenceMelodyBlock(doc, "", &key, range, &out);
    out.release();
}

}  // namespace

int main() {
    u32 notes = 0;
    std::string largest = midifiles::largestWithin(kLimit, &notes);
    std::string path = "/tmp/kivo-bench-reference-readers.mid";
    {
        std::ofstream out(path, std::ios::binary);
        out << largest;
    }
    std::printf("Reference readers on a generated MIDI file of %u notes (%.2f MiB):\n", notes,
                double(largest.size()) / 1048576.0);
    double importMs = importgrowth::bestMs(1, [&] { Opened o(largest); });
    Opened opened(largest);
    if (!opened.ok) return 1;
    u32 bars = vx::songBarCount(opened.doc);
    double key = keyMs(opened.doc);
    double outline = harmonyMs(opened.doc, 63);
    double whole = harmonyMs(opened.doc, bars - 1);
    double melody = melodyMs(opened.doc);
    std::printf("import %.1f ms (not a reader); key %.1f ms; harmony of 64 bars %.1f ms, of all %u bars %.1f ms; "
                "melody block %.1f ms\n",
                importMs, key, outline, bars, whole, melody);
    double mido = midifiles::midoSeconds({path}) * 1e3;
    double readers = key + outline + melody;
    if (mido > 0)
        std::printf("a read_reference's readers %.1f ms, mido load %.1f ms, readers / mido = %.2f\n", readers, mido,
                    readers / mido);
    else
        std::printf("a read_reference's readers %.1f ms; python3-mido is missing, no ratio\n", readers);
    importgrowth::printGrowth(
        "every reader with the whole song's harmony", int(notes / 16),
        [](int n) { return midifiles::generate(u32(n)); },
        [](const std::string& bytes) {
            // The import is made outside the timed work of each size: only the
            // readers are measured.
            static size_t last = 0;
            static Opened* doc = nullptr;
            if (bytes.size() != last) {
                delete doc;
                doc = new Opened(bytes);
                last = bytes.size();
            }
            if (doc->ok) readAll(doc->doc);
        });
    std::remove(path.c_str());
    return 0;
}
