// Conversation threads arrive inside song files. The bytes go in twice: as a
// whole song file, and as the thread document "assistant/F-1.json" of a song
// saved with an index naming it. Either way every stored thread is loaded, its
// live proposals rebuilt and its ledger read back, and the ledger must come out
// in id order with the next id above all of them.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/agent/proposals/AgentSong.h"
#include "core/agent/proposals/AgentThread.h"
#include "core/agent/proposals/Ledger.h"
#include "core/edit/Editor.h"
#include "core/io/Archive.h"
#include "core/io/song/SongFile.h"

using namespace vx;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool noSave(void*, AgentSong&, const char*, i64*) { return false; }

void restoreAll(Document& doc, ProjectExtras& extras) {
    Editor editor{};
    editor.init(&doc);
    AgentSong song{};
    song.init(&doc, &editor, nullptr, &extras);
    song.save = noSave;
    song.read = nullptr;
    storedLiveProposals(&extras);
    restoreProposals(song);
    restoreAnswers(song);
    for (u32 i = 1; i < song.ledger.count; ++i) check(song.ledger[i - 1].id <= song.ledger[i].id);
    for (const AnswerEntry& e : song.ledger) check(e.id != 0 && e.id < song.nextEntry);
    song.destroy();
    editor.destroy();
}

void asSongFile(const void* bytes, u64 size) {
    Document doc;
    doc.init(nullptr);
    ProjectExtras extras;
    extras.init(nullptr);
    if (openProject(bytes, size, &doc, &extras) == kOpenLoaded) restoreAll(doc, extras);
    extras.destroy();
    doc.destroy();
}

void asThreadEntry(const void* bytes, u64 size) {
    Document doc;
    doc.init(nullptr);
    ProjectExtras extras;
    extras.init(nullptr);
    static const char kIndex[] =
        R"({"format":"kivo-threads/1","current":"F-1","threads":[{"id":"F-1","name":"","created":0}]})";
    check(extras.setEntry("assistant/threads.json", kIndex, sizeof kIndex - 1));
    check(extras.setEntry("assistant/F-1.json", bytes, size));
    check(extras.setEntry("assistant/F-1.jsonl", bytes, size));
    void* file = nullptr;
    u64 fileSize = 0;
    check(saveProject(doc, nullptr, &extras, nullptr, 0, nullptr, &file, &fileSize));
    extras.destroy();
    asSongFile(file, fileSize);
    archiveFree(nullptr, file);
    doc.destroy();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    asSongFile(data, size);
    asThreadEntry(data, size);
    return 0;
}
