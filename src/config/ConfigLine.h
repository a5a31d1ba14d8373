#ifndef TARVEX_CONFIG_CONFIGLINE_H
#define TARVEX_CONFIG_CONFIGLINE_H

#include <string>

// The "key value" line syntax of the configuration files (also used by the
// spool's session info file):
//   - a "#" in the first column makes a comment (isComment);
//   - leading spaces and tabs are skipped;
//   - the key runs up to a NUL, newline, tab, space or "=";
//   - then any run of spaces, tabs and "=" is skipped, so "key value",
//     "key=value", "key = value" and "key==value" are equal;
//   - the value runs to the newline or the end, without trailing spaces and
//     tabs; it may contain blanks and "=".
// A line whose key and value are both empty is no setting.
struct ConfigLine {
    static bool isComment(const char* line) { return line[0] == '#'; }
    static void split(const char* line, std::string* key, std::string* value);
    // Offset of the end of the key in line (the same rules, comments
    // included: a leading "#" is part of the key).  keyStart receives the
    // offset of its first character.
    static size_t keyEnd(const char* line, size_t* keyStart);
};

#endif
