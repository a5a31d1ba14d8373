#ifndef TARVEX_CORE_STRINGTOKENIZER_H
#define TARVEX_CORE_STRINGTOKENIZER_H

#include <string>

#include "core/NoSuchElementException.h"

// Splits a text into words.  Returned tokens point into the tokenizer's own
// working copy and stay valid while the tokenizer lives.
class StringTokenizer {
public:
    StringTokenizer(const char* text, const char* delimiters);

    // The next token, or throws new NoSuchElementException.  A non-empty
    // delimiters argument replaces the stored set for this and later calls.
    const char* nextToken(const char* delimiters = "");

private:
    bool isDelimiter(char c) const;

    std::string text;
    std::string work;
    std::string delimiters;
    int position = 0;
};

#endif
