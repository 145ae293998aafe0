// Song files through the C interface: opening bytes into a new document and
// saving a document into bytes, into its file on disk or into a snapshot.
#include <cerrno>
#include <cstring>

#include "core/agent/proposals/AgentSong.h"
#include "core/agent/proposals/AgentThread.h"
#include "core/api/VxDocument.h"
#include "core/io/Archive.h"

namespace vx {

namespace {

// The in-place update of a file on disk: the takes already stored in the file
// keep their stored bytes, everything else is written anew.
struct InPlace {
    const char* path;
    const char* const* keep;
    u32 keepCount;
    int error;  // why the update failed: an errno, 0 when no file operation did

    static bool write(const ArchiveInput* inputs, u32 count, void* context) {
        auto* self = static_cast<InPlace*>(context);
        ArchiveFileStats stats;
        bool written = archiveUpdateFile(self->path, self->keep, self->keepCount, inputs, nullptr, count,
                                         defaultAllocator(), &stats);
        self->error = written ? 0 : stats.error;
        return written;
    }
};

// The caller's members must each have a name and bytes for their length; a
// list that breaks this is refused before anything is written.
bool entriesUsable(const VXArchiveEntry* entries, u32 count) {
    if (count && !entries) return false;
    for (u32 i = 0; i < count; ++i)
        if (!entries[i].name || (entries[i].length && !entries[i].bytes)) return false;
    return true;
}

}  // namespace

bool saveDocument(VXDocument* doc, VXView* view, const VXArchiveEntry* entries, u32 count, void** bytes,
                  u64* length, const char* path, VXProjectSnapshot* snapshot) {
    ViewState state;
    const ViewState* viewState = nullptr;
    if (view) {
        view->view.captureState(&state);
        viewState = &state;
    }
    // Every saved file carries an id, so later versions of it can be told apart.
    documentSongId(doc);

    // The song's location is lent to the extras for the save only.
    const char* folderBefore = doc->extras.songFolder;
    if (doc->session.songLocation[0]) doc->extras.songFolder = doc->session.songLocation;

    Allocator* alloc = defaultAllocator();
    TakeEntries takes;
    takes.init(alloc);
    takeEntries(doc->document, path, &takes);

    Array<ArchiveInput> inputs;
    inputs.init(alloc);
    for (u32 i = 0; i < count; ++i) inputs.push({entries[i].name, entries[i].bytes, entries[i].length});
    inputs.append(takes.inputs.items, takes.inputs.count);

    bool saved;
    int error = 0;
    if (path) {
        // Takes the file already stores are kept there as they are.
        Array<const char*> keep;
        keep.init(alloc);
        for (const TakeName& name : takes.stored) keep.push(name.text);
        InPlace target = {path, keep.items, keep.count, 0};
        saved = saveProjectEntries(doc->document, viewState, &doc->extras, inputs.items, inputs.count, alloc,
                                   InPlace::write, &target);
        error = target.error;
        keep.release();
    } else if (snapshot) {
        saved = saveProjectEntries(doc->document, viewState, &doc->extras, inputs.items, inputs.count, alloc,
                                   VXProjectSnapshot::take, snapshot);
    } else {
        saved = saveProject(doc->document, viewState, &doc->extras, inputs.items, inputs.count, alloc, bytes, length);
    }

    takes.destroy();
    inputs.release();
    doc->extras.songFolder = folderBefore;
    if (saved) journalSaved(&doc->session, doc->document);
    // Set last, so nothing freed on the way out can change it.
    if (!saved && path) errno = error;
    return saved;
}

}  // namespace vx

using namespace vx;

void VXProjectSnapshot::init() { entries.init(defaultAllocator()); }

void VXProjectSnapshot::destroy() {
    for (ArchiveInput& input : entries) {
        archiveFree(defaultAllocator(), const_cast<char*>(input.name));
        archiveFree(defaultAllocator(), const_cast<void*>(input.data));
    }
    entries.release();
}

bool VXProjectSnapshot::take(const ArchiveInput* inputs, u32 count, void* context) {
    auto* snapshot = static_cast<VXProjectSnapshot*>(context);
    Allocator* alloc = defaultAllocator();
    for (u32 i = 0; i < count; ++i) {
        u64 nameBytes = std::strlen(inputs[i].name) + 1;
        auto* name = static_cast<char*>(archiveAlloc(alloc, nameBytes));
        // An empty member still gets a block, so every member owns one.
        void* data = archiveAlloc(alloc, inputs[i].size ? inputs[i].size : 1);
        if (!name || !data) {
            archiveFree(alloc, name);
            archiveFree(alloc, data);
            return false;
        }
        std::memcpy(name, inputs[i].name, nameBytes);
        if (inputs[i].size) std::memcpy(data, inputs[i].data, inputs[i].size);
        snapshot->entries.push({name, data, inputs[i].size});
    }
    return true;
}

extern "C" {

VXDocument* vx_project_open(const void* bytes, uint64_t length, int* result, int* dropped) {
    VXDocument* doc = vx_document_create();
    if (!doc) return nullptr;
    u8 opened = openProject(bytes, length, &doc->document, &doc->extras);
    if (result) *result = opened;
    if (dropped) *dropped = int(doc->extras.skipped);
    if (opened != kOpenLoaded) {
        vx_document_destroy(doc);
        return nullptr;
    }
    openTakesInSong(&doc->document, bytes, length);
    doc->editor.history.clear();
    doc->openedHash = doc->document.hash();
    doc->openedRevision = doc->document.revision;
    doc->openedAssistantChanges = doc->document.assistantChanges;
    doc->opened = true;
    // With the in-application assistant on, stored live proposals come back at
    // once; otherwise the assistant's state is made when first asked for.
    if (assistantEnabled() && storedLiveProposals(&doc->extras)) documentAgent(doc);
    madeWithDraftOnOpen(doc);
    return doc;
}

int vx_project_save(VXDocument* doc, VXView* view, const VXArchiveEntry* entries, uint32_t count, void** bytes,
                    uint64_t* length) {
    if (!doc || !bytes || !length || !entriesUsable(entries, count)) return 0;
    return saveDocument(doc, view, entries, count, bytes, length, nullptr, nullptr) ? 1 : 0;
}

int vx_project_save_file(VXDocument* doc, VXView* view, const VXArchiveEntry* entries, uint32_t count,
                         const char* path) {
    if (!doc || !path || !path[0] || !entriesUsable(entries, count)) return 0;
    return saveDocument(doc, view, entries, count, nullptr, nullptr, path, nullptr) ? 1 : 0;
}

void vx_project_free(void* bytes) { archiveFree(defaultAllocator(), bytes); }

}  // extern "C"
