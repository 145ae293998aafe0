// A part's sound comes from the AI app: any JSON, an object or a list of
// them. The first input byte picks the track (the guitar, the piano, the
// drums, or one that isn't there) and what the device has installed (nothing,
// every Sound Library id, or the ids starting with "k"); the rest is the
// sound, given to applySound on a small song inside one history step, as the
// set_sound tool gives it. Nothing may crash or leak; a refusal records an
// error and, with the step cancelled, leaves the song's hash, history and kit
// references as they were; notes and errors stay within their limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "core/agent/compose/Compose.h"
#include "core/agent/compose/Sounds.h"
#include "core/base/Arena.h"
#include "core/io/Json.h"
#include "tests/agent/SmallSong.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool everything(void*, const char*) { return true; }
bool startsWithK(void*, const char* id) { return id[0] == 'k'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vx;
    if (size == 0 || size > 64 * 1024) return 0;
    test::SmallSong song;
    u32 tracks[4] = {song.guitar, song.keys, song.drums, 999999};
    u32 trackId = tracks[data[0] & 3];
    ComposeDevice devices[3] = {{nullptr, nullptr}, {everything, nullptr}, {startsWithK, nullptr}};
    const ComposeDevice& device = devices[(data[0] >> 2) % 3];

    Arena arena;
    arena.init(nullptr, 16 * 1024);
    JsonValue* sound = jsonParse(reinterpret_cast<const char*>(data + 1), size - 1, &arena);
    auto ctx = std::make_unique<compose::Ctx>();
    ctx->editor = &song.editor;
    ctx->document = &song.doc;
    ctx->device = &device;

    u64 hash = song.doc.hash();
    u32 steps = song.editor.history.undoStack.count;
    u32 kits = song.doc.kits.kits.count;
    song.editor.history.begin("Sound");
    bool ok = compose::applySound(*ctx, trackId, sound);
    check(ok || ctx->errorCount > 0);
    check(ctx->errorCount <= compose::kErrorCount && ctx->noteCount <= compose::kNoteCount);
    if (ok && ctx->errorCount == 0) {
        song.editor.history.commit();
    } else {
        song.editor.history.cancel(&song.doc);
        check(song.doc.hash() == hash && song.editor.history.undoStack.count == steps);
        check(song.doc.kits.kits.count == kits);
    }
    // The lookups the check is made of, on the same bytes as a name.
    const char* text = sound && sound->kind == kJsonString ? sound->string : "";
    compose::nearestPreset(text, (data[0] & 1) != 0);
    compose::ampByName(text);
    compose::patchPresetByName(text);
    compose::builtInSound(text);
    arena.destroy();
    return 0;
}
