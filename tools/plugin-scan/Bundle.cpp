/*
 * Takes the bare name out of a bundle path, and hands a library file to the dynamic loader,
 * keeping its error text.
 */
#include "tools/plugin-scan/Bundle.h"

#include <dlfcn.h>

#include <cstring>

namespace kivoplug {

std::string bundleStem(const std::string& path, const char* ending) {
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t endingLength = std::strlen(ending);
    // With ".vst3" as the ending, "Echo.vst3" gives "Echo", but a name that is only ".vst3" stays
    // whole.
    if (name.size() > endingLength && name.compare(name.size() - endingLength, endingLength, ending) == 0) {
        name.resize(name.size() - endingLength);
    }
    return name;
}

void* openLibraryFile(const std::string& path, std::string* error) {
    std::string exact = path.find('/') == std::string::npos ? "./" + path : path;
    void* handle = dlopen(exact.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle && error) {
        // Read at once, since a later loader call would replace the text.
        const char* text = dlerror();
        *error = text ? text : "";
    }
    return handle;
}

}  // namespace kivoplug
