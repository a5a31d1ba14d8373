// User and group look-ups, read directly from /etc/passwd and /etc/group
// (the server may run where no name service library is configured).

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/Config.h"
#include "core/Exception.h"
#include "core/Integer.h"
#include "core/UniqueFile.h"

namespace {

// Splits at each colon and stops at the line end. Empty fields are kept so that positions hold:
// "a::5" gives "a", "" and "5". Even an empty line yields one field, so callers may test the size
// and then index.
std::vector<std::string> fieldsOf(const char* line) {
    std::vector<std::string> fields;
    std::string field;
    for (const char* p = line; *p != '\0' && *p != '\n' && *p != '\r'; p++) {
        if (*p == ':') {
            fields.push_back(field);
            field.clear();
        } else {
            field += *p;
        }
    }
    fields.push_back(field);
    return fields;
}

// The id (third field) of the entry named name, or -1.
int idOf(const char* path, const char* name) {
    UniqueFile f(fopen(path, "r"));
    if (!f) return -1;
    char line[1024];
    while (fgets(line, sizeof line, f.get()) != nullptr) {
        std::vector<std::string> fields = fieldsOf(line);
        // The size test guards the access to fields[2]; the first entry with the name decides.
        if (fields.size() >= 3 && fields[0] == name) {
            try {
                return Integer::parse(fields[2].c_str());
            } catch (Exception* e) {
                // A malformed id ends the search as if the name were unknown, and the exception is
                // deleted here because it goes no further.
                delete e;
                return -1;
            }
        }
    }
    return -1;
}

// Returns a new String that the caller must release, or null when the file cannot be opened or no
// entry has the id.
String* nameOf(const char* path, int id) {
    UniqueFile f(fopen(path, "r"));
    if (!f) return nullptr;
    char line[1024];
    // Ids are compared as text, so 0 matches "0" but not "00".
    std::string wanted = std::to_string(id);
    while (fgets(line, sizeof line, f.get()) != nullptr) {
        std::vector<std::string> fields = fieldsOf(line);
        if (fields.size() >= 3 && fields[2] == wanted) return new String(fields[0].c_str());
    }
    return nullptr;
}

}  // namespace

int Config::groupIdOf(const char* name) {
    int id = idOf("/etc/group", name);
    if (id < 0) throw new Exception("Unknown group: %s", name);
    return id;
}

String* Config::groupNameOf(int id) { return nameOf("/etc/group", id); }

int Config::userIdOf(const char* name) {
    int id = idOf("/etc/passwd", name);
    if (id < 0) throw new Exception("Unknown user: %s", name);
    return id;
}

String* Config::userNameOf(int id) { return nameOf("/etc/passwd", id); }
