// Outside plugins: audio effect plugins that an embedding application runs.
// The core loads no plugin itself. The application installs a plugin host, and
// through it the patch compiler asks for a running instance for each plugin
// node (type 22) whose song-library entry exists; the instance is wrapped as an
// ordinary processor that adds a trim, a dry/wet mix, the dry signal delayed by
// the plugin's latency, a watch over the time the plugin takes (a plugin that
// fails, hangs or keeps running slower than real time is switched off and
// passes the delayed dry signal from then on), and state capture back into the
// song. Without a host (kivo-mcp) plugin nodes get no processor and pass their
// input through.
//
// Threads: the host, the switches and capture belong to the control thread;
// a wrapper's process runs on the audio thread. Its time counters are the
// only fields both touch, added atomically. Plugin timings read the plugin
// guard's clock (pluginClockNs), which a test replaces.
#pragma once

#include "core/audio/ProcessorNode.h"
#include "core/base/Types.h"

namespace vx {

struct Allocator;
struct Document;
struct PatchNode;
struct PatchStep;
struct PatchBuild;
struct CompiledPatch;
struct PluginIdentity;

// One running plugin, as the host hands it over. `process` is required; the
// other entries may be null.
struct PluginInstance {
    void* context;
    // Processes in place; non-zero when it processed.
    int (*process)(void* context, f32* const* channels, u32 channelCount, u32 frames);
    u32 (*latency)(void* context);
    // Part 0 or 1 of the state into `buffer`; with a null buffer, the size needed.
    u32 (*getState)(void* context, u32 part, void* buffer, u32 capacity);
    void (*setState)(void* context, const void* state, u32 size, const void* state2, u32 size2);
    // Raised whenever the plugin's own state changes.
    u32 (*changes)(void* context);
    void (*setOffline)(void* context, bool offline);
    void (*destroy)(void* context);
};

struct PluginHost {
    void* context;
    // A running instance, or null (with a non-zero status code when the host
    // has one to give).
    PluginInstance* (*create)(void* context, const PluginIdentity* identity, const void* state, u32 stateSize,
                              const void* state2, u32 state2Size, double rate, u32 block, bool offline, u8* status);
};

inline constexpr u32 kPluginMaxLatency = 1048576;
inline constexpr u32 kPluginSlowBlocks = 8;
inline constexpr u32 kPluginStateFills = 3;

// Installs the application's host (copied; null removes it) and bumps the
// generation, so every patch with plugins compiles again.
void installPluginHost(const PluginHost* host);
// Plugins allowed in this process (default on); a change bumps the generation.
void setPluginsEnabled(bool enabled);
bool pluginsEnabled();
// Bumps the generation that every plugin node's shape hash holds.
void pluginsChanged();
// 0 ready; 1 no host (or no `create`); 2 plugins not enabled; 3 the
// preferences turn audio plugins off.
u8 pluginHostState();
u32 pluginHostGeneration();
// The host when pluginHostState() is 0, else null.
const PluginHost* activePluginHost();

// Wraps an instance as a processor of type 22 with trim and mix from the
// node's parameters; null without an instance, without its `process`, or when
// memory runs out (the instance is then still the caller's).
ProcessorNode* createPluginProcessor(Allocator* alloc, PluginInstance* instance, u32 entryId, const PatchNode& node,
                                     u32 block);

// Accessors of a wrapper; any other processor (or null) reads as null or 0,
// and setters leave it alone.
PluginInstance* pluginInstanceOf(const ProcessorNode* node);
u32 pluginEntryOf(const ProcessorNode* node);
u32 pluginStateVersionOf(const ProcessorNode* node);
void setPluginStateVersion(ProcessorNode* node, u32 version);
void setPluginMarker(ProcessorNode* node, u32 markerSlot);
void setPluginWatch(ProcessorNode* node, double rate, bool watch);
// The change count last seen and how many polls it has stayed the same.
u32* pluginSeenChanges(ProcessorNode* node);
bool pluginDied(const ProcessorNode* node);
// Time spent inside the plugin and frames it was given.
u64 pluginBusyNanoseconds(const ProcessorNode* node);
u64 pluginFramesDone(const ProcessorNode* node);

// Copies the instance's two state parts into the song's plugin entry: each at
// most 64 MiB, asked again when the plugin writes more than it said, at most
// three fills a part. False, storing nothing, when any of that fails or the
// library refuses (the same state again included).
bool capturePluginState(Document& doc, u32 entryId, PluginInstance* instance);

// The processor of a plugin step while a patch compiles: taken over from the
// previous patch of the build, else made through the host; the step's
// `pluginStatus` says what happened.
ProcessorNode* makePluginStep(PatchStep* step, const PatchNode& node, const Document& doc, u32 owner,
                              Allocator* alloc, double rate, u32 block, const PatchBuild* build);

}  // namespace vx
