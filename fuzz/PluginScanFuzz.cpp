// The scanner's readers of outside bytes: the command line (arguments split at
// NUL bytes), Audio Unit targets and codes, VST3 class records as a plugin
// might fill them, and CLAP feature lists. Every accepted command line names
// a non-negative descriptor; every code written reads back to itself; every
// record becomes a Found that the JSON writer can lay out.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/plugin-scan/AudioUnit.h"
#include "tools/plugin-scan/Clap.h"
#include "tools/plugin-scan/Scan.h"
#include "tools/plugin-scan/Vst3.h"

using namespace kivoplug;

namespace {

void layOut(const Found& found) {
    vx::JsonWriter w;
    w.init(nullptr);
    writeAnswer(w, true, "", std::vector<Found>{found});
    if (w.text.count == 0 || w.text.items[w.text.count - 1] != '\n') std::abort();
    w.destroy();
}

template <typename Record>
void tryRecord(const unsigned char* data, size_t size) {
    if (size < sizeof(Record)) return;
    Record record;
    std::memcpy(&record, data, sizeof record);
    Vst3Class c = vst3ClassOf(record);
    Found found = vst3FoundOf(c, "vendor");
    if (found.id.size() != 32 || found.vendor.empty()) std::abort();
    layOut(found);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            parts.emplace_back();
        } else {
            parts.back() += char(data[i]);
        }
    }

    std::vector<const char*> argv = {"kivo-plugin-scan"};
    for (const std::string& part : parts) argv.push_back(part.c_str());
    CommandLine line;
    if (readCommandLine(int(argv.size()), argv.data(), &line)) {
        if (line.fd < 0 || !line.kind || !line.target) std::abort();
        if (line.target != argv.back()) std::abort();
    }

    for (const std::string& part : parts) {
        vx::u32 codes[3];
        if (targetCodes(part.c_str(), codes)) {
            for (vx::u32 code : codes) {
                std::string text = fourCC(code);
                vx::u32 back = 0;
                if (!codeOf(text.data(), text.size(), &back) || back != code) std::abort();
            }
        }
    }

    tryRecord<vst3::ClassInfo>(data, size);
    tryRecord<vst3::ClassInfo2>(data, size);
    tryRecord<vst3::ClassInfoW>(data, size);

    std::vector<const char*> features;
    for (const std::string& part : parts) features.push_back(part.c_str());
    features.push_back(nullptr);
    clap::Descriptor descriptor = {};
    descriptor.id = parts[0].c_str();
    descriptor.features = features.data();
    layOut(clapFoundOf(descriptor));
    return 0;
}
