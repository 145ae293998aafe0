// Bar texts come from the AI app. The first byte picks an op and a track of a
// small song, the rest is the op's text. A write text goes through the bar
// reader first and, when it reads, through the write op; the other ops take
// the text as it is. Nothing may crash or leak, a refused op must leave the
// song's hash as it was, and taking the applied op back must give the song it
// started from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/agent/text/BarReader.h"
#include "core/base/Text.h"
#include "core/io/Json.h"
#include "tests/agent/SmallSong.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

struct OpChoice {
    const char* op;
    const char* member;
    const char* track;
    const char* extra;  // further members, each beginning ","
};
const OpChoice kChoices[] = {
    {"write", "text", "t1", ""},
    {"write", "text", "t2", ""},
    {"write", "text", "t3", ""},
    {"write", "text", "t1", ",\"mode\":\"merge\""},
    {"write", "text", "t1", ",\"voice\":2"},
    {"drums", "pattern", "t3", ""},
    {"pedal", "text", "t2", ""},
    {"lyrics", "text", "t1", ",\"verse\":2"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    const OpChoice& choice = kChoices[data[0] % (sizeof kChoices / sizeof kChoices[0])];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    vx::test::SmallSong song;
    vx::u32 trackIndex = vx::trackByLabel(song.doc, choice.track);
    if (std::string(choice.op) == "write") {
        vx::Array<vx::TextEvent> events;
        events.init(nullptr);
        vx::TextExtras extras;
        extras.init(nullptr);
        char error[1024];
        bool reads = vx::parseBarsText(song.doc, trackIndex, 1, text.c_str(), 0, 7, events, error, sizeof error,
                                       &extras);
        extras.destroy();
        events.release();
        if (!reads) return 0;
    }
    vx::Array<char> ops;
    ops.init(nullptr);
    vx::textAddf(ops, "[{\"op\":\"%s\",\"track\":\"%s\",\"bars\":\"1-8\"%s,\"%s\":", choice.op, choice.track,
                 choice.extra, choice.member);
    vx::jsonQuote(ops, text.c_str());
    vx::textAdd(ops, "}]");
    vx::u64 before = song.doc.hash();
    song.run(std::string(ops.items, ops.count));
    ops.release();
    if (song.report.applied == 0) check(song.doc.hash() == before);
    while (song.steps() > 0) check(song.editor.undo());
    check(song.doc.hash() == before);
    return 0;
}
