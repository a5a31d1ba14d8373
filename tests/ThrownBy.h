#ifndef TARVEX_TESTS_THROWNBY_H
#define TARVEX_TESTS_THROWNBY_H

#include <string>

#include "core/Exception.h"

// The message of the Exception* that f throws (which is deleted here), or ""
// when f returns normally.  With help, also the help text it carries.
template <typename F>
std::string thrownBy(F&& f, std::string* help = nullptr) {
    try {
        f();
    } catch (Exception* e) {
        ExceptionPtr owned(e);
        if (help != nullptr) *help = e->getHelp().cString();
        return e->cString();
    }
    return "";
}

#endif  // TARVEX_TESTS_THROWNBY_H
