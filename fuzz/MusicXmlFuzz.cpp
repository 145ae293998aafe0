// MusicXML scores arrive from anywhere, plain or compressed. The first byte
// chooses how the rest is handed over: as it is, or as the score of a
// compressed archive with a container naming it, so the reader behind the
// archive is reached as often as the archive itself. Whatever the bytes, the
// import answers one of its result codes and builds nothing unless it says so.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/io/Archive.h"
#include "core/io/import/MusicXml.h"
#include "core/model/Document.h"

using namespace vx;

namespace {

const char kContainer[] =
    "<?xml version=\"1.0\"?><container><rootfiles><rootfile full-path=\"score.xml\" "
    "media-type=\"application/vnd.recordare.musicxml+xml\"/></rootfiles></container>";

void importOnce(const void* bytes, u64 size) {
    Document doc;
    doc.init(nullptr);
    MusicXmlReport report;
    int result = importMusicXml(bytes, size, doc, &report);
    if (result < kMusicXmlDone || result > kMusicXmlNothing) std::abort();
    if (result == kMusicXmlDone && (report.notesWritten == 0 || report.tracks != doc.tracks.count)) std::abort();
    if (result != kMusicXmlDone && result != kMusicXmlNothing && doc.tracks.count) std::abort();
    doc.destroy();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        importOnce(data, 0);
        return 0;
    }
    if ((data[0] & 1) == 0) {
        importOnce(data + 1, size - 1);
        return 0;
    }
    ArchiveInput entries[2] = {{"META-INF/container.xml", kContainer, sizeof kContainer - 1},
                               {"score.xml", data + 1, size - 1}};
    void* zip = nullptr;
    u64 zipSize = 0;
    if (!archiveWrite(entries, 2, nullptr, &zip, &zipSize, 0)) return 0;
    importOnce(zip, zipSize);
    archiveFree(nullptr, zip);
    return 0;
}
