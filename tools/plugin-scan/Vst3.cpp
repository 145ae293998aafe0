/*
 * Opens the shared library inside a bundle folder, starts it and turns its audio classes into
 * records. vst3List gets the module from loadModule, which answers a repeated path from a
 * process-wide map and otherwise has createModule check the folder, the file, the exported
 * functions and the factory in that order. A factory that accepts a host object gets it before any
 * class is read. The class records come in three forms, which are all brought to one Vst3Class so
 * that a single conversion makes the result.
 */
#include "tools/plugin-scan/Vst3.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>

#include "tools/plugin-scan/Bundle.h"

namespace kivoplug {

namespace {

#if defined(__x86_64__)
// Matches the architecture the scanner itself was built for, since a process can only load
// libraries of its own architecture.
const char kArchFolder[] = "x86_64-linux";
#elif defined(__aarch64__)
const char kArchFolder[] = "aarch64-linux";
#elif defined(__i386__)
const char kArchFolder[] = "i386-linux";
#else
#error "no VST3 bundle folder is known for this architecture"
#endif

// The factory lives in the library behind handle, so it is valid only while that stays open.
// Destroying a Module neither closes the one nor releases the other.
struct Module {
    void* handle;
    vst3::PluginFactory* factory;
};

// Made on first use and never freed: what it holds stays loaded anyway.
std::map<std::string, std::shared_ptr<Module>>& modules() {
    static auto* map = new std::map<std::string, std::shared_ptr<Module>>();
    return *map;
}

// The host context every factory is given. It offers no classes of its own:
// the scanner only reads class information.
class ScanHost final : public vst3::HostApplication {
public:
    vst3::Result queryInterface(const char* iid, void** object) override {
        // Both identifiers lead to the same object, compared over all 16 bytes. For any other the
        // pointer is nulled, so the caller is not left with a stale one.
        if (std::memcmp(iid, vst3::kUnknownIid.data(), 16) == 0 ||
            std::memcmp(iid, vst3::kHostApplicationIid.data(), 16) == 0) {
            *object = this;
            return vst3::kResultOk;
        }
        *object = nullptr;
        return vst3::kNoInterface;
    }
    // Never freed, so the counts do not matter.
    std::uint32_t addRef() override { return 1; }
    std::uint32_t release() override { return 1; }
    vst3::Result getName(char16_t* name) override {
        const char16_t host[] = u"Kivo";
        // The size includes the terminator: five char16_t, 10 bytes.
        std::memcpy(name, host, sizeof host);
        return vst3::kResultOk;
    }
    vst3::Result createInstance(char*, char*, void** object) override {
        *object = nullptr;
        return vst3::kNoInterface;
    }
};

// One object serves every module and lives as long as the process, because a factory may keep the
// pointer it was given.
ScanHost* hostApplication() {
    static ScanHost* host = new ScanHost();
    return host;
}

// Loads the module or gives the loader's description ("" when it has none).
std::shared_ptr<Module> createModule(const std::string& path, std::string* error) {
    struct stat folder;
    if (stat(path.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
        *error = "There is no bundle at this path.";
        return nullptr;
    }
    // On x86_64, "/p/Echo.vst3" gives "/p/Echo.vst3/Contents/x86_64-linux/Echo.so".
    std::string library = path + "/Contents/" + kArchFolder + "/" + bundleStem(path, ".vst3") + ".so";
    struct stat file;
    if (stat(library.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) {
        *error = std::string("The bundle holds no library for ") + kArchFolder + ".";
        return nullptr;
    }
    std::string loaderText;
    void* handle = openLibraryFile(library, &loaderText);
    if (!handle) {
        *error = "It couldn\u2019t be loaded (" + loaderText + ").";
        return nullptr;
    }
    // A library that fails a check below stays open, as every loaded one does.
    auto entry = reinterpret_cast<vst3::ModuleEntryFunction>(dlsym(handle, vst3::kModuleEntrySymbol));
    if (!entry) {
        *error = "It couldn\u2019t be loaded (no ModuleEntry).";
        return nullptr;
    }
    auto getFactory = reinterpret_cast<vst3::GetPluginFactoryFunction>(dlsym(handle, vst3::kGetPluginFactorySymbol));
    if (!getFactory) {
        *error = "It couldn\u2019t be loaded (no GetPluginFactory).";
        return nullptr;
    }
    // Has to run before the factory is asked for. Both symbols are looked up first, so a library
    // that lacks one is never started.
    if (!entry(handle)) {
        *error = "It refused to start.";
        return nullptr;
    }
    vst3::PluginFactory* factory = getFactory();
    if (!factory) {
        *error = "It offers no plugins.";
        return nullptr;
    }
    return std::make_shared<Module>(Module{handle, factory});
}

std::shared_ptr<Module> loadModule(const std::string& path, std::string* why) {
    std::map<std::string, std::shared_ptr<Module>>& map = modules();
    // A stored module is returned as it is, so its entry function does not run a second time.
    // Failures are not stored, and a later call tries that path again.
    auto known = map.find(path);
    if (known != map.end()) return known->second;
    std::string error;
    std::shared_ptr<Module> module = createModule(path, &error);
    if (!module) {
        if (why) *why = error.empty() ? "It couldn\u2019t be loaded." : error;
        return nullptr;
    }
    void* third = nullptr;
    if (module->factory->queryInterface(vst3::kPluginFactory3Iid.data(), &third) == vst3::kResultOk && third) {
        static_cast<vst3::PluginFactory3*>(third)->setHostContext(hostApplication());
    }
    map.emplace(path, module);
    return module;
}

// A field may be filled to its last byte without a terminator, so the search for the end stops at
// N.
template <size_t N>
std::string textOf(const char (&text)[N]) {
    return std::string(text, strnlen(text, N));
}

// Appends one code point of at most U+10FFFF; the caller has to combine surrogates first. U+00E9
// takes the two-byte form: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
void addUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

template <size_t N>
std::string textOf(const char16_t (&text)[N]) {
    std::string out;
    for (size_t i = 0; i < N && text[i] != 0; ++i) {
        char32_t unit = text[i];
        // A high surrogate counts only with a low one right after it inside the array. D83C DFB5
        // gives 0x10000 + (0x3C << 10) + 0x3B5 = U+1F3B5, and the extra ++i skips the second half.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < N && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            addUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            // A surrogate without its partner has no valid UTF-8 form, so the replacement
            // character stands in for it.
            addUtf8(out, 0xFFFD);
        } else {
            addUtf8(out, unit);
        }
    }
    return out;
}

// Fills what all three record forms share. For the oldest form the vendor, version and
// subcategories are left as Vst3Class starts them.
template <typename Info>
Vst3Class commonOf(const Info& info) {
    Vst3Class c;
    std::memcpy(c.id, info.cid, 16);
    c.category = textOf(info.category);
    c.name = textOf(info.name);
    return c;
}

// The second and the wide class records add the same three texts, in their
// own character widths.
template <class Info>
Vst3Class extendedOf(const Info& info) {
    Vst3Class c = commonOf(info);
    c.vendor = textOf(info.vendor);
    c.version = textOf(info.version);
    c.subCategories = textOf(info.subCategories);
    return c;
}

}  // namespace

Vst3Class vst3ClassOf(const vst3::ClassInfo& info) {
    return commonOf(info);
}

Vst3Class vst3ClassOf(const vst3::ClassInfo2& info) {
    return extendedOf(info);
}

Vst3Class vst3ClassOf(const vst3::ClassInfoW& info) {
    return extendedOf(info);
}

Found vst3FoundOf(const Vst3Class& c, const std::string& factoryVendor) {
    Found found;
    found.format = kFormatVst3;
    char hex[33];
    // Each call writes two digits and a terminator, which the next pair overwrites; the last one
    // lands in hex[32], hence 33 characters.
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02X", unsigned(c.id[i]));
    found.id.assign(hex, 32);
    found.name = c.name;
    found.vendor = c.vendor.empty() ? factoryVendor : c.vendor;
    found.version = c.version;
    found.category = c.subCategories;
    bool fx = false;
    bool instrument = false;
    size_t start = 0;
    // Whole parts are compared, so "FxTools" does not count as "Fx". For "Fx|Delay" the parts
    // start at 0 and 3, then start becomes 9, past the size of 8, and the loop ends. An empty text
    // gives one empty part.
    while (start <= c.subCategories.size()) {
        size_t bar = c.subCategories.find('|', start);
        if (bar == std::string::npos) bar = c.subCategories.size();
        std::string_view part(c.subCategories.data() + start, bar - start);
        if (part == "Fx") fx = true;
        if (part == "Instrument") instrument = true;
        start = bar + 1;
    }
    // Only an instrument without "Fx" is no effect: "Instrument|Synth" gives false, while
    // "Fx|Instrument" and an empty text give true.
    found.effect = fx || !instrument;
    // Fixed for this format, as no instance is made that could be asked.
    found.editor = true;
    found.separate = false;
    return found;
}

bool vst3List(const char* bundlePath, std::vector<Found>* found, std::string* why) {
    std::shared_ptr<Module> module = loadModule(bundlePath, why);
    if (!module) return false;
    vst3::PluginFactory* factory = module->factory;
    vst3::FactoryInfo factoryInfo{};
    std::string factoryVendor;
    if (factory->getFactoryInfo(&factoryInfo) == vst3::kResultOk) factoryVendor = textOf(factoryInfo.vendor);

    // The richest record the factory offers, falling back to older ones.
    void* second = nullptr;
    void* third = nullptr;
    // The loop below tests these pointers for null, so a failed query must not leave a value in
    // them.
    if (factory->queryInterface(vst3::kPluginFactory2Iid.data(), &second) != vst3::kResultOk) second = nullptr;
    if (factory->queryInterface(vst3::kPluginFactory3Iid.data(), &third) != vst3::kResultOk) third = nullptr;
    std::int32_t count = factory->countClasses();
    for (std::int32_t index = 0; index < count; ++index) {
        Vst3Class c;
        vst3::ClassInfoW infoW{};
        vst3::ClassInfo2 info2{};
        vst3::ClassInfo info1{};
        // The choice is made anew for each index: when a richer call fails for one class, the
        // older ones are still tried for it.
        if (third && static_cast<vst3::PluginFactory3*>(third)->getClassInfoUnicode(index, &infoW) == vst3::kResultOk) {
            c = vst3ClassOf(infoW);
        } else if (second && static_cast<vst3::PluginFactory2*>(second)->getClassInfo2(index, &info2) == vst3::kResultOk) {
            c = vst3ClassOf(info2);
        } else if (factory->getClassInfo(index, &info1) == vst3::kResultOk) {
            c = vst3ClassOf(info1);
        } else {
            // A class that no form describes is left out without failing the scan.
            continue;
        }
        // Factories also list classes of other categories, such as edit controllers, which are not
        // plugins in their own right.
        if (c.category == vst3::kAudioModuleClass) found->push_back(vst3FoundOf(c, factoryVendor));
    }
    return true;
}

}  // namespace kivoplug
