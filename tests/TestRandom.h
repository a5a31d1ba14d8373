#ifndef TARVEX_TESTS_TESTRANDOM_H
#define TARVEX_TESTS_TESTRANDOM_H

#include <cstddef>
#include <cstdint>
#include <string>

// A small fixed-seed generator (xorshift64*): the same inputs on every
// machine and every run, so a probe that finds a fault finds it again.
class TestRandom {
public:
    explicit TestRandom(uint64_t seed) : state(seed) {}

    uint64_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 2685821657736338717ULL;
    }
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }

    template <typename T, size_t N>
    const T& pick(const T (&items)[N]) {
        return items[below(static_cast<int>(N))];
    }

    // length bytes, mostly from `special`, sometimes any byte at all.
    std::string bytes(int length, const std::string& special) {
        std::string s;
        for (int i = 0; i < length; ++i) {
            if (special.empty() || below(4) == 0) {
                s.push_back(static_cast<char>(below(256)));
            } else {
                s.push_back(special[below(static_cast<int>(special.size()))]);
            }
        }
        return s;
    }

private:
    uint64_t state;
};

#endif
