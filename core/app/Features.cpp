/*
 * Decides which optional features are shown. The release column is folded into a bit mask at
 * compile time, and featureShown reads that mask except for three features, whose answers come
 * from installed probes at each call. featuresShownBits gathers the answers into one mask, which
 * therefore can change while the program runs. The report switch overrides both sources.
 */
#include "core/app/Features.h"

namespace vx {

// A row's position is its Feature value and its bit number, so rows and enum must keep the same
// order.
constexpr FeatureRow kFeatures[kFeatureCount] = {
    {"assistant", 0, 0, "workspace.assistant-pane workspace.assistant-versions workspace.made-with"},
    {"compose", 1, 0, nullptr},
    {"plugins", 1, 1, nullptr},
    {"captures", 0, 0, nullptr},
    {"read_music", 1, 1, "import.pdf import.image-pane import.review import.photos trouble.read-music"},
    {"publish", 1, 0, nullptr},
    {"practice_scoring", 1, 1, "practising.wait-for-me practising.listen practising.follow-me"},
    {"recording", 1, 1,
     "recording.* listening.recording-lanes listening.video-pane listening.video-picture-only "
     "practising.by-ear together.recordings"},
    {"audio_analysis", 1, 1, "listening.write-tab listening.chords listening.beats listening.stems listening.models"},
    {"cloud", 0, 0,
     "cloud.accounts cloud.age cloud.songs cloud.downloading cloud.cloud-pane cloud.versions "
     "cloud.changes-pane cloud.conflicts cloud.live-editing cloud.share-links cloud.shared-songs "
     "cloud.share-pane cloud.publishing cloud.collections trouble.sign-in"},
};

u8 gForReport = 0;

namespace {

// Kept in the executable so a shipped binary can be asked which features it
// was built with (strings | grep kivo-flags).
[[gnu::used]] const char kFeatureStamp[] =
    "kivo-flags release=1 assistant=0/0 compose=1/0 plugins=1/1 captures=0/0 read_music=1/1 "
    "publish=1/0 practice_scoring=1/1 recording=1/1 audio_analysis=1/1 cloud=0/0";

constexpr u32 releaseBits() {
    u32 bits = 0;
    for (u32 f = 0; f < kFeatureCount; ++f)
        if (kFeatures[f].release) bits |= 1u << f;
    return bits;
}

// Fixed before main: a constant, so no static initialiser can see it unset.
constexpr u32 kShownBits = releaseBits();
// Rows 2, 4, 6, 7 and 8 have release set: 4 + 16 + 64 + 128 + 256 = 468, which is 0x1D4. Changing
// the release column stops the build here until this number is changed too.
static_assert(kShownBits == 0x1D4);

bool (*gAssistantProbe)() = nullptr;
bool (*gPluginsProbe)() = nullptr;
bool (*gCapturesProbe)() = nullptr;

bool ask(bool (*probe)()) { return probe && probe(); }

}  // namespace

const char* featureStamp() { return kFeatureStamp; }

// The build's bits alone: bit 2 is set here even while the plugins probe answers no.
u32 featureBuildBits() { return kShownBits; }

// Replaces all three probes at once, so a caller changing one must pass the other two again.
void setFeatureProbes(bool (*assistantEnabled)(), bool (*pluginsEnabled)(), bool (*capturesAvailable)()) {
    gAssistantProbe = assistantEnabled;
    gPluginsProbe = pluginsEnabled;
    gCapturesProbe = capturesAvailable;
}

bool featureShown(u32 feature) {
    // Tested before the report switch, so an unknown feature stays hidden even then.
    if (feature >= kFeatureCount) return false;
    if (gForReport == 1) return true;
    switch (feature) {
        case kFeatureAssistant: return ask(gAssistantProbe);
        case kFeaturePlugins: return ask(gPluginsProbe);
        case kFeatureCaptures: return ask(gCapturesProbe);
        default: return (kShownBits >> feature) & 1;
    }
}

u32 featuresShownBits() {
    u32 bits = 0;
    for (u32 f = 0; f < kFeatureCount; ++f)
        if (featureShown(f)) bits |= 1u << f;
    return bits;
}

bool cloudOffered() {
    if (gForReport) return true;
    return (featuresShownBits() >> kFeatureCloud) & 1;
}

}  // namespace vx
