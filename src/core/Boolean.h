#ifndef TARVEX_CORE_BOOLEAN_H
#define TARVEX_CORE_BOOLEAN_H

#include "core/Object.h"

class Boolean : public Object {
public:
    explicit Boolean(bool v) : value(v) {}

    // "1", "on", "true" / "0", "off", "false" in any case, surrounded by
    // blanks or tabs; anything else throws Exception* "invalid boolean".
    static bool parse(const char* text);

    bool instanceOf(const char* className) const override;
    String* toString() const override;

    bool value;
};

#endif
