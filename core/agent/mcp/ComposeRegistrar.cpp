/*
 * Hands the compose side its reference reader and tool runner, then copies its tool table into
 * rows the assistant's registry takes.
 */
#include "core/agent/mcp/ComposeRegistrar.h"

#include "core/agent/compose/ComposeBridge.h"
#include "core/agent/mcp/AgentTools.h"
#include "core/agent/references/ReadReference.h"

namespace vx {

namespace {

AgentToolExtra gRows[kExtraToolCapacity];

}  // namespace

void agentRegisterComposeTools() {
    composeSetReferenceTool(referenceTool);
    u32 n = composeRegisterAgentTools(runAgentTool);
    const ComposeAgentTool* tools = composeAgentTools();
    // The clamp comes before the copy, so tools past the capacity are left out.
    if (n > kExtraToolCapacity) n = kExtraToolCapacity;
    for (u32 i = 0; i < n; ++i)
        gRows[i] = AgentToolExtra{tools[i].name, tools[i].description, tools[i].schema, tools[i].writes, 0,
                                  tools[i].run};
    agentRegisterTools(gRows, n);
}

}  // namespace vx
