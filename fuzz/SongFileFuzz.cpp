// Song files arrive from anywhere. The bytes go to openProject twice: as a
// whole file, and as the "song.json" of a valid archive (so the loader sees
// them past the ZIP layer). Whatever opens must save, and the saved file must
// open again to the same song.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/io/Archive.h"
#include "core/io/song/SongFile.h"
#include "core/io/song/SongJson.h"

using namespace vx;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool sameSongText(const Document& a, const Document& b) {
    JsonWriter wa;
    wa.init(nullptr);
    writeSong(a, wa, nullptr);
    JsonWriter wb;
    wb.init(nullptr);
    writeSong(b, wb, nullptr);
    bool same = wa.text.count == wb.text.count && std::memcmp(wa.text.items, wb.text.items, wa.text.count) == 0;
    wb.destroy();
    wa.destroy();
    return same;
}

void openSaveReopen(const void* bytes, u64 size) {
    Document doc;
    doc.init(nullptr);
    ProjectExtras extras;
    extras.init(nullptr);
    u8 result = openProject(bytes, size, &doc, &extras);
    check(result <= kOpenDamaged);
    if (result == kOpenLoaded) {
        void* saved = nullptr;
        u64 savedSize = 0;
        check(saveProject(doc, extras.hasView ? &extras.view : nullptr, &extras, nullptr, 0, nullptr, &saved,
                          &savedSize));
        Document again;
        again.init(nullptr);
        ProjectExtras againExtras;
        againExtras.init(nullptr);
        check(openProject(saved, savedSize, &again, &againExtras) == kOpenLoaded);
        check(againExtras.skipped == 0);
        check(sameSongText(doc, again));
        againExtras.destroy();
        again.destroy();
        archiveFree(nullptr, saved);
    }
    extras.destroy();
    doc.destroy();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the input's length, so reading one byte past it is caught.
    auto* bytes = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(bytes, data, size);
    openSaveReopen(bytes, size);

    static const char kFormat[] = "{\"format\": \"kivo-json\", \"version\": 2}";
    ArchiveInput entries[2] = {
        {"format.json", kFormat, sizeof kFormat - 1},
        {"song.json", bytes, size},
    };
    void* wrapped = nullptr;
    u64 wrappedSize = 0;
    if (archiveWrite(entries, 2, nullptr, &wrapped, &wrappedSize, 0)) {
        openSaveReopen(wrapped, wrappedSize);
        archiveFree(nullptr, wrapped);
    }
    std::free(bytes);
    return 0;
}
