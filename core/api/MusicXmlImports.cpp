// The C interface's MusicXML import: a new song made from the bytes, with the
// default sound and the person's new-song preferences, or nothing.
#include <cstring>

#include "core/api/VxDocument.h"
#include "core/app/Usage.h"
#include "core/edit/DefaultMix.h"
#include "core/io/import/MusicXml.h"
#include "core/io/song/NewSong.h"
#include "core/io/song/SongJson.h"

static_assert(sizeof(VXMusicXmlReport) == sizeof(vx::MusicXmlReport), "the report is copied out whole");
static_assert(int(VX_IMPORT_DONE) == int(vx::kMusicXmlDone) &&
              int(VX_IMPORT_NOT_THIS_FORMAT) == int(vx::kMusicXmlNotMusicXml) &&
              int(VX_IMPORT_UNSUPPORTED) == int(vx::kMusicXmlUnreadable) &&
              int(VX_IMPORT_DAMAGED) == int(vx::kMusicXmlDamaged) && int(VX_IMPORT_NOTHING) == int(vx::kMusicXmlNothing),
              "the importer's results are the C interface's");

namespace {
// The get-started step of having brought in a song from elsewhere.
constexpr vx::u32 kStepImported = 4;
}  // namespace

extern "C" {

VXDocument* vx_musicxml_import(const void* bytes, uint64_t length, int* result, VXMusicXmlReport* report) {
    using namespace vx;
    usage().note(kUsageMusicXmlImport);
    VXDocument* doc = vx_document_create();
    if (!doc) return nullptr;
    MusicXmlReport r;
    int code = importMusicXml(bytes, length, doc->document, &r);
    if (result) *result = code;
    if (code == kMusicXmlDone) {
        applyDefaultSound(doc->document);
        applyNewSongPreferences(doc->document);
        doc->document.coverFrom = coverFromNamed("musicxml");  // the cover says where the song came from
    }
    if (report) std::memcpy(static_cast<void*>(report), &r, sizeof r);
    if (code != kMusicXmlDone) {
        vx_document_destroy(doc);
        return nullptr;
    }
    getStarted().observe(kStepImported);
    return doc;
}

}  // extern "C"
