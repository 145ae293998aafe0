// The part of the CLAP plugin ABI the scanner touches: the library's exported
// entry, the plugin factory and the plugin descriptor.
//
// These declarations are ours, written from the published interface; a CLAP
// plugin is a shared library that exports one `ClapEntry` under the symbol
// "clap_entry". Every function is a plain C function; every text is UTF-8 and
// may be null. The layouts must not change: plugins built elsewhere read them.
#pragma once

#include <cstdint>

namespace kivoplug::clap {

struct Version {
    std::uint32_t major;  // 0 marks a build from before the stable interface
    std::uint32_t minor;
    std::uint32_t revision;
};

struct Descriptor {
    Version clapVersion;
    const char* id;  // unique and stable, "com.maker.plugin" style
    const char* name;
    const char* vendor;
    const char* url;
    const char* manualUrl;
    const char* supportUrl;
    const char* version;
    const char* description;
    const char* const* features;  // null-terminated list, or null
};

struct PluginFactory {
    std::uint32_t (*getPluginCount)(const PluginFactory* factory);
    // Null for an index that has no plugin.
    const Descriptor* (*getPluginDescriptor)(const PluginFactory* factory, std::uint32_t index);
    // Never called by the scanner; present for the layout.
    const void* (*createPlugin)(const PluginFactory* factory, const void* host, const char* pluginId);
};

struct Entry {
    Version clapVersion;
    // Called once before anything else, with the path the library was found at.
    bool (*init)(const char* pluginPath);
    void (*deinit)();
    // The factory of the given identifier, or null.
    const void* (*getFactory)(const char* factoryId);
};

inline constexpr const char* kEntrySymbol = "clap_entry";
inline constexpr const char* kPluginFactoryId = "clap.plugin-factory";

static_assert(sizeof(Version) == 12);
static_assert(sizeof(Descriptor) == 16 + 9 * sizeof(void*));
static_assert(sizeof(PluginFactory) == 3 * sizeof(void*));
static_assert(sizeof(Entry) == 16 + 3 * sizeof(void*));

}  // namespace kivoplug::clap
