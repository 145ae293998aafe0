// The part of the VST3 ABI the scanner touches: the reference-counted base
// interface, the plugin factory in its three versions with their information
// records, and the host application interface a factory may be given.
//
// These declarations are ours, written from the published interface. A VST3
// module on Linux is a shared library inside a bundle folder,
// NAME.vst3/Contents/<arch>-linux/NAME.so, exporting three C functions:
// ModuleEntry (called once after loading, with the library's handle),
// ModuleExit and GetPluginFactory. Interfaces are C++ classes of pure virtual
// functions whose table order is the ABI; interface ids are 16 bytes, laid out
// here as on every platform but Windows. Text arrays are filled by the plugin
// and need not end in a NUL.
#pragma once

#include <array>
#include <cstdint>

namespace kivoplug::vst3 {

using Result = std::int32_t;
// Result codes as defined for platforms other than Windows.
inline constexpr Result kResultOk = 0;
inline constexpr Result kResultFalse = 1;
inline constexpr Result kNoInterface = -1;
inline constexpr Result kNotImplemented = 3;

using Uid = std::array<char, 16>;

// An interface id from its four 32-bit words, most significant byte first.
constexpr Uid uid(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    Uid out{};
    std::uint32_t words[4] = {a, b, c, d};
    for (int w = 0; w < 4; ++w) {
        for (int k = 0; k < 4; ++k) out[w * 4 + k] = char((words[w] >> (24 - 8 * k)) & 0xFF);
    }
    return out;
}

inline constexpr Uid kUnknownIid = uid(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
inline constexpr Uid kPluginFactoryIid = uid(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
inline constexpr Uid kPluginFactory2Iid = uid(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
inline constexpr Uid kPluginFactory3Iid = uid(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);
inline constexpr Uid kHostApplicationIid = uid(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);

// The category of a class that processes audio; controllers and other helper
// classes carry other categories.
inline constexpr const char* kAudioModuleClass = "Audio Module Class";

struct FactoryInfo {
    char vendor[64];
    char url[256];
    char email[128];
    std::int32_t flags;
};

struct ClassInfo {
    char cid[16];
    std::int32_t cardinality;
    char category[32];
    char name[64];
};

struct ClassInfo2 {
    char cid[16];
    std::int32_t cardinality;
    char category[32];
    char name[64];
    std::uint32_t classFlags;
    char subCategories[128];  // "Fx|Delay": sub-categories joined by '|'
    char vendor[64];
    char version[64];
    char sdkVersion[64];
};

// As ClassInfo2 with the display texts in UTF-16.
struct ClassInfoW {
    char cid[16];
    std::int32_t cardinality;
    char category[32];
    char16_t name[64];
    std::uint32_t classFlags;
    char subCategories[128];
    char16_t vendor[64];
    char16_t version[64];
    char16_t sdkVersion[64];
};

static_assert(sizeof(FactoryInfo) == 452);
static_assert(sizeof(ClassInfo) == 116);
static_assert(sizeof(ClassInfo2) == 440);
static_assert(sizeof(ClassInfoW) == 696);

class Unknown {
public:
    // On success stores the interface in *object with one reference added.
    virtual Result queryInterface(const char* iid, void** object) = 0;
    virtual std::uint32_t addRef() = 0;
    virtual std::uint32_t release() = 0;
};

class PluginFactory : public Unknown {
public:
    virtual Result getFactoryInfo(FactoryInfo* info) = 0;
    virtual std::int32_t countClasses() = 0;
    virtual Result getClassInfo(std::int32_t index, ClassInfo* info) = 0;
    virtual Result createInstance(const char* cid, const char* iid, void** object) = 0;
};

class PluginFactory2 : public PluginFactory {
public:
    virtual Result getClassInfo2(std::int32_t index, ClassInfo2* info) = 0;
};

class PluginFactory3 : public PluginFactory2 {
public:
    virtual Result getClassInfoUnicode(std::int32_t index, ClassInfoW* info) = 0;
    virtual Result setHostContext(Unknown* context) = 0;
};

class HostApplication : public Unknown {
public:
    // Writes the host's name, NUL-terminated, into 128 UTF-16 units.
    virtual Result getName(char16_t* name) = 0;
    virtual Result createInstance(char* cid, char* iid, void** object) = 0;
};

using ModuleEntryFunction = bool (*)(void* libraryHandle);
using GetPluginFactoryFunction = PluginFactory* (*)();
inline constexpr const char* kModuleEntrySymbol = "ModuleEntry";
inline constexpr const char* kGetPluginFactorySymbol = "GetPluginFactory";

}  // namespace kivoplug::vst3
