// The catalogue's registrar for the compose tools: builds their table, hands
// it to the assistant's registry and lets proposing calls reach the edit tool.
// Installed with agentSetToolRegistrar by the layer that opens songs.
#pragma once

namespace vx {

void agentRegisterComposeTools();

}  // namespace vx
