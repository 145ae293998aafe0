// Parsing an ~8 MB generated MusicXML-like document with xmlParse and with
// expat (as a yardstick): once with expat only counting what it sees, once with
// expat building the same tree into an arena. Run by hand: bench_xml.
//
// Argument 0 keeps freed memory in the heap, so each run's arena blocks are
// already paged in; argument 1 leaves glibc's defaults, where each 1 MiB block
// is a fresh mapping and page faults cost more than the parsing.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/base/Arena.h"
#include "core/io/Xml.h"

namespace {

// A small deterministic generator, so every run parses the same bytes.
struct Random {
    // Must not be zero: the shifts and XORs below turn a zero state into zero again, so every draw
    // would be 0.
    unsigned long long state = 0x9E3779B97F4A7C15ull;
    unsigned next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // Drops the low 11 bits; with a 32-bit unsigned, the conversion then keeps bits 11 to 42
        // of the state.
        return unsigned(state >> 11);
    }
    // Gives 0 to n - 1, so n must not be 0; below(8) == 0 holds for about one draw in eight.
    unsigned below(unsigned n) { return next() % n; }
};

// Appends one note element to `out`. All notes draw from the same generator, so a draw added,
// dropped or moved here shifts the ones after it and changes the rest of the document.
void addNote(std::string& out, Random& r) {
    static const char* const kSteps[] = {"C", "D", "E", "F", "G", "A", "B"};
    static const char* const kTypes[] = {"whole", "half", "quarter", "eighth", "16th"};
    // These make a parser do more than copy bytes: it has to resolve named and numeric references
    // and take the CDATA content literally, so its <oh> is text and not an element.
    static const char* const kLyrics[] = {"la", "ti &amp; do", "caf&#233;", "<![CDATA[<oh>]]>", "&quot;hey&quot;"};
    // Each piece below is far shorter than this. snprintf would cut a longer one short, which
    // could lose a closing tag and make the document malformed.
    char buffer[512];
    bool rest = r.below(8) == 0;
    std::snprintf(buffer, sizeof buffer, "      <note default-x=\"%u.%u\" default-y=\"-%u\">\n", r.below(300), r.below(100),
                  r.below(60));
    out += buffer;
    if (rest) {
        out += "        <rest/>\n";
    } else {
        if (r.below(4) == 0) out += "        <chord/>\n";
        // The alter line carries its own newline, so the empty string leaves no blank line when
        // there is none. The octave is 2 to 5.
        std::snprintf(buffer, sizeof buffer,
                      "        <pitch>\n          <step>%s</step>\n%s          <octave>%u</octave>\n        </pitch>\n",
                      kSteps[r.below(7)], r.below(5) == 0 ? "          <alter>1</alter>\n" : "", 2 + r.below(4));
        out += buffer;
    }
    std::snprintf(buffer, sizeof buffer,
                  "        <duration>%u</duration>\n        <voice>1</voice>\n        <type>%s</type>\n"
                  "        <stem>%s</stem>\n",
                  1 + r.below(8), kTypes[r.below(5)], r.below(2) ? "up" : "down");
    out += buffer;
    if (r.below(3) == 0) {
        std::snprintf(buffer, sizeof buffer, "        <beam number=\"1\">%s</beam>\n", r.below(2) ? "begin" : "end");
        out += buffer;
    }
    if (!rest && r.below(2) == 0) {
        std::snprintf(buffer, sizeof buffer,
                      "        <notations>\n          <technical>\n            <string>%u</string>\n"
                      "            <fret>%u</fret>\n          </technical>\n        </notations>\n",
                      1 + r.below(6), r.below(20));
        out += buffer;
    }
    if (r.below(6) == 0) {
        std::snprintf(buffer, sizeof buffer,
                      "        <lyric number=\"1\">\n          <syllabic>single</syllabic>\n"
                      "          <text>%s</text>\n        </lyric>\n",
                      kLyrics[r.below(5)]);
        out += buffer;
    }
    out += "      </note>\n";
}

