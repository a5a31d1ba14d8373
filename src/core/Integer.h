#ifndef TARVEX_CORE_INTEGER_H
#define TARVEX_CORE_INTEGER_H

#include "core/Object.h"

class Integer : public Object {
public:
    explicit Integer(int v) : value(v) {}

    // Decimal with leading spaces and an optional "-"; anything else throws
    // Exception* "invalid integer <text>".  No overflow check.
    static int parse(const char* text);

    bool instanceOf(const char* className) const override;
    String* toString() const override;

    int value;
};

#endif
