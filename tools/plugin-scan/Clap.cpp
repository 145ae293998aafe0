#include "tools/plugin-scan/Clap.h"

#include <dlfcn.h>

#include <cstring>
#include <map>

#include "tools/plugin-scan/Bundle.h"

namespace kivoplug {

namespace {

const char kNoEntry[] = "It couldn\u2019t be loaded (no clap_entry).";
const char kOtherVersion[] = "It was made for another version of CLAP.";
const char kRefused[] = "It refused to start.";
const char kNoPlugins[] = "It offers no plugins.";

struct Library {
    const clap::Entry* entry;
    const clap::PluginFactory* factory;
};

// Made on first use and never freed: what it holds stays loaded anyway.
std::map<std::string, Library>& libraries() {
    static std::map<std::string, Library>* map = new std::map<std::string, Library>();
    return *map;
}

void say(std::string* why, const char* sentence) {
    if (why) *why = sentence;
}

const Library* loadLibrary(const std::string& path, std::string* why) {
    std::map<std::string, Library>& map = libraries();
    auto known = map.find(path);
    if (known != map.end()) return &known->second;

    // A macOS-style bundle folder first, then the path as a library itself
    // (the usual form on Linux). A path that names no bundle (empty, or
    // ending in '/') has no library inside to try.
    std::string stem = bundleStem(path, ".clap");
    void* handle = stem.empty() ? nullptr : openLibraryFile(path + "/Contents/MacOS/" + stem, nullptr);
    if (!handle) handle = openLibraryFile(path, nullptr);
    if (!handle) return say(why, kNoEntry), nullptr;
    // A library that fails a check below stays open: it may have started
    // threads or registered callbacks that closing would pull the code from.
    const clap::Entry* entry = static_cast<const clap::Entry*>(dlsym(handle, clap::kEntrySymbol));
    if (!entry) return say(why, kNoEntry), nullptr;
    if (entry->clapVersion.major == 0) return say(why, kOtherVersion), nullptr;
    if (!entry->init || !entry->init(path.c_str())) return say(why, kRefused), nullptr;
    const void* factory = entry->getFactory ? entry->getFactory(clap::kPluginFactoryId) : nullptr;
    if (!factory) return say(why, kNoPlugins), nullptr;

    Library library = {entry, static_cast<const clap::PluginFactory*>(factory)};
    return &map.emplace(path, library).first->second;
}

std::string textOf(const char* text) {
    return text ? std::string(text) : std::string();
}

}  // namespace

Found clapFoundOf(const clap::Descriptor& descriptor) {
    Found found;
    found.format = kFormatClap;
    found.id = textOf(descriptor.id);
    found.name = textOf(descriptor.name);
    found.vendor = textOf(descriptor.vendor);
    found.version = textOf(descriptor.version);
    bool audioEffect = false;
    bool instrument = false;
    if (descriptor.features) {
        for (const char* const* feature = descriptor.features; *feature; ++feature) {
            if (!found.category.empty()) found.category += '|';
            found.category += *feature;
            if (std::strcmp(*feature, "audio-effect") == 0) audioEffect = true;
            if (std::strcmp(*feature, "instrument") == 0) instrument = true;
        }
    }
    found.effect = audioEffect && !instrument;
    return found;
}

bool clapList(const char* bundlePath, std::vector<Found>* found, std::string* why) {
    const Library* library = loadLibrary(bundlePath, why);
    if (!library) return false;
    const clap::PluginFactory* factory = library->factory;
    size_t before = found->size();
    if (factory->getPluginCount && factory->getPluginDescriptor) {
        std::uint32_t count = factory->getPluginCount(factory);
        for (std::uint32_t index = 0; index < count; ++index) {
            const clap::Descriptor* descriptor = factory->getPluginDescriptor(factory, index);
            if (descriptor) found->push_back(clapFoundOf(*descriptor));
        }
    }
    if (found->size() == before) return say(why, kNoPlugins), false;
    return true;
}

}  // namespace kivoplug