// Built on the first call and shared by all the benchmarks. Each of them calls this before its
// loop, so generating the text is never timed.
const std::string& document() {
    static const std::string doc = [] {
        std::string out =
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
            "<!DOCTYPE score-partwise PUBLIC \"-//Recordare//DTD MusicXML 4.0 Partwise//EN\" "
            "\"http://www.musicxml.org/dtds/partwise.dtd\">\n"
            "<score-partwise version=\"4.0\">\n  <work><work-title>Generated</work-title></work>\n"
            "  <!-- parts follow -->\n  <part-list>\n";
        for (int p = 1; p <= 4; ++p) {
            out += "    <score-part id=\"P" + std::to_string(p) + "\"><part-name>Part " + std::to_string(p) +
                   "</part-name></score-part>\n";
        }
        out += "  </part-list>\n";
        Random r;
        for (int p = 1; p <= 4; ++p) {
            out += "  <part id=\"P" + std::to_string(p) + "\">\n";
            // 4 parts of 1,100 measures with 3 to 8 notes each, 5.5 on average, come to about
            // 24,200 notes. That product sets the size of the document.
            for (int m = 1; m <= 1100; ++m) {
                out += "    <measure number=\"" + std::to_string(m) + "\" width=\"" + std::to_string(200 + r.below(200)) +
                       "\">\n";
                if (m == 1 || r.below(40) == 0) {
                    // The draw becomes an int before 4 is taken off, giving -4 to 4; in unsigned
                    // arithmetic a draw of 0 would wrap to a huge number.
                    out += "      <attributes>\n        <divisions>4</divisions>\n        <key><fifths>" +
                           std::to_string(int(r.below(9)) - 4) +
                           "</fifths></key>\n        <time><beats>4</beats><beat-type>4</beat-type></time>\n"
                           "        <clef><sign>G</sign><line>2</line></clef>\n      </attributes>\n";
                }
                unsigned notes = 3 + r.below(6);
                for (unsigned n = 0; n < notes; ++n) addNote(out, r);
                out += "    </measure>\n";
            }
            out += "  </part>\n";
        }
        out += "</score-partwise>\n";
        return out;
    }();
    return doc;
}

// mallopt acts on the whole process and outlasts the benchmark that calls it. So both cases set
// both thresholds: argument 1 has to undo the 1 GiB that an earlier argument 0 run left behind.
void setHeap(benchmark::State& state) {
    int threshold = state.range(0) == 0 ? 1 << 30 : 128 * 1024;
    mallopt(M_TRIM_THRESHOLD, threshold);
    mallopt(M_MMAP_THRESHOLD, threshold);
}

