// Finding and opening the library inside a plugin bundle.
//
// The path comes from the command line and is loaded as named: a path without
// a '/' would make the dynamic loader search its library folders, so it is
// taken relative to the working folder instead. No shell and no environment
// take part.
#pragma once

#include <string>

namespace kivoplug {

// The last part of `path` after its final '/' (the whole path when there is
// none), with `ending` cut when the name is longer than the ending and ends
// with it. A path ending in '/' gives "".
std::string bundleStem(const std::string& path, const char* ending);

// dlopen of exactly the file at `path`, now and local; null when it cannot be
// opened, with the loader's description in *error when error is not null.
void* openLibraryFile(const std::string& path, std::string* error);

}  // namespace kivoplug
