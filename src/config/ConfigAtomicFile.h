#ifndef TARVEX_CONFIG_CONFIGATOMICFILE_H
#define TARVEX_CONFIG_CONFIGATOMICFILE_H

#include <sys/types.h>

#include <cstddef>

// Replaces a file so that readers (and a crash) see either the old or the
// new contents, never a half-written file: the data goes to a temporary file
// in the same directory, is fsync'ed and renamed over the target.
class ConfigAtomicFile {
public:
    // Writes length bytes of data to path with the given mode; when uid is
    // not -1 the file is given to uid/gid (a failing chown is ignored, as it
    // is when not running as root).  Returns false (errno set, target
    // unchanged, no temporary left behind) on failure.
    // The process's file mode creation mask, read without changing it
    // (umask() itself would race with other threads creating files).
    static mode_t currentUmask();

    static bool replace(const char* path, const char* data, size_t length, mode_t mode,
                        int uid, int gid);
};

#endif
