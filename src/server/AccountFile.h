#ifndef TARVEX_SERVER_ACCOUNTFILE_H
#define TARVEX_SERVER_ACCOUNTFILE_H

#include <string>

// File operations behind the accounts file, chosen so that no failure can
// leave a half-written file behind:
//
//  - replace() writes the new contents to a temporary file in the same
//    directory, fsyncs it and renames it over the old file, so readers (and
//    a crash) see either the old or the new contents;
//  - appendLine() adds one line with a single write and cuts the file back
//    to its old length when that write comes up short.
//
// Every call reports failure by returning false with errno set; none of
// them throws.  No locking: the caller serialises writers.
class AccountFile {
public:
    // The whole contents of path.
    static bool readAll(const char* path, std::string* text);

    // Replaces the contents of path.  The new file keeps the old one's
    // permission bits (and, when running as root, its owner).  A path that is
    // a symbolic link has its target replaced, not the link.  On failure the
    // old file is unchanged and no temporary file is left.
    static bool replace(const char* path, const std::string& text);

    // Appends line (which must end with LF) to the existing file path.  When
    // the file does not end with LF (an administrator's edit), a LF is
    // written first so the new line does not run into the last one.  The
    // file is not created when it is missing.
    static bool appendLine(const char* path, const std::string& line);
};

#endif
