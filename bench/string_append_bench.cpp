// Time to build a text one character at a time, for growing sizes.  The
// time per character must stay flat: building a text is linear in its size.
#include <chrono>
#include <cstdio>

#include "core/String.h"

int main() {
    std::printf("%12s %12s %14s\n", "characters", "seconds", "ns/character");
    for (int size = 10 << 17; size <= 10 << 20; size *= 2) {
        auto start = std::chrono::steady_clock::now();
        String* s = String::tmp.append('x');
        for (int i = 1; i < size; ++i) s->append(static_cast<char>('a' + i % 26));
        double seconds = std::chrono::duration<double>(
                             std::chrono::steady_clock::now() - start).count();
        std::printf("%12d %12.3f %14.2f\n", s->length(), seconds, seconds * 1e9 / size);
        String::free(s);
    }
    return 0;
}
