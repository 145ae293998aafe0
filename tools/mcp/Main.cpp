// kivo-mcp: see tools/mcp/CommandLine.h.
#include "tools/mcp/CommandLine.h"

int main(int argc, char** argv) {
    return kivomcp::runCommandLine(argc, argv);
}
