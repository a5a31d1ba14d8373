/*
 * Turns the bytes of a client line into words and numbers. cut ends the line and clears what lies
 * behind it, split copies the words into fixed arrays, and rebuild writes them back with single
 * blanks between them. The number parsers share parseWhole, which checks the form by hand and
 * leaves the long long range to strtoll.
 */
#include "server/CommandLine.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

void CommandWords::split(const char* line) {
    for (auto& word : w) word[0] = '\0';
    n = 0;
    const char* p = line;
    while (n < maxWords) {
        while (*p != '\0' && isBlank(*p)) ++p;
        if (*p == '\0') break;
        int length = 0;
        while (p[length] != '\0' && !isBlank(p[length])) ++length;
        int kept = length < wordSize - 1 ? length : wordSize - 1;
        memcpy(w[n], p, kept);
        w[n][kept] = '\0';
        ++n;
        // Skips the whole word and not just the kept part: a word of 3000 bytes stores 2047, and
        // its tail must not become the next word.
        p += length;
    }
}

int CommandLine::cut(char* line, int size) {
    int length = 0;
    while (length < size - 1 && line[length] != '\0' && line[length] != '\n' &&
           line[length] != '\r') {
        ++length;
    }
    memset(line + length, 0, size - length);
    return length;
}

bool CommandLine::hasControlCharacters(const char* line) {
    // Bytes are compared as unsigned, since UTF-8 bytes from 0x80 up would be negative in a signed
    // char and count as control characters.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(line); *p; ++p) {
        if (*p <= 0x1F) return true;
    }
    return false;
}

void CommandLine::rebuild(char* line, int size, const CommandWords& words) {
    int length = 0;
    for (int i = 0; i < words.n && length < size - 1; ++i) {
        if (i > 0) line[length++] = ' ';
        for (const char* p = words.w[i]; *p != '\0' && length < size - 1; ++p) {
            line[length++] = *p;
        }
    }
    memset(line + length, 0, size - length);
}

namespace {

bool parseWhole(const char* text, int base, long long* value) {
    if (text == nullptr) return false;
    const char* p = text;
    if (*p == '+' || *p == '-') ++p;
    // Needed before strtoll, which would itself skip leading white space; it also refuses an empty
    // text and a lone sign.
    if (*p < '0' || *p > (base == 8 ? '7' : '9')) return false;
    for (const char* q = p; *q != '\0'; ++q) {
        if (*q < '0' || *q > (base == 8 ? '7' : '9')) return false;
    }
    // strtoll reports overflow through errno but does not clear it on success.
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(text, &end, base);
    if (errno != 0 || end == text || *end != '\0') return false;
    *value = v;
    return true;
}

}  // namespace

bool CommandLine::parseDecimal(const char* text, long long* value) {
    return parseWhole(text, 10, value);
}

bool CommandLine::parseDecimal(const char* text, int* value) {
    long long v;
    if (!parseWhole(text, 10, &v) || v < INT_MIN || v > INT_MAX) return false;
    *value = static_cast<int>(v);
    return true;
}

bool CommandLine::parseOctal(const char* text, int* value) {
    long long v;
    if (!parseWhole(text, 8, &v) || v < INT_MIN || v > INT_MAX) return false;
    *value = static_cast<int>(v);
    return true;
}
