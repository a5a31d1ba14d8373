#include "server/WordCodec.h"

#include <cstdlib>
#include <cstring>

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Value of `digits` hexadecimal digits at p, or -1 when one of them is not
// one (a NUL ends the scan, so the word is never read past its end).
int hexNumber(const char* p, int digits) {
    int value = 0;
    for (int i = 0; i < digits; ++i) {
        int d = hexValue(p[i]);
        if (d < 0) return -1;
        value = value * 16 + d;
    }
    return value;
}

void decodeBackslashes(char* word) {
    char* out = word;
    for (const char* in = word; *in != '\0'; ++in) {
        if (*in != '\\') {
            *out++ = *in;
            continue;
        }
        ++in;
        if (*in == '\0') break;
        *out++ = *in == '_' ? ' ' : *in;
    }
    *out = '\0';
}

char* putValue(char* out, int v, bool useUTF8) {
    if (v == 0) {
        *out++ = '_';
    } else if (v <= 0x7F) {
        *out++ = static_cast<char>(v);
    } else if (useUTF8) {
        if (v <= 0x7FF) {
            *out++ = static_cast<char>(0xC0 | (v >> 6));
            *out++ = static_cast<char>(0x80 | (v & 0x3F));
        } else {
            *out++ = static_cast<char>(0xE0 | (v >> 12));
            *out++ = static_cast<char>(0x80 | ((v >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (v & 0x3F));
        }
    } else if (v <= 0xFF) {
        *out++ = static_cast<char>(v);
    } else {
        *out++ = '_';
    }
    return out;
}

void decodePercents(char* word, bool useUTF8) {
    char* out = word;
    const char* in = word;
    while (*in != '\0') {
        if (*in != '%') {
            *out++ = *in++;
            continue;
        }
        if (in[1] == '\0') break;  // a "%" at the end ends the word
        const bool wide = in[1] == 'u';
        const char* digits = in + (wide ? 2 : 1);
        int v = hexNumber(digits, wide ? 4 : 2);
        if (v < 0) {
            // "_" stands for the "%", the "u" and the one character after.
            *out++ = '_';
            in = digits;
            if (*in != '\0') ++in;
            continue;
        }
        out = putValue(out, v, useUTF8);
        in = digits + (wide ? 4 : 2);
    }
    *out = '\0';
}

}  // namespace

void WordCodec::decode(char* word, int protocol, bool useUTF8) {
    if (protocol < 4) {
        decodeBackslashes(word);
    } else {
        decodePercents(word, useUTF8);
    }
}

char* WordCodec::encodeName(const char* text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const size_t length = strlen(text);
    // Worst case: every byte becomes "%XX".
    char* result = static_cast<char*>(malloc(length * 3 + 1));
    char* out = result;
    static const char hex[] = "0123456789ABCDEF";
    size_t i = 0;
    while (i < length) {
        int c;
        unsigned char b = p[i];
        if (b >= 0xC2 && b <= 0xDF && i + 1 < length && (p[i + 1] & 0xC0) == 0x80) {
            c = ((b & 0x1F) << 6) | (p[i + 1] & 0x3F);
            i += 2;
        } else if (b >= 0xE1 && b <= 0xEF && i + 2 < length && (p[i + 1] & 0xC0) == 0x80 &&
                   (p[i + 1] & 0x20) != 0 && (p[i + 2] & 0xC0) == 0x80) {
            c = ((b & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
            i += 3;
        } else {
            c = static_cast<signed char>(b);
            i += 1;
        }
        if (c >= 0x21 && c <= 0x7E && c != '%') {
            *out++ = static_cast<char>(c);
        } else if (c <= 0xFF) {
            // Negative values (single bytes 0x80..0xFF) keep their low 8 bits.
            int v = c & 0xFF;
            *out++ = '%';
            *out++ = hex[v >> 4];
            *out++ = hex[v & 0xF];
        } else {
            // A three-byte character is 16 bits: 6 bytes of output for 3 of
            // input, so the buffer bound holds.
            *out++ = '%';
            *out++ = 'u';
            *out++ = hex[(c >> 12) & 0xF];
            *out++ = hex[(c >> 8) & 0xF];
            *out++ = hex[(c >> 4) & 0xF];
            *out++ = hex[c & 0xF];
        }
    }
    *out = '\0';
    return result;
}
