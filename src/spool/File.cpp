/*
 * Cleans up path texts and asks the file system about them. Both constructors go through
 * normalise, and getName and getParent rely on that form: the last slash always precedes the last
 * component.
 */
#include "spool/File.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

// Rebuilds the path from its components: "/a//./b/" becomes "/a/b", and "./" becomes ".".
std::string File::normalise(const std::string& path) {
    if (path.empty()) return ".";
    std::string out;
    bool absolute = path[0] == '/';
    size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') ++i;
        size_t end = path.find('/', i);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(i, end - i);
        i = end;
        if (part.empty() || part == ".") continue;
        if (!out.empty() || absolute) out += '/';
        out += part;
    }
    if (out.empty()) return absolute ? "/" : ".";
    return out;
}

File::File(const std::string& path) : path_(normalise(path)) {}

// A leading slash in relative does not escape the parent: "/a" with "/b" gives "/a/b".
File::File(const File& parent, const std::string& relative)
    : path_(normalise(parent.path_ + "/" + relative)) {}

std::string File::getName() const {
    size_t slash = path_.rfind('/');
    if (slash == std::string::npos) return path_;
    return path_.substr(slash + 1);
}

File File::getParent() const {
    size_t slash = path_.rfind('/');
    if (slash == std::string::npos) return File(".");
    if (slash == 0) return File("/");
    return File(path_.substr(0, slash));
}

bool File::exists() const {
    struct stat st;
    return lstat(path_.c_str(), &st) == 0;
}

bool File::isLink() const {
    struct stat st;
    return lstat(path_.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool File::isDirectory() const {
    struct stat st;
    return stat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool File::isRegularFile() const {
    struct stat st;
    return stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool File::mkdirs() const {
    if (isDirectory()) return true;
    // Ends the recursion, since "/" and "." are their own parents.
    if (path_ == "/" || path_ == ".") return false;
    getParent().mkdirs();
    // EEXIST may mean that another thread made the directory first, or that a file has the name;
    // isDirectory tells which.
    if (mkdir(path_.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return isDirectory();
}

bool File::mkdirsParent() const {
    return getParent().mkdirs();
}

// Compares whole components, so "a/../b" matches but "..a" does not.
bool File::hasDotDot(const char* path) {
    const char* p = path;
    while (*p != 0) {
        while (*p == '/') ++p;
        const char* end = strchr(p, '/');
        size_t len = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
        if (len == 2 && p[0] == '.' && p[1] == '.') return true;
        p += len;
    }
    return false;
}
