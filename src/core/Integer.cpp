/*
 * Converts between int and decimal text: parse reads the digits in one pass and throws a heap
 * Exception at the first other character, while toString goes the other way.
 */
#include "core/Integer.h"

#include <cstring>

#include "core/Exception.h"
#include "core/String.h"

int Integer::parse(const char* text) {
    const char* p = text;
    while (*p == ' ') ++p;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    // Wrapping 32-bit arithmetic, as configuration files have always been read.
    unsigned int value = 0;
    for (; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            String* m = String::tmp.append("invalid integer <")->append(text)->append(">");
            Exception* e = new Exception(*m);
            String::free(m);
            throw e;
        }
        value = value * 10u + static_cast<unsigned int>(*p - '0');
    }
    // Negated while still unsigned: "-2147483648" gives 2147483648, which 0u - value leaves
    // unchanged and the cast turns into the smallest int.
    if (negative) value = 0u - value;
    return static_cast<int>(value);
}

bool Integer::instanceOf(const char* className) const {
    return strcmp(className, "Integer") == 0 || strcmp(className, "Object") == 0;
}

String* Integer::toString() const {
    return String::valueOf(value);
}
