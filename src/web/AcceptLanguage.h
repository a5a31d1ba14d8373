#ifndef TARVEX_WEB_ACCEPTLANGUAGE_H
#define TARVEX_WEB_ACCEPTLANGUAGE_H

#include "core/String.h"

// The languages of a request's "Accept-Language" header, best first.
//
// At most maxEntries entries, kept sorted by falling quality; entries of
// equal quality stay in header order.  chosenLanguage and chosenCountry are
// empty until the client-language choice fills them.  Copying copies the
// entries, the count and both strings.
//
// Its life is traced under "AcceptLanguage": "()" at construction,
// "operator=" when copied, "~() count = N" at destruction, and every entry
// added as "llCC quality".
//
// A value object for one thread at a time.
class AcceptLanguage {
public:
    static const int maxEntries = 20;

    struct Entry {
        char language[3];  // two lower-case letters, NUL-terminated
        char country[3];   // two upper-case letters, or two blanks
        int quality;       // in hundredths: 100 when none was given

        bool hasCountry() const { return country[0] > '@'; }
    };

    AcceptLanguage();
    AcceptLanguage(const AcceptLanguage& other);
    AcceptLanguage& operator=(const AcceptLanguage& other);
    ~AcceptLanguage();

    // Offers one word of the header ("de-DE", "en;q=0.7"); words that do
    // not start with a language code, and all words once the list is full,
    // are ignored.
    void add(const char* word);

    int count = 0;
    Entry entries[maxEntries] = {};
    String chosenLanguage;
    String chosenCountry;

private:
    void copyFrom(const AcceptLanguage& other);
};

#endif
