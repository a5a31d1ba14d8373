#ifndef TARVEX_CORE_EXCEPTION_H
#define TARVEX_CORE_EXCEPTION_H

#include <memory>
#include <type_traits>

#include "core/String.h"

// The one failure type of the system.  Thrown by pointer,
//
//     throw new Exception("Cannot open %s", path);
//
// and deleted by the handler that finally reports it.  Code that only needs
// to clean up on the way out keeps the caught pointer in an ExceptionPtr (or
// uses RAII guards) and throws it on.
class Exception {
public:
    // printf-style; at most 4095 characters of the result are kept.
    explicit Exception(const char* format, ...) __attribute__((format(printf, 2, 3)));
    explicit Exception(const String& message);
    // For configuration problems: the message and the help text shown with it.
    // Only String arguments select this form, so that a printf call such as
    // Exception("Cannot open %s", path) is never taken for it.
    template <typename M, typename H>
        requires(std::is_same_v<M, String> && std::is_same_v<H, String>)
    Exception(const M& m, const H& h) : message(m), help(h) {}

    const String& getMessage() const { return message; }
    const char* cString() const { return message.cString(); }
    const String& getHelp() const { return help; }

    String message;
    String help;
};

using ExceptionPtr = std::unique_ptr<Exception>;

#endif
