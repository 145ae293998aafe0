// VST3 bundles: NAME.vst3/Contents/<arch>-linux/NAME.so is loaded, its
// ModuleEntry called, and the plugin factory it offers is given the scanner's
// host application object as host context. Every class of the category
// "Audio Module Class" becomes one Found; controllers and other helper classes
// are skipped. No component is instantiated.
//
// Modules stay loaded for the life of the process, in a process-wide map keyed
// by the path as given; the host application object is made once and never
// freed. Main thread only.
#pragma once

#include "tools/plugin-scan/Scan.h"
#include "tools/plugin-scan/Vst3Abi.h"

namespace kivoplug {

// One class as the factory describes it, its texts already in UTF-8.
struct Vst3Class {
    unsigned char id[16];
    std::string category;
    std::string name;
    std::string vendor;
    std::string version;
    std::string subCategories;  // joined by '|'
};

// The class from whichever record the factory filled; text arrays are read up
// to their first NUL or their end, UTF-16 is converted to UTF-8 (a lone
// surrogate becomes U+FFFD).
Vst3Class vst3ClassOf(const vst3::ClassInfo& info);
Vst3Class vst3ClassOf(const vst3::ClassInfo2& info);
Vst3Class vst3ClassOf(const vst3::ClassInfoW& info);

// One audio class as a Found (format VST3): the id as 32 upper-case
// hexadecimal digits, the factory's vendor when the class names none, and an
// effect when a sub-category is "Fx" or none is "Instrument".
Found vst3FoundOf(const Vst3Class& c, const std::string& factoryVendor);

}  // namespace kivoplug
