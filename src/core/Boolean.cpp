/*
 * Converts between a bool and its textual form. The words toString writes are among those parse
 * accepts, so a value survives the round trip.
 */
#include "core/Boolean.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "core/Exception.h"
#include "core/String.h"

bool Boolean::parse(const char* text) {
    const char* begin = text;
    while (*begin == ' ' || *begin == '\t') ++begin;
    const char* end = begin + strlen(begin);
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t')) --end;
    // Only whole words match: " On " is true, but "on\n" throws because a newline is not trimmed.
    std::string word(begin, end);
    for (const char* t : {"1", "on", "true"}) {
        if (strcasecmp(word.c_str(), t) == 0) return true;
    }
    for (const char* f : {"0", "off", "false"}) {
        if (strcasecmp(word.c_str(), f) == 0) return false;
    }
    throw new Exception("invalid boolean");
}

bool Boolean::instanceOf(const char* className) const {
    return strcmp(className, "Boolean") == 0 || strcmp(className, "Object") == 0;
}

String* Boolean::toString() const {
    return new String(value ? "true" : "false");
}
