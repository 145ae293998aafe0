// The assistant's tools: the dispatcher every tool call on a song ends in, the
// registry of tools (fifteen built in, up to 24 registered from outside), the
// edit tool, and the catalogue an AI app learns the tools from.
//
// runAgentTool takes a song's AgentSong, a tool name and the tool's arguments
// as JSON text (outside input: read with range checks, never trusted), leaves
// the answer text in the AgentSong's answer buffer and returns an outcome. A
// failure is an answer with `error` set; a refused call leaves the song as it
// was.
//
// The registry is process-wide: the rows registered from outside are owned by
// the registering code and kept alive for the life of the process; their
// pointer and count are published with release stores and read without locks.
// Everything else runs on the caller's thread together with the song.
#pragma once

#include "core/agent/proposals/AgentSong.h"
#include "core/base/Array.h"
#include "core/base/Types.h"

namespace vx {

struct JsonValue;

// A tool registered from outside the built-in table.
struct AgentToolExtra {
    const char* name;
    const char* description;
    const char* schema;  // JSON text of the input schema
    u8 writes;           // 1: the tool changes the song
    u8 strict;           // the catalogue's strict flag
    AgentToolOutcome (*run)(AgentSong& song, const char* input);
};

constexpr u32 kBuiltInToolCount = 15;
constexpr u32 kExtraToolCapacity = 24;

struct AgentToolRow {
    const char* name;
    const char* description;
    const char* schema;  // null for edit: the compact edit schema stands for it
};
extern const AgentToolRow kTools[kBuiltInToolCount];

// --- The registry ----------------------------------------------------------------------

// Stores the rows (at most 24 are kept; none for null) and answers the count
// kept. A later call replaces the earlier rows.
u32 agentRegisterTools(const AgentToolExtra* rows, u32 count);
// The code that registers the outside tools, called once on the first use of
// the registry; installed by the layer that owns those tools.
void agentSetToolRegistrar(void (*registrar)());
u32 agentToolCount();
// Whether runAgentTool answers `name` in this build (a built-in tool it has a
// branch for, or a registered one); the catalogue also names tools whose
// parts come later, and those are not offered to an AI app.
bool agentToolRuns(const char* name);
const char* agentToolName(u32 i);         // "" past the end
const char* agentToolDescription(u32 i);  // "" past the end
const char* agentToolSchema(u32 i);       // "{}" past the end
bool agentToolWrites(const char* name);
// The catalogue's strict flag of tool i: every built-in tool but edit, and a
// registered tool's own byte; false past the end.
bool agentToolStrict(u32 i);

// --- The dispatcher ------------------------------------------------------------------------

AgentToolOutcome runAgentTool(AgentSong& song, const char* tool, const char* input);
// The line a conversation thread keeps for one tool call, cut to `size` bytes.
void agentStepSaid(const char* tool, const char* input, const char* answer, char* out, u32 size);

// Appends the commands whose id, title, keywords or translated title hold
// every word of `query` (or, failing that, the most words), at most 12, each
// with its policy and where people find it on Mac, Windows and iPad.
void findCommandsInto(const char* query, Array<char>& out);
void toolTopicsInto(const char* query, Array<char>& out);
// Answers whether it is an error.
bool describeOpsInto(JsonValue* ops, Array<char>& out);
AgentToolOutcome playLayerTool(AgentSong& song, const char* text);

// --- The edit tool -----------------------------------------------------------------------

AgentToolOutcome editTool(AgentSong& song, JsonValue* input);
void showAlternativeTool(AgentSong& song, const char* text, AgentToolOutcome& outcome);
// What a proposal changes, for an answer line: "12 note changes in bars 3-4, 1
// other changes; words" or "2 changes; words".
void appliedWords(AgentSong& song, Proposal& p, Array<char>& out);
// At most 16 note-level changes, 4 of them deletions, nothing structural.
bool smallEnough(const Proposal& p);
// The label without leading and trailing spaces, at most 31 bytes.
void versionLabel(const char* text, char out[kVersionLabelBytes]);
bool namesVersion(const Proposal& p, const char* text);
void versionsSaid(AgentSong& song, Proposal& p, Array<char>& out);

// --- The catalogue ---------------------------------------------------------------------------

enum CommandPolicy : u8 { kPolicyNever = 0, kPolicyRun = 1, kPolicyOp = 2, kPolicyOffer = 3 };
struct CommandPolicyRow {
    const char* id;
    u8 policy;
};
extern const CommandPolicyRow kPolicies[];
extern const u32 kPolicyCount;
// "never", "run", "op", "offer"; "never" for anything else.
const char* agentPolicyName(u32 policy);
// The policy of a command id; never for an id not in the table.
u8 agentCommandPolicy(const char* id);

// Appends the MCP tool object of tool i; nothing past the end.
void agentToolMcp(u32 i, Array<char>& out);
const char* agentCatalogue(Array<char>& out);
// "c" and 16 lower-case hexadecimal digits, into 24 bytes.
void agentCatalogueVersion(char out[24]);
u64 agentFnv1a(const void* bytes, u64 n);

}  // namespace vx
