#ifndef TARVEX_SPOOL_FILE_H
#define TARVEX_SPOOL_FILE_H

#include <string>

// A normalised path: runs of "/" are one "/", "." components are dropped and
// there is no trailing "/" ("/" itself and "." stay as they are).  ".."
// components are kept as they are; callers that take paths from clients
// reject them first (hasDotDot).
//
// A value type; the checks ask the file system each time they are called.
class File {
public:
    explicit File(const std::string& path);
    File(const File& parent, const std::string& relative);

    const std::string& getPath() const { return path_; }
    const char* cPath() const { return path_.c_str(); }

    // Last component ("" for "/").
    std::string getName() const;
    // Everything before the last component: "/" for "/x", "." for "x".
    File getParent() const;

    // Without following a final symbolic link.
    bool exists() const;
    bool isLink() const;
    // Following symbolic links.
    bool isDirectory() const;
    bool isRegularFile() const;

    // Creates the missing directories of the path, mode 0700 each.  True when
    // the path is a directory afterwards.
    bool mkdirs() const;
    // The same for the parent of the path.
    bool mkdirsParent() const;

    // True when a component of the (unnormalised) path is exactly "..".
    static bool hasDotDot(const char* path);
    static std::string normalise(const std::string& path);

private:
    std::string path_;
};

#endif
