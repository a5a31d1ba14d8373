/*
 * Splits a line in one forward pass: keyEnd() finds the bounds of the key, and split() continues
 * from there to the value.
 */
#include "config/ConfigLine.h"

namespace {

// NUL is included so that the key scan stops at the end of the text.
bool endsKey(char c) { return c == '\0' || c == '\n' || c == '\t' || c == ' ' || c == '='; }

}  // namespace

size_t ConfigLine::keyEnd(const char* line, size_t* keyStart) {
    size_t i = 0;
    while (line[i] == ' ' || line[i] == '\t') i++;
    if (keyStart != nullptr) *keyStart = i;
    while (!endsKey(line[i])) i++;
    return i;
}

void ConfigLine::split(const char* line, std::string* key, std::string* value) {
    size_t start = 0;
    size_t i = keyEnd(line, &start);
    key->assign(line + start, i - start);
    while (line[i] == ' ' || line[i] == '\t' || line[i] == '=') i++;
    // Also the lower limit for trimming, so "key=" yields an empty value.
    size_t valueStart = i;
    while (line[i] != '\0' && line[i] != '\n') i++;
    while (i > valueStart && (line[i - 1] == ' ' || line[i - 1] == '\t')) i--;
    value->assign(line + valueStart, i - valueStart);
}
