// An embedding application fills whole commands (positions, host times,
// speeds, masks, steps) from whatever its person does, and picks block sizes.
// Whatever they hold, rendering must end, stay within the block, and give
// finite samples within the soft clip's bound. Bytes become commands of the
// kinds that carry no object, each followed by a block of some size, over a
// small song with a loop.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/api/VxDocument.h"
#include "core/api/kivo.h"
#include "core/audio/engine/Engine.h"
#include "core/edit/ClipOps.h"
#include "core/edit/LayerOps.h"
#include "fuzz/FuzzBytes.h"

namespace {

using namespace vx;
using fuzz::check;
using fuzz::Reader;

VXDocument* song() {
    static VXDocument* doc = [] {
        VXDocument* d = vx_document_create_template(1);
        Document& document = d->document;
        u32 guitar = document.tracks.items[0].id;
        u32 voice = 0;
        for (const Voice& v : document.voices)
            if (v.trackId == guitar) voice = v.id;
        u32 inst = 0;
        addClip(d->editor, voice, 0, 4 * 3840, &inst);
        d->editor.history.begin("notes");
        for (i64 t = 0; t < 4 * 3840; t += 480)
            addNote(d->editor, document.instance(inst)->contentId, t, 480, u8(t / 480 % 6), int(t / 960 % 5), 90,
                    nullptr);
        d->editor.history.commit();
        document.setLoop(3840, 2 * 3840, true);
        // Two layers (ids from 1), so that layer commands ramp and jump.
        LayerSpec layers[2] = {};
        layers[0].name = "Quiet";
        layers[0].fade = 500;
        layers[1].name = "Full";
        for (LayerSpec& l : layers) {
            l.trackCount = 1;
            l.tracks[0] = guitar;
        }
        layers[1].levels[0] = 1000;
        setLayers(d->editor, layers, 2);
        return d;
    }();
    return doc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const u32 kKinds[] = {kCmdPlay,         kCmdStop,       kCmdLocate, kCmdMetronome, kCmdSpeed,
                                 kCmdStep,         kCmdPlayPastEnd, kCmdStopAt, kCmdMute,      kCmdFollowClock,
                                 kCmdLiveMapCount, kCmdInputArm,   kCmdLayer,  kCmdAudition,  kCmdParameter};
    Engine* e = new Engine;
    e->init(&song()->document, nullptr, 44100, 256);
    e->update();
    Reader r{data, size};
    std::vector<f32> out(2 * 256);
    f64 host = 0;
    for (u32 steps = 0; r.more() && steps < 64; ++steps) {
        Command c{};
        c.kind = kKinds[r.take<u8>() % (sizeof kKinds / sizeof kKinds[0])];
        c.value = r.take<f64>();
        c.a = r.take<u8>();
        c.b = r.take<u8>();
        c.x2 = r.take<f64>();
        c.x3 = r.take<f64>();
        e->sendCommand(c);
        u32 frames = r.take<u8>() + 1u;
        host += r.take<u8>() / 64.0;
        std::fill(out.begin(), out.end(), 7.0f);
        e->render(out.data(), frames, host);
        for (u32 i = 0; i < 2 * frames; ++i) check(std::isfinite(out[i]) && std::fabs(out[i]) <= 1.0f);
        for (u32 i = 2 * frames; i < out.size(); ++i) check(out[i] == 7.0f);
    }
    e->destroy();
    delete e;
    return 0;
}
