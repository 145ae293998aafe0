// Helpers of the song file tests: archives built from named texts, a song
// opened from bytes, and a save's entries read back.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/io/Archive.h"
#include "core/io/song/SongFile.h"
#include "tests/support/TestSupport.h"

namespace vx::test {

using NamedText = std::pair<std::string, std::string>;

inline const char* const kFormatV2 = "{\"format\": \"kivo-json\", \"version\": 2}";

// An archive of the entries, in order, stamped with a fixed time.
inline std::string zipOf(const std::vector<NamedText>& entries) {
    std::vector<ArchiveInput> inputs;
    for (const NamedText& e : entries) inputs.push_back({e.first.c_str(), e.second.data(), e.second.size()});
    void* bytes = nullptr;
    u64 size = 0;
    bool ok = archiveWrite(inputs.data(), u32(inputs.size()), nullptr, &bytes, &size, 0);
    EXPECT_TRUE(ok);
    std::string out = ok ? std::string(static_cast<const char*>(bytes), size) : std::string();
    archiveFree(nullptr, bytes);
    return out;
}

// A song file holding the given "song.json" text.
inline std::string songFileOf(const std::string& songJson, const std::string& formatJson = kFormatV2) {
    return zipOf({{"format.json", formatJson}, {"song.json", songJson}});
}

// A document and its extras opened from bytes; both destroyed with the object.
struct OpenedSong {
    Document doc;
    ProjectExtras extras;
    u8 result = 0;

    OpenedSong() {
        doc.init(nullptr);
        extras.init(nullptr);
    }
    explicit OpenedSong(const std::string& bytes) : OpenedSong() { open(bytes); }
    ~OpenedSong() {
        extras.destroy();
        doc.destroy();
    }
    u8 open(const std::string& bytes) {
        result = openProject(bytes.data(), bytes.size(), &doc, &extras);
        return result;
    }
};

// The whole song file of a save into memory.
inline std::string savedBytes(const Document& doc, const ViewState* view = nullptr,
                              const ProjectExtras* extras = nullptr, const std::vector<NamedText>& extra = {}) {
    std::vector<ArchiveInput> inputs;
    for (const NamedText& e : extra) inputs.push_back({e.first.c_str(), e.second.data(), e.second.size()});
    void* bytes = nullptr;
    u64 size = 0;
    bool ok = saveProject(doc, view, extras, inputs.data(), u32(inputs.size()), nullptr, &bytes, &size);
    EXPECT_TRUE(ok);
    std::string out = ok ? std::string(static_cast<const char*>(bytes), size) : std::string();
    archiveFree(nullptr, bytes);
    return out;
}

// The hash of the song as its own song file gives it back; 0 when the save
// fails or the file does not open.
inline u64 reopenedHash(const Document& doc) {
    OpenedSong again(savedBytes(doc));
    return again.result == kOpenLoaded ? again.doc.hash() : 0;
}

// Entry names in archive order.
inline std::vector<std::string> entryNames(const std::string& bytes) {
    std::vector<std::string> names;
    ArchiveReader reader = {};
    if (!reader.open(bytes.data(), bytes.size(), nullptr)) return names;
    char name[300];
    for (u32 i = 0; i < reader.count(); ++i)
        if (reader.entryName(i, name, sizeof name)) names.push_back(name);
    reader.close();
    return names;
}

// One entry's bytes; "<missing>" when the archive has none of that name.
inline std::string entryText(const std::string& bytes, const char* name) {
    ArchiveReader reader = {};
    if (!reader.open(bytes.data(), bytes.size(), nullptr)) return "<not a zip>";
    u64 size = 0;
    void* data = reader.extract(name, &size);
    std::string out = data ? std::string(static_cast<const char*>(data), size) : std::string("<missing>");
    archiveFree(nullptr, data);
    reader.close();
    return out;
}

}  // namespace vx::test
