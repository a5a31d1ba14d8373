#ifndef TARVEX_CONFIG_CONFIGATOMICFILE_H
#define TARVEX_CONFIG_CONFIGATOMICFILE_H

#include <sys/types.h>

#include <cstddef>

// Replaces a file so that readers (and a crash) see either the old or the
// new contents, never a half-written file: the data goes to a temporary file
// in the same directory, is fsync'ed and renamed over the target.  A
// symbolic link is followed: the file it names is replaced.  Where the
// directory does not let the process create files (a root-owned
// configuration directory holding files of the server's user), the file is
// rewritten in place instead, unless the caller asks for no such fallback.
class ConfigAtomicFile {
public:
    // The process's file mode creation mask, read without changing it
    // (umask() itself would race with other threads creating files).
    static mode_t currentUmask();

    // Writes length bytes of data to path with the given mode; when uid is
    // not -1 the file is given to uid/gid (a failing chown is ignored, as it
    // is when not running as root).  Returns false (errno set, no temporary
    // left behind) on failure; the target is unchanged unless the in-place
    // fallback failed part way.  Without inPlaceFallback a directory the
    // process cannot create files in is a failure (errno EACCES or EPERM).
    static bool replace(const char* path, const char* data, size_t length, mode_t mode,
                        int uid, int gid, bool inPlaceFallback = true);
};

#endif
