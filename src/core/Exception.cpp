/*
 * Builds the message, either formatted through a fixed buffer or copied whole from a String.
 */
#include "core/Exception.h"

#include <cstdarg>
#include <cstdio>

Exception::Exception(const char* format, ...) {
    char text[4096];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    message.assign(text);
}

Exception::Exception(const String& m) : message(m) {}
