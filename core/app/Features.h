// Feature visibility: which optional features this build shows.
//
// A constant table of ten features. The build's choice is recorded before
// `main` (the release column) and kept as a stamp text in the executable; a
// hidden feature's commands read as not offered and its help topics belong to
// it. Three features ask their own layer instead of their bit (the assistant,
// plugins, captures); those layers sit above this one, so they answer through
// probes they install, and a missing probe answers "not available".
// Everything here runs on the application's thread without locks.
#pragma once

#include "core/base/Types.h"

namespace vx {

struct FeatureRow {
    const char* key;
    u8 development;  // shown in a development build
    u8 release;      // shown in a release build
    // Help-topic identifiers that belong to the feature, separated by spaces;
    // a pattern ending in ".*" covers every longer identifier it starts. Null
    // when none.
    const char* helpPatterns;
};

enum Feature : u32 {
    kFeatureAssistant = 0,
    kFeatureCompose = 1,
    kFeaturePlugins = 2,
    kFeatureCaptures = 3,
    kFeatureReadMusic = 4,
    kFeaturePublish = 5,
    kFeaturePracticeScoring = 6,
    kFeatureRecording = 7,
    kFeatureAudioAnalysis = 8,
    kFeatureCloud = 9,
};

constexpr u32 kFeatureCount = 10;
extern const FeatureRow kFeatures[kFeatureCount];

// Set by the embedding application while it renders material about the
// product: at 1 every feature counts as shown; non-zero, the cloud counts as
// offered.
extern u8 gForReport;

// The build's stamp, "kivo-flags release=1 assistant=0/0 ...".
const char* featureStamp();

// The shown-feature bits recorded before main (bit n for feature n).
u32 featureBuildBits();

// Probes of the layers that decide features 0, 2 and 3 themselves; null
// uninstalls one.
void setFeatureProbes(bool (*assistantEnabled)(), bool (*pluginsEnabled)(), bool (*capturesAvailable)());

bool featureShown(u32 feature);
// Bit f set when featureShown(f), for f = 0-9.
u32 featuresShownBits();
bool cloudOffered();

}  // namespace vx
