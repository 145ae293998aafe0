// kivo-plugin-scan [--fd N] KIND TARGET: see Scan.h.
#include "tools/plugin-scan/Scan.h"

int main(int argc, char** argv) {
    return kivoplug::runCommandLine(argc, argv);
}
