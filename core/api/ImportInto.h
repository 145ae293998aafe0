// The one way every import reaches the C interface.
#pragma once
#include <cstring>

#include "core/api/VxDocument.h"
#include "core/app/Usage.h"
#include "core/edit/DefaultMix.h"
#include "core/io/song/NewSong.h"
#include "core/io/song/SongJson.h"

namespace vx {

// Counted, made on a new song, and finished with the default sound and the
// person's preferences; a failed import leaves nothing behind, but its report
// still says what was found.
// `out` is the caller's copy of the importer's report, laid out alike.
// `coverFrom` names the format the song's cover says it came from; null leaves
// the cover as a new song has it.
template <typename Report, typename Import>
VXDocument* importInto(u32 usageEvent, int* result, void* out, Import import, const char* coverFrom = nullptr) {
    // The get-started step of having brought in a song from elsewhere.
    constexpr u32 kStepImported = 4;
    usage().note(usageEvent);
    VXDocument* doc = vx_document_create();
    if (!doc) return nullptr;
    Report local;
    std::memset(&local, 0, sizeof local);
    int code = import(doc->document, &local);
    if (result) *result = code;
    if (code == 0) {
        applyDefaultSound(doc->document);
        applyNewSongPreferences(doc->document);
        if (coverFrom) doc->document.coverFrom = coverFromNamed(coverFrom);
    }
    if (out) std::memcpy(out, &local, sizeof local);
    if (code != 0) {
        vx_document_destroy(doc);
        return nullptr;
    }
    getStarted().observe(kStepImported);
    return doc;
}

}  // namespace vx
