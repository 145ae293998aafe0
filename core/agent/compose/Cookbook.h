// Worked examples for the assistant: the cookbook tool.
//
// kCookbook is one JSON text {"examples": [...]} of 26 examples, each the
// calls that do a common job well (tool, arguments, why), the places where
// the person accepts a proposal or keeps a file as a reference, and what to
// say afterwards. cookbookTool prints one example, by its id, as plain text
// for a model to imitate; an unknown id lists them all as an error.
#pragma once

#include "core/agent/proposals/AgentSong.h"

namespace vx {

struct JsonValue;

extern const char kCookbook[];

// Writes the example named by args' "job" into the song's answer (emptied
// first); the outcome's error flag is set exactly when there is none. A step
// for a tool `notHere` names (one the AI app is not offered) is printed as
// the window's, with no call.
AgentToolOutcome cookbookTool(AgentSong& song, const JsonValue* args, bool (*notHere)(const char* tool) = nullptr);

}  // namespace vx
