/*
 * Turns header words into language entries and keeps them sorted as they arrive. add() checks a
 * whole word into a local Entry first, so a rejected word leaves entries and count untouched, and
 * then inserts it by quality. The copy constructor and the assignment share copyFrom().
 */
#include "web/AcceptLanguage.h"

#include <cstring>

#include "core/Log.h"

namespace {

const char* const kCategory = "AcceptLanguage";

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

AcceptLanguage::AcceptLanguage() {
    theLog.tracef(kCategory, "()");
}

AcceptLanguage::AcceptLanguage(const AcceptLanguage& other) {
    copyFrom(other);
    theLog.tracef(kCategory, "operator=");
}

AcceptLanguage& AcceptLanguage::operator=(const AcceptLanguage& other) {
    if (this != &other) copyFrom(other);
    theLog.tracef(kCategory, "operator=");
    return *this;
}

AcceptLanguage::~AcceptLanguage() {
    theLog.tracef(kCategory, "~() count = %d", count);
}

void AcceptLanguage::copyFrom(const AcceptLanguage& other) {
    count = other.count;
    memcpy(entries, other.entries, sizeof entries);
    chosenLanguage = other.chosenLanguage;
    chosenCountry = other.chosenCountry;
}

void AcceptLanguage::add(const char* word) {
    size_t length = strlen(word);
    if (count >= maxEntries || length < 2) return;

    Entry e;
    for (int i = 0; i < 2; ++i) {
        char c = word[i];
        // Adding 32 turns 'D' (68) into 'd' (100), while a digit such as '1' (49) becomes 81 and
        // fails the range test below.
        if (c <= '`') c = static_cast<char>(c + 32);
        if (c < 'a' || c > 'z') return;
        e.language[i] = c;
    }
    e.language[2] = '\0';

    e.country[0] = e.country[1] = ' ';
    e.country[2] = '\0';
    size_t params = 2;
    // A country needs five characters, as in "de-DE"; a shorter tail as in "de-D" keeps the
    // blanks.
    if (length > 4 && (word[2] == '-' || word[2] == '_')) {
        for (int i = 0; i < 2; ++i) {
            char c = word[3 + i];
            if (c > 'Z') c = static_cast<char>(c - 32);
            if (c < 'A' || c > 'Z') return;
            e.country[i] = c;
        }
        params = 5;
    }

    // Reads as the header has always been read: ";q=0.8" 80, ";q=0.75" 75,
    // ";q=1.0" and ";q=0" 100.
    e.quality = 100;
    if (strncmp(word + params, ";q=", 3) == 0) {
        size_t p = params + 3;
        while (word[p] == '0') ++p;
        // For ";q=0.75" p stops at the point: the 7 gives 70 here, the 5 is added next.
        if (word[p] == '.' && isDigit(word[p + 1])) e.quality = (word[p + 1] - '0') * 10;
        if (word[p] != '\0' && word[p + 1] != '\0' && isDigit(word[p + 2])) {
            e.quality += word[p + 2] - '0';
        }
    }

    // Passing equal qualities keeps header order. Adding 90 to 100, 80 stops at index 1 and moves
    // the 80 to index 2.
    int at = 0;
    while (at < count && entries[at].quality >= e.quality) ++at;
    for (int i = count; i > at; --i) entries[i] = entries[i - 1];
    entries[at] = e;
    ++count;
    theLog.tracef(kCategory, "%c%c%c%c %d", e.language[0], e.language[1], e.country[0],
                  e.country[1], e.quality);
}
