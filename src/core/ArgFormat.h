#ifndef TARVEX_CORE_ARGFORMAT_H
#define TARVEX_CORE_ARGFORMAT_H

#include <type_traits>

// A printf format for Process::addArg, checked against the argument types
// while compiling: it must be a literal, and every conversion must match the
// argument passed for it (%d with an int, %s with a C string, ...), so that
// a wrong argument can neither crash the server nor smuggle text into a
// command line.
namespace argformat {

enum class Kind { Int, Long, Double, Text, Pointer };

template <typename A>
constexpr bool fits(Kind kind) {
    using T = std::decay_t<A>;
    switch (kind) {
    case Kind::Int:
        return (std::is_integral_v<T> || std::is_enum_v<T>) && sizeof(T) <= sizeof(int);
    case Kind::Long:
        return std::is_integral_v<T> && sizeof(T) == sizeof(long);
    case Kind::Double:
        return std::is_same_v<T, double> || std::is_same_v<T, float>;
    case Kind::Text:
        return std::is_convertible_v<T, const char*>;
    case Kind::Pointer:
        return std::is_pointer_v<T>;
    }
    return false;
}

template <typename... Args>
consteval bool matches(const char* f) {
    constexpr int count = sizeof...(Args);
    bool (*const fitters[count + 1])(Kind) = {&fits<Args>..., nullptr};
    int n = 0;
    auto take = [&](Kind kind) { return n < count && fitters[n++](kind); };
    for (int i = 0; f[i] != 0; ++i) {
        if (f[i] != '%') continue;
        ++i;
        if (f[i] == '%') continue;
        while (f[i] == '-' || f[i] == '+' || f[i] == ' ' || f[i] == '#' || f[i] == '0') ++i;
        if (f[i] == '*') {
            if (!take(Kind::Int)) return false;
            ++i;
        }
        while (f[i] >= '0' && f[i] <= '9') ++i;
        if (f[i] == '.') {
            ++i;
            if (f[i] == '*') {
                if (!take(Kind::Int)) return false;
                ++i;
            }
            while (f[i] >= '0' && f[i] <= '9') ++i;
        }
        bool wide = false;
        if (f[i] == 'h') {
            ++i;
            if (f[i] == 'h') ++i;
        } else if (f[i] == 'l' || f[i] == 'z') {
            wide = true;
            ++i;
            if (f[i] == 'l') ++i;
        }
        switch (f[i]) {
        case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': case 'c':
            if (!take(wide ? Kind::Long : Kind::Int)) return false;
            break;
        case 'f': case 'F': case 'e': case 'E': case 'g': case 'G':
            if (wide || !take(Kind::Double)) return false;
            break;
        case 's':
            if (wide || !take(Kind::Text)) return false;
            break;
        case 'p':
            if (wide || !take(Kind::Pointer)) return false;
            break;
        default:
            return false;
        }
    }
    return n == count;
}

// Not constexpr: reaching it while compiling stops the build here.
void formatDoesNotMatchArguments();

template <typename... Args>
struct ArgFormat {
    template <typename S>
        requires std::is_convertible_v<const S&, const char*>
    consteval ArgFormat(const S& format) : text(format) {
        if (!matches<Args...>(text)) formatDoesNotMatchArguments();
    }
    const char* text;
};

}  // namespace argformat

#endif
