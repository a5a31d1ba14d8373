#include "server/AccountFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/UniqueFd.h"

namespace {

bool writeAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Keeps the errno of the failure that matters across clean-up calls.
class ErrnoKeeper {
public:
    ErrnoKeeper() : saved(errno) {}
    ~ErrnoKeeper() { errno = saved; }

private:
    int saved;
};

// A temporary file that is removed unless it was renamed into place.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& target) : name(target + ".XXXXXX") {
        fd.reset(mkostemp(name.data(), O_CLOEXEC));
        if (!fd.valid()) name.clear();
    }
    ~TemporaryFile() {
        if (!name.empty()) {
            ErrnoKeeper keep;
            fd.reset();
            ::unlink(name.c_str());
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool valid() const { return fd.valid(); }
    int get() const { return fd.get(); }
    bool closeFile() {
        int d = fd.release();
        return ::close(d) == 0;
    }
    bool renameTo(const std::string& target) {
        if (::rename(name.c_str(), target.c_str()) != 0) return false;
        name.clear();
        return true;
    }

private:
    std::string name;
    UniqueFd fd;
};

std::string directoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

bool AccountFile::readAll(const char* path, std::string* text) {
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return false;
    text->clear();
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        text->append(buf, static_cast<size_t>(n));
    }
}

bool AccountFile::replace(const char* path, const std::string& text) {
    std::string target = path;
    char resolved[PATH_MAX];
    if (realpath(path, resolved) != nullptr) target = resolved;

    struct stat old;
    bool haveOld = ::stat(target.c_str(), &old) == 0;

    TemporaryFile tmp(target);
    if (!tmp.valid()) return false;
    if (haveOld) {
        if (fchmod(tmp.get(), old.st_mode & 07777) != 0) return false;
        if (geteuid() == 0) {
            // Best effort: a file system without owners still gets the data.
            if (fchown(tmp.get(), old.st_uid, old.st_gid) != 0) {
            }
        }
    }
    if (!writeAll(tmp.get(), text.data(), text.size())) return false;
    if (fsync(tmp.get()) != 0) return false;
    if (!tmp.closeFile()) return false;
    if (!tmp.renameTo(target)) return false;

    // Make the rename itself durable; its failure no longer matters for
    // the contents, which are complete either way.
    UniqueFd dir(::open(directoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) fsync(dir.get());
    return true;
}

bool AccountFile::appendLine(const char* path, const std::string& line) {
    UniqueFd fd(::open(path, O_RDWR | O_APPEND | O_CLOEXEC));
    if (!fd.valid()) return false;
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return false;
    std::string data;
    if (st.st_size > 0) {
        char last = '\n';
        if (pread(fd.get(), &last, 1, st.st_size - 1) != 1) return false;
        if (last != '\n') data = "\n";
    }
    data += line;
    if (!writeAll(fd.get(), data.data(), data.size())) {
        ErrnoKeeper keep;
        // Cut off the partial line so it cannot be read as an account.
        if (ftruncate(fd.get(), st.st_size) != 0) {
        }
        return false;
    }
    return true;
}
