#include "config/ConfigAtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Owns the temporary file until it has been renamed into place.
class TemporaryFile {
public:
    explicit TemporaryFile(const char* target) : path(std::string(target) + ".XXXXXX") {
        fd = mkostemp(path.data(), O_CLOEXEC);
    }
    ~TemporaryFile() {
        int saved = errno;
        if (fd >= 0) ::close(fd);
        if (!renamed && fd >= 0) unlink(path.c_str());
        errno = saved;
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool writeAll(const char* data, size_t length) {
        while (length > 0) {
            ssize_t n = ::write(fd, data, length);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            data += n;
            length -= static_cast<size_t>(n);
        }
        return true;
    }

    bool closeAndRename(const char* target) {
        if (fsync(fd) != 0) return false;
        int f = fd;
        fd = -1;
        if (::close(f) != 0) {
            unlink(path.c_str());
            return false;
        }
        if (rename(path.c_str(), target) != 0) {
            int saved = errno;
            unlink(path.c_str());
            errno = saved;
            return false;
        }
        renamed = true;
        return true;
    }

    std::string path;
    int fd = -1;
    bool renamed = false;
};

void syncDirectoryOf(const char* target) {
    std::string dir(target);
    size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) {
        fsync(d);
        ::close(d);
    }
}

}  // namespace

mode_t ConfigAtomicFile::currentUmask() {
    FILE* f = fopen("/proc/self/status", "r");
    mode_t mask = 022;
    if (f == nullptr) return mask;
    char line[256];
    while (fgets(line, sizeof line, f) != nullptr) {
        unsigned value;
        if (sscanf(line, "Umask: %o", &value) == 1) {
            mask = static_cast<mode_t>(value);
            break;
        }
    }
    fclose(f);
    return mask;
}

namespace {

// The file itself is rewritten: the way that needs no right on the
// directory.  Readers may see a partly written file, so this is only the
// fallback for a configuration directory the server cannot create files in
// (the files there belong to the server's user, the directory to root).
bool writeInPlace(const char* path, const char* data, size_t length, mode_t mode, int uid,
                  int gid) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return false;
    // Best effort, as for a new file: a file the server does not own keeps
    // its mode and owner.
    if (fchmod(fd, mode) != 0) {
    }
    if (uid != -1 && fchown(fd, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0) {
    }
    bool ok = true;
    while (ok && length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            break;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    if (ok && fsync(fd) != 0 && errno != EINVAL) ok = false;
    int saved = errno;
    if (::close(fd) != 0 && ok) {
        saved = errno;
        ok = false;
    }
    errno = saved;
    return ok;
}

}  // namespace

bool ConfigAtomicFile::replace(const char* givenPath, const char* data, size_t length,
                               mode_t mode, int uid, int gid, bool inPlaceFallback) {
    // A symbolic link to the real file stays a link: the file it names is
    // the one replaced.
    std::unique_ptr<char, decltype(&free)> real(realpath(givenPath, nullptr), &free);
    const char* path = real ? real.get() : givenPath;

    TemporaryFile tmp(path);
    if (tmp.fd < 0) {
        if (inPlaceFallback && (errno == EACCES || errno == EPERM))
            return writeInPlace(path, data, length, mode, uid, gid);
        return false;
    }
    if (fchmod(tmp.fd, mode) != 0) return false;
    if (uid != -1 && fchown(tmp.fd, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0) {
        // Not root: the file stays the server's own, which is what it needs.
    }
    if (!tmp.writeAll(data, length)) return false;
    if (!tmp.closeAndRename(path)) return false;
    syncDirectoryOf(path);
    return true;
}
