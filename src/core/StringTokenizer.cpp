/*
 * Finds word limits in text, which stays unchanged, and ends each word with a NUL in work;
 * position carries the scan on between calls.
 */
#include "core/StringTokenizer.h"

StringTokenizer::StringTokenizer(const char* t, const char* d)
    : text(t), work(t), delimiters(d) {}

bool StringTokenizer::isDelimiter(char c) const {
    return c != '\0' && delimiters.find(c) != std::string::npos;
}

const char* StringTokenizer::nextToken(const char* d) {
    if (d != nullptr && *d != '\0') delimiters = d;
    int n = static_cast<int>(text.size());
    while (position < n && isDelimiter(text[position])) ++position;
    // Trailing delimiters yield no word: "a " gives one, then this throw.
    if (position >= n) throw new NoSuchElementException;
    int start = position;
    while (position < n && !isDelimiter(text[position])) ++position;
    work[position] = '\0';  // position == n writes the terminator itself
    return work.c_str() + start;
}
