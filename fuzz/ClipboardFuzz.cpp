// Clipboard bytes arrive from other programs. The input goes to pasteClipboard
// three ways: as whole clipboard bytes, as the "clipboard.json" of a valid song
// file, and as the "song.json" of an archive marked as a "notes" and as a
// "clips" clipboard. A paste either fails and leaves the song exactly as it
// was, or is one step whose undo gives the song back.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/edit/Clipboard.h"
#include "core/edit/Editor.h"
#include "core/io/Archive.h"
#include "core/io/song/SongFile.h"
#include "core/model/Document.h"

using namespace vx;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

const ClipInstance* clipHolding(void* user, u32 trackIndex, i64 tick) {
    const Document& doc = *static_cast<const Document*>(user);
    u32 trackId = doc.tracks[trackIndex].id;
    for (const ClipInstance& inst : doc.instances) {
        const Voice* v = doc.voice(inst.voiceId);
        if (v && v->trackId == trackId && tick >= inst.start && tick - inst.start < doc.spanOf(inst)) return &inst;
    }
    return nullptr;
}

u32 firstVoice(void* user, u32 trackIndex) {
    const Document& doc = *static_cast<const Document*>(user);
    for (const Voice& v : doc.voices)
        if (v.trackId == doc.tracks[trackIndex].id) return v.id;
    return 0;
}

// A guitar, a drum and a keys track, each with one long clip.
void buildSong(Document& doc) {
    doc.init(nullptr);
    u32 tracks[3] = {doc.addTrack("Guitar", kTuningStandard), doc.addDrumTrack("Drums", kKitStandard),
                     doc.tracks.push(doc.makeKeysTrack("Piano", 0, 48, 72))->id};
    for (u32 id : tracks) {
        u32 voice = doc.addVoice(id);
        doc.addClipInstance(voice, doc.addClipContent(id, 4 * 3840), 0);
    }
}

void pasteOnce(const void* bytes, u64 size, u32 firstTrack) {
    Document doc;
    buildSong(doc);
    Editor editor;
    editor.init(&doc);
    PasteTarget target{};
    target.firstTrack = firstTrack;
    target.tick = 480;
    target.string = 1;
    target.clipAt = clipHolding;
    target.voiceFor = firstVoice;
    target.user = &doc;
    u64 before = doc.hash();
    PasteResult result;
    u32 code = pasteClipboard(editor, bytes, size, target, nullptr, nullptr, &result);
    check(editor.history.depth == 0);
    if (code == kEditDone) {
        check(result.notes + result.clips > 0);
        check(editor.history.undoStack.count == 1);
        check(editor.undo());
    } else {
        check(editor.history.undoStack.count == 0);
    }
    check(doc.hash() == before);
    editor.destroy();
    doc.destroy();
}

void pasteAll(const void* bytes, u64 size) {
    for (u32 first = 0; first < 3; ++first) pasteOnce(bytes, size, first);
}

// An archive of a minimal song file with the given "song.json" and marker.
void pasteWrapped(const void* song, u64 songSize, const char* marker, u64 markerSize) {
    static const char kFormat[] = "{\"format\": \"kivo-json\", \"version\": 2}";
    ArchiveInput entries[3] = {
        {"format.json", kFormat, sizeof kFormat - 1},
        {"song.json", song, songSize},
        {"clipboard.json", marker, markerSize},
    };
    void* wrapped = nullptr;
    u64 wrappedSize = 0;
    if (archiveWrite(entries, 3, nullptr, &wrapped, &wrappedSize, 0)) {
        pasteAll(wrapped, wrappedSize);
        archiveFree(nullptr, wrapped);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the input's length, so reading one byte past it is caught.
    auto* bytes = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(bytes, data, size);
    pasteAll(bytes, size);

    static const char kNotes[] = "{\"kivo-clipboard\": 1, \"kind\": \"notes\"}\n";
    static const char kClips[] = "{\"kivo-clipboard\": 1, \"kind\": \"clips\"}\n";
    static const char kSong[] = "{\"ppq\": 960}";
    pasteWrapped(kSong, sizeof kSong - 1, reinterpret_cast<const char*>(bytes), size);
    pasteWrapped(bytes, size, kNotes, sizeof kNotes - 1);
    pasteWrapped(bytes, size, kClips, sizeof kClips - 1);
    std::free(bytes);
    return 0;
}
