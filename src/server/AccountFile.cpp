/*
 * Reads an accounts file whole, swaps it for new text or adds a line at its end. Swapping hands
 * the finished text to ConfigAtomicFile with the mode and owner to use, while appending writes in
 * place and undoes a failed write by truncating.
 */
#include "server/AccountFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "config/ConfigAtomicFile.h"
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
            // A write that returns 0 sets no errno, but callers are promised one with false.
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

}  // namespace

bool AccountFile::readAll(const char* path, std::string* text) {
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return false;
    // Reached only after a successful open; a read error further on leaves the part read so far in
    // text.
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
    mode_t mode = 0600;
    int uid = -1, gid = -1;
    struct stat old;
    if (::stat(path, &old) == 0) {
        mode = old.st_mode & 07777;
        // Changing a file's owner takes root, so other users pass -1 for both.
        if (geteuid() == 0) {
            uid = static_cast<int>(old.st_uid);
            gid = static_cast<int>(old.st_gid);
        }
    }
    // Never rewritten in place: a crash part way would lose accounts.
    return ConfigAtomicFile::replace(path, text.data(), text.size(), mode, uid, gid, false);
}

bool AccountFile::appendLine(const char* path, const std::string& line) {
    UniqueFd fd(::open(path, O_RDWR | O_APPEND | O_CLOEXEC));
    if (!fd.valid()) return false;
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return false;
    std::string data;
    if (st.st_size > 0) {
        char last = '\n';
        // With "a:b:c", 5 bytes long, this reads byte 4, the "c", so a LF goes in front of line.
        if (pread(fd.get(), &last, 1, st.st_size - 1) != 1) return false;
        if (last != '\n') data = "\n";
    }
    data += line;
    if (!writeAll(fd.get(), data.data(), data.size())) {
        // ftruncate may overwrite the errno writeAll left, so it is put back when this block ends.
        ErrnoKeeper keep;
        // Cut off the partial line so it cannot be read as an account.
        if (ftruncate(fd.get(), st.st_size) != 0) {
        }
        return false;
    }
    return true;
}
