// The C interface's MusicXML import: a new song made from the bytes, with the
// default sound and the person's new-song preferences, or nothing.
#include "core/api/ImportInto.h"
#include "core/io/import/MusicXml.h"

static_assert(sizeof(VXMusicXmlReport) == sizeof(vx::MusicXmlReport), "the report is copied out whole");
static_assert(int(VX_IMPORT_DONE) == int(vx::kMusicXmlDone) &&
              int(VX_IMPORT_NOT_THIS_FORMAT) == int(vx::kMusicXmlNotMusicXml) &&
              int(VX_IMPORT_UNSUPPORTED) == int(vx::kMusicXmlUnreadable) &&
              int(VX_IMPORT_DAMAGED) == int(vx::kMusicXmlDamaged) && int(VX_IMPORT_NOTHING) == int(vx::kMusicXmlNothing),
              "the importer's results are the C interface's");

extern "C" {

VXDocument* vx_musicxml_import(const void* bytes, uint64_t length, int* result, VXMusicXmlReport* report) {
    using namespace vx;
    // The cover says where the song came from.
    return importInto<MusicXmlReport>(
        kUsageMusicXmlImport, result, report,
        [&](Document& document, MusicXmlReport* out) { return importMusicXml(bytes, length, document, out); }, "musicxml");
}

}  // extern "C"
