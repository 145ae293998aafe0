// Live MIDI from a person's devices: whatever bytes the input ports deliver
// (any status, data, port, time, and port settings the application took from
// its own preferences), with live maps and auditions from the application.
// Rendering must end, keep every list within its bounds, give finite samples
// within the soft clip's bound, and put only well-formed messages in the MIDI
// out ring.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/api/VxDocument.h"
#include "core/api/kivo.h"
#include "core/audio/engine/Engine.h"
#include "fuzz/FuzzBytes.h"

namespace {

using namespace vx;
using fuzz::check;
using fuzz::Reader;

VXDocument* song() {
    static VXDocument* doc = vx_document_create_template(1);
    return doc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Document& doc = song()->document;
    MidiHub& hub = midiHub();
    hub.reset();
    Reader r{data, size};
    hub.portCount = r.take<u8>() % (kMidiPortCount + 1);
    for (u32 p = 0; p < kMidiPortCount; ++p) {
        InputPort& port = hub.ports[p];
        const u8 settings = r.take<u8>();
        port.mode = settings % 3;
        port.legato = settings >> 7;
        port.firstChannel = r.take<u8>() % 16;
        port.ascending = (settings >> 2) & 1;
        port.bendRange = r.take<u8>();
        port.kitMap = (settings >> 3) & 7;
    }
    hub.destinationCount = 1;
    hub.destinations[0].enabled = 1;
    hub.destinations[0].clock = 1;
    Engine* e = new Engine;
    e->init(&doc, nullptr, 44100, 256);
    hub.bindEngine(e);
    e->update();
    std::vector<f32> out(2 * 256);
    f64 host = 1;
    // The live map: each track listens to some input.
    const u32 entries = r.take<u8>() % 10;
    for (u32 k = 0; k < entries && k < doc.tracks.count + 1; ++k) {
        Command c{};
        c.kind = kCmdLiveMapEntry;
        c.a = k;
        c.b = k < doc.tracks.count ? doc.tracks.items[k].id : r.take<u32>();
        c.value = f64(r.take<u16>());
        e->sendCommand(c);
    }
    Command count{};
    count.kind = kCmdLiveMapCount;
    count.a = entries;
    e->sendCommand(count);
    e->play(0);
    for (u32 steps = 0; r.more() && steps < 64; ++steps) {
        const u8 what = r.take<u8>();
        if (what < 16) {
            Command c{};
            c.kind = kCmdAudition;
            c.value = r.take<i8>();
            c.a = r.take<u32>();
            c.b = doc.tracks.count ? doc.tracks.items[r.take<u8>() % doc.tracks.count].id : 0;
            c.x2 = r.take<u8>() / 64.0;
            e->sendCommand(c);
        } else {
            for (u32 k = what % 8 + 1; k > 0; --k) {
                MidiEvent ev{};
                ev.port = r.take<u8>() % kMidiPortCount;
                ev.status = r.take<u8>() | 0x80;
                ev.data1 = r.take<u8>();
                ev.data2 = r.take<u8>();
                ev.time = host - r.take<u8>() / 200.0;
                hub.ports[ev.port].live.push(ev);
            }
        }
        const u32 frames = r.take<u8>() + 1u;
        host += frames / 44100.0;
        e->render(out.data(), frames, host);
        for (u32 i = 0; i < 2 * frames; ++i) check(std::isfinite(out[i]) && std::fabs(out[i]) <= 1.0f);
        check(e->live.noteCount <= kLiveNotes);
        check(e->live.heardWrite.load() - e->live.heardRead.load() <= kHeardLog);
        MidiOutEvent ev;
        while (hub.out.pop(&ev)) {
            MidiOutMessage m = unpackMidiOut(ev);
            check(m.size >= 1 && m.size <= 3 && m.status >= 0x80 && m.data1 < 0x80 && m.data2 < 0x80);
        }
        // The application reads the heard notes.
        e->live.heardRead.store(e->live.heardWrite.load());
    }
    e->destroy();
    delete e;
    hub.reset();
    return 0;
}