void BM_XmlParse(benchmark::State& state) {
    const std::string& doc = document();
    setHeap(state);
    for (auto _ : state) {
        // The arena is made and destroyed inside the timed loop, so the cost of getting and
        // freeing its blocks counts, as the heap argument requires. The tree lives in it, so
        // `root` is dead after destroy.
        vx::Arena arena;
        arena.init(nullptr, 1 << 20);
        vx::XmlNode* root = vx::xmlParse(doc.data(), doc.size(), &arena);
        if (!root) state.SkipWithError("the document did not parse");
        benchmark::DoNotOptimize(root);
        arena.destroy();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}
BENCHMARK(BM_XmlParse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

struct Counts {
    long elements = 0;
    long attributes = 0;
    long textBytes = 0;
};

void XMLCALL countStart(void* user, const XML_Char*, const XML_Char** attrs) {
    auto* c = static_cast<Counts*>(user);
    ++c->elements;
    // expat passes names and values in turn and ends the list with a null: {"number", "1", null}
    // is one attribute.
    for (; *attrs; attrs += 2) ++c->attributes;
}
void XMLCALL countEnd(void*, const XML_Char*) {}
void XMLCALL countText(void* user, const XML_Char*, int length) { static_cast<Counts*>(user)->textBytes += length; }

void BM_ExpatCountOnly(benchmark::State& state) {
    const std::string& doc = document();
    setHeap(state);
    for (auto _ : state) {
        Counts counts;
        // A new parser for each run, since one parser takes one document; the final 1 passed to
        // XML_Parse says that this buffer is the whole of it.
        XML_Parser parser = XML_ParserCreate(nullptr);
        XML_SetUserData(parser, &counts);
        XML_SetElementHandler(parser, countStart, countEnd);
        XML_SetCharacterDataHandler(parser, countText);
        if (XML_Parse(parser, doc.data(), int(doc.size()), 1) != XML_STATUS_OK) state.SkipWithError("expat refused");
        XML_ParserFree(parser);
        benchmark::DoNotOptimize(counts);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}
BENCHMARK(BM_ExpatCountOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same tree xmlParse builds (names, attributes, joined text in the arena),
// built from expat's callbacks.
struct TreeBuilder {
    vx::Arena* arena;
    // The elements not yet closed, from the root to the innermost.
    std::vector<vx::XmlNode*> open;
    // Runs parallel to `open`: the newest child of each open element, or null before its first, so
    // a sibling is linked without walking the list.
    std::vector<vx::XmlNode*> lastChild;
    // Text gathered so far, by depth. It never shrinks, so later elements at the same depth reuse
    // the strings' memory.
    std::vector<std::string> text;
    vx::XmlNode* root = nullptr;

    // Copies n bytes and adds the terminator. The copy is needed because expat's strings are only
    // good during the callback, and its text runs have no terminator.
    const char* copy(const char* s, size_t n) {
        char* out = static_cast<char*>(arena->alloc(n + 1, 1));
        std::memcpy(out, s, n);
        out[n] = '\0';
        return out;
    }
};

void XMLCALL treeStart(void* user, const XML_Char* name, const XML_Char** attrs) {
    auto* t = static_cast<TreeBuilder*>(user);
    auto* node = t->arena->make<vx::XmlNode>();
    *node = vx::XmlNode{};
    node->name = t->copy(name, std::strlen(name));
    vx::XmlAttribute* last = nullptr;
    for (; *attrs; attrs += 2) {
        auto* a = t->arena->make<vx::XmlAttribute>();
        a->name = t->copy(attrs[0], std::strlen(attrs[0]));
        a->value = t->copy(attrs[1], std::strlen(attrs[1]));
        a->next = nullptr;
        if (last) last->next = a;
        else node->attributes = a;
        last = a;
    }
    // In a pitch with step and octave, step finds no earlier child and becomes pitch's firstChild;
    // octave finds step and becomes its nextSibling.
    if (t->open.empty()) {
        t->root = node;
    } else if (t->lastChild.back()) {
        t->lastChild.back()->nextSibling = node;
    } else {
        t->open.back()->firstChild = node;
    }
    // Has to come before the pushes, while the back of `lastChild` is still the parent's slot.
    if (!t->open.empty()) t->lastChild.back() = node;
    t->open.push_back(node);
    t->lastChild.push_back(nullptr);
    if (t->text.size() < t->open.size()) t->text.resize(t->open.size());
    // An earlier element at this depth may have left its text here.
    t->text[t->open.size() - 1].clear();
}

// The text is copied into the arena only now, when all its pieces are in. An element with children
// also gets the whitespace between them, joined.
void XMLCALL treeEnd(void* user, const XML_Char*) {
    auto* t = static_cast<TreeBuilder*>(user);
    std::string& text = t->text[t->open.size() - 1];
    t->open.back()->text = t->copy(text.data(), text.size());
    t->open.pop_back();
    t->lastChild.pop_back();
}

void XMLCALL treeText(void* user, const XML_Char* s, int length) {
    auto* t = static_cast<TreeBuilder*>(user);
    // Appends, because expat may deliver one run in several pieces, for instance around the
    // reference in "ti &amp; do". It reports character data only inside the root element, so
    // `open` isn't empty here.
    t->text[t->open.size() - 1].append(s, size_t(length));
}

void BM_ExpatBuildingTree(benchmark::State& state) {
    const std::string& doc = document();
    setHeap(state);
    for (auto _ : state) {
        vx::Arena arena;
        arena.init(nullptr, 1 << 20);
        // Made anew for each run, so growing its vectors and strings is part of the measured time.
        TreeBuilder tree;
        tree.arena = &arena;
        XML_Parser parser = XML_ParserCreate(nullptr);
        XML_SetUserData(parser, &tree);
        XML_SetElementHandler(parser, treeStart, treeEnd);
        XML_SetCharacterDataHandler(parser, treeText);
        if (XML_Parse(parser, doc.data(), int(doc.size()), 1) != XML_STATUS_OK) state.SkipWithError("expat refused");
        XML_ParserFree(parser);
        benchmark::DoNotOptimize(tree.root);
        arena.destroy();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}
BENCHMARK(BM_ExpatBuildingTree)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
