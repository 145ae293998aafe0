// CLAP bundles: the library's entry is checked, initialised once and asked for
// its plugin factory; every descriptor the factory offers becomes one Found.
// No plugin instance is made, so nothing is known about editors or process
// separation.
//
// Loaded libraries stay open and initialised for the life of the process, in a
// process-wide map keyed by the path as given; only a library that passed every
// check is kept there. Main thread only.
#pragma once

#include "tools/plugin-scan/ClapAbi.h"
#include "tools/plugin-scan/Scan.h"

namespace kivoplug {

// One descriptor as a Found (format CLAP). Null texts give "", the features
// joined by '|' give the category, and the plugin is an effect exactly when one
// feature is "audio-effect" and none is "instrument".
Found clapFoundOf(const clap::Descriptor& descriptor);

}  // namespace kivoplug
