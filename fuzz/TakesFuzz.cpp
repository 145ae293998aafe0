// Takes come back from song files of any origin. The bytes go to
// openTakesInSong twice: as a whole song file opened first, and as the take
// entry of a song whose one audio clip waits for its take (so the decoder sees
// them past the ZIP layer). A take that attaches must hold what a decode of the
// same bytes gives.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/agent/session/Session.h"
#include "core/io/Archive.h"
#include "core/io/song/Attachments.h"
#include "core/io/song/SongFile.h"
#include "core/model/Document.h"

using namespace vx;

namespace {

constexpr const char* kTake = "0F8FAD5B-D9CB-469F-A165-70867728950E";

void check(bool ok) {
    if (!ok) std::abort();
}

void openTakes(const void* bytes, u64 size) {
    Document doc;
    doc.init(nullptr);
    ProjectExtras extras;
    extras.init(nullptr);
    if (openProject(bytes, size, &doc, &extras) == kOpenLoaded) {
        u32 waiting = 0;
        for (const MediaSource* m : doc.media.sources) waiting += m->take[0] && m->takeInSong && !m->samples;
        check(openTakesInSong(&doc, bytes, size) <= waiting);
    }
    extras.destroy();
    doc.destroy();
}

// A song with one audio clip whose source is a take waiting for its audio,
// with `wav` as that take's entry.
void waitingTake(const void* wav, u64 size) {
    Document doc;
    doc.init(nullptr);
    u32 source = doc.media.addPlaceholder("take", "");
    MediaSource* m = doc.media.find(source);
    std::memcpy(m->take, kTake, 37);
    m->takeInSong = 1;
    u32 track = doc.tracks.push(doc.makeAudioTrack("Take"))->id;
    u32 voice = doc.addVoice(track);
    u32 content = doc.addClipContent(track, 3840);
    doc.content(content)->source = source;
    doc.addClipInstance(voice, content, 0);
    char name[64];
    check(takeEntry(kTake, name, sizeof name) > 0);
    ArchiveInput entry = {name, wav, size};
    void* song = nullptr;
    u64 songSize = 0;
    check(saveProject(doc, nullptr, nullptr, &entry, 1, nullptr, &song, &songSize));
    doc.destroy();

    Document opened;
    opened.init(nullptr);
    ProjectExtras extras;
    extras.init(nullptr);
    check(openProject(song, songSize, &opened, &extras) == kOpenLoaded);
    u32 attached = openTakesInSong(&opened, song, songSize);
    AudioData audio;
    audio.init(nullptr);
    bool decodes = decodeAudio(static_cast<const u8*>(wav), size, &audio) && audio.frames > 0 &&
                   (audio.channels == 1 || audio.channels == 2);
    check(opened.media.sources.count == 1);
    const MediaSource* got = opened.media.sources[0];
    bool attachable = decodes && audio.rate > 0 && std::isfinite(audio.rate);
    check(attached == (attachable ? 1u : 0u));
    if (attached) check(got->frames == audio.frames && got->samples);
    audio.destroy();
    extras.destroy();
    opened.destroy();
    archiveFree(nullptr, song);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the input's length, so reading one byte past it is caught.
    auto* bytes = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(bytes, data, size);
    openTakes(bytes, size);
    waitingTake(bytes, size);
    std::free(bytes);
    return 0;
}
