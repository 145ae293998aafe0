// The compose tools as the assistant's tools: registration in the catalogue
// (only the tools built in this version are offered), a runner per tool, and
// for each call the road it takes: straight onto the song (one undo step with
// checkpoints around it), onto the proposal the assistant is reading, or, for
// the proposing tools on a song with content, into an edit call whose op
// "compose" runs the tool on the proposal's copy (composeOnCopy).
//
// Registration runs once per process on the thread that serves the assistant;
// its tables are written then and only read afterwards.
#pragma once

#include "core/agent/proposals/AgentSong.h"
#include "core/base/Array.h"
#include "core/base/Types.h"

namespace vx {

struct Editor;
struct JsonValue;

// One compose tool as the assistant's catalogue takes it.
struct ComposeAgentTool {
    const char* name;
    const char* description;
    const char* schema;  // compact JSON; an editing tool's has "title"
    u8 writes;
    AgentToolOutcome (*run)(AgentSong& song, const char* args);
};

// How a proposing call reaches the edit tool, which sits above this layer;
// installed by the catalogue's registrar.
using ComposeEditCall = AgentToolOutcome (*)(AgentSong& song, const char* tool, const char* input);

// Fills the table of built compose tools (at most 24), installs the edit op's
// compose hook, the instrument words of add_track and double, and the edit
// call. Later calls only answer the count. The catalogue's registrar hands the
// table to the assistant.
u32 composeRegisterAgentTools(ComposeEditCall editCall);
const ComposeAgentTool* composeAgentTools();

// The edit op "compose": runs an editing tool on the proposal's editor; the
// answer without its NUL in `out`.
bool composeOnCopy(Editor& editor, const char* tool, const char* argsJson, Array<char>& out);

// The references' read_reference tool, which ranks above the compose tools:
// installed by the catalogue's registrar, and every read_reference call of
// the assistant goes there (true from it reports an error). Unset, the call
// reaches the compose frame, which refuses it.
using ComposeReferenceTool = bool (*)(AgentSong& song, const JsonValue* args);
void composeSetReferenceTool(ComposeReferenceTool tool);

AgentToolOutcome runCompose(u32 n, AgentSong& song, const char* args);
AgentToolOutcome runComposeAs(u32 n, AgentSong& song, const char* args);
// runComposeAs for a tool by name.
AgentToolOutcome runComposeTool(AgentSong& song, const char* tool, const char* args);

// The arguments' "title" when a non-empty string, else `fallback`, in 96 bytes.
const char* titleOf(const char* args, const char* fallback, char buffer[96]);

// Whether the song has content: a Smart part, or a clip with notes or chords.
bool composeSongHasContent(const Document& doc);

}  // namespace vx
