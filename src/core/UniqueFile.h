#ifndef TARVEX_CORE_UNIQUEFILE_H
#define TARVEX_CORE_UNIQUEFILE_H

#include <cstdio>
#include <memory>

// Owns one stdio stream and fcloses it when it goes out of scope, the stream
// counterpart of UniqueFd.  A caller that must see fclose's result (a file
// just written) calls fclose(file.release()) itself.
struct UniqueFileCloser {
    void operator()(FILE* f) const { fclose(f); }
};
using UniqueFile = std::unique_ptr<FILE, UniqueFileCloser>;

#endif
