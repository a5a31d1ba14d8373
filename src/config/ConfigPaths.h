#ifndef TARVEX_CONFIG_CONFIGPATHS_H
#define TARVEX_CONFIG_CONFIGPATHS_H

#include <string>

// path without its trailing slashes, keeping at least one character: the
// configuration's directory items may be written "dir/", while existence
// tests and directory walks must see "dir" ("/" stays "/").
inline std::string withoutTrailingSlashes(const char* path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

#endif
