// VXDocument as the C++ side of the C interface sees it: one open song and
// everything that belongs to it, for the layers above the C functions (the
// tool calls, the MCP front end) that need more than kivo.h gives.
//
// A VXDocument is one zeroed block of the default allocator. Its members are
// initialised in place by vx_document_create in the order below and released
// by vx_document_destroy; the session's back pointers to the extras and the
// VXDocument stay valid for the document's whole life. The AgentSong is made
// on first use by documentAgent and lives until the document goes.
//
// One thread at a time per document. Nothing here reports more than a null or
// a false.
#pragma once

#include "core/agent/session/Session.h"
#include "core/agent/session/View.h"
#include "core/api/kivo.h"
#include "core/app/CommandBuffer.h"
#include "core/app/Uuid.h"
#include "core/base/Array.h"
#include "core/edit/Editor.h"
#include "core/io/song/SongFile.h"
#include "core/model/Document.h"

namespace vx {
struct AgentSong;
}  // namespace vx

// The session display block an embedding application may attach.
constexpr vx::u32 kVxDisplayBytes = 6896;

struct VXDocument {
    vx::Document document;
    vx::Editor editor;           // with the song's undo History
    vx::Session session;
    vx::ProjectExtras extras;    // carried entries of the song file
    vx::CommandBuffer commands;  // the application's command state for this song
    VXDocument* companion;       // owned; null unless the application sets one
    vx::u64 openedHash;          // Document::hash right after vx_project_open; 0 for a song made here
    vx::u32 openedRevision;      // Document::revision right after opening
    vx::u32 openedAssistantChanges;  // Document::assistantChanges right after opening
    bool opened;                 // set by vx_project_open
    vx::u8 commandState;         // the application's; starts at 255
    vx::u8 reserved[6];
    // Undo steps the application carries with the song, each owning its
    // arrays; null when none. Freed with the document.
    vx::Array<vx::Transaction>* carried;
    void* display;               // kVxDisplayBytes from the default allocator, or null
    vx::AgentSong* agent;        // made by documentAgent
};

// The application's view of a song, as the C interface hands it around.
struct VXView {
    vx::View view;
};

// The snapshot a save can hand its members to instead of writing them, so the
// writing can happen later: owned copies of every name and member, as archive
// bytes of the default allocator.
struct VXProjectSnapshot {
    vx::Array<vx::ArchiveInput> entries;

    void init();
    // Frees every copy and the list; safe on a zeroed snapshot.
    void destroy();
    // A ProjectWriteFn: appends copies of `count` inputs to the snapshot given
    // as `context`. False when a copy cannot be had; the members taken before
    // it stay.
    static bool take(const vx::ArchiveInput* inputs, vx::u32 count, void* context);
};

namespace vx {

// The song's assistant state, made and bound on first use; null for a null
// document.
AgentSong* documentAgent(VXDocument* doc);
// Frees the assistant state (ending an audition first); safe without one.
void destroyDocumentAgent(VXDocument* doc);
// Lets go of everything process-wide that still refers to the document.
void forgetSharedDocument(VXDocument* doc);
// The song id, made and stored first when the song has none.
Uuid documentSongId(VXDocument* doc);
// Brings a draft request stored with the song ("assistant/try.json") into the
// assistant pane, unless a stored conversation already has a turn.
void madeWithDraftOnOpen(VXDocument* doc);
// Writes the eight-bar starter chart (I vi IV V, or i VI III VII in minor)
// for the key onto the chords track from bar 0.
void seedChords(VXDocument* doc, bool keyGiven, int fifths, bool minor);

// The 19 root names in order of fifths, "Fb" to "A#"; index i is the major
// key with i - 8 fifths.
extern const char* const kRoots[19];

// Copies `src` (null: empty) into `dst` of `capacity` bytes, cut without
// splitting a UTF-8 character, and terminates it. Nothing for capacity 0.
void copy(char* dst, u32 capacity, const char* src);

// Both saves: into new bytes (`bytes`/`length`), into the file at `path`
// updated in place, or into `snapshot`; exactly one of the three is used, the
// path first, then the snapshot. True on success; a save to a path that fails
// sets errno to why (0 when no file operation failed).
bool saveDocument(VXDocument* doc, VXView* view, const VXArchiveEntry* entries, u32 count, void** bytes,
                  u64* length, const char* path, VXProjectSnapshot* snapshot);

}  // namespace vx
