// Borrowing from a reference on arbitrary argument texts. The song keeps one
// real reference (a small tune in 4/4 with chords), so most inputs reach the
// readers. Every answer is a refusal with a reason, the arguments unchanged
// (when they carry no "from_reference" object), or one JSON object with no
// "from_reference" member and each member the expansion writes at most once;
// the song itself never changes.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/agent/proposals/AgentSong.h"
#include "core/agent/references/Expand.h"
#include "core/agent/references/References.h"
#include "core/base/Arena.h"
#include "core/io/Json.h"
#include "core/model/Document.h"

using namespace vx;

namespace {

std::string smallSong() {
    std::string track;
    auto event = [&](unsigned delta, std::initializer_list<int> bytes) {
        track.push_back(char(delta & 0x7F));
        for (int b : bytes) track.push_back(char(b));
    };
    static const int kTune[8] = {72, 76, 79, 76, 77, 81, 77, 72};
    for (unsigned bar = 0; bar < 8; ++bar) {
        int root = bar % 2 ? 53 : 48;
        for (int step : {0, 4, 7}) event(0, {0x91, root + step, 80});
        for (unsigned i = 0; i < 4; ++i) {
            event(0, {0x90, kTune[(bar + i) % 8], 100});
            event(100, {0x80, kTune[(bar + i) % 8], 0});
            event(20, {0x90, 0, 0});  // a running note-on of velocity 0 ends nothing
        }
        for (int step : {0, 4, 7}) event(0, {0x81, root + step, 0});
    }
    track += std::string("\0\xFF\x2F\0", 4);
    std::string smf = "MThd";
    smf += std::string("\0\0\0\6\0\0\0\1\0\x78", 10);  // format 0, one track, 120 a quarter
    smf += "MTrk";
    for (int k = 3; k >= 0; --k) smf.push_back(char(track.size() >> (8 * k) & 0xFF));
    return smf + track;
}

struct Fixture {
    Document doc{};
    ProjectExtras extras{};
    AgentSong song{};
    u64 hash = 0;
    Fixture() {
        doc.init(nullptr);
        extras.init(nullptr);
        song.init(&doc, nullptr, nullptr, &extras);
        std::string bytes = smallSong();
        char error[600];
        if (!referenceAdd(&extras, "tune.mid", bytes.data(), bytes.size(), kHearVoice, 0, 0, 0, 1, nullptr, error,
                          sizeof error, nullptr))
            std::abort();
        hash = doc.hash();
    }
};

const char* const kWritten[] = {"text", "fill", "song_chart", "chart_bar", "more_parts"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture* f = new Fixture();
    if (size > 64 * 1024) return 0;
    std::string args(reinterpret_cast<const char*>(data), size);
    if (std::memchr(args.data(), 0, args.size())) args.resize(std::strlen(args.c_str()));
    for (const char* tool : {"write_part", "compose_song"}) {
        Array<char> out, note;
        out.init(nullptr);
        note.init(nullptr);
        char error[1600] = "";
        bool ok = referenceExpand(f->song, tool, args.c_str(), &out, &note, error, sizeof error);
        if (!ok) {
            if (!error[0]) std::abort();
        } else {
            std::string text(out.items ? out.items : "", out.count);
            if (text != args && !(args.empty() && text == "{}")) {
                Arena arena{};
                arena.init(nullptr, 4096);
                JsonValue* root = jsonParse(text.data(), text.size(), &arena);
                if (!root || root->kind != kJsonObject) std::abort();
                u32 counts[5] = {};
                for (JsonValue* m = root->child; m; m = m->next) {
                    if (std::strcmp(m->key, "from_reference") == 0) std::abort();
                    for (u32 k = 0; k < 5; ++k) counts[k] += std::strcmp(m->key, kWritten[k]) == 0;
                }
                for (u32 c : counts)
                    if (c > 1) std::abort();
                arena.destroy();
            }
        }
        out.release();
        note.release();
    }
    if (f->doc.hash() != f->hash) std::abort();
    return 0;
}
