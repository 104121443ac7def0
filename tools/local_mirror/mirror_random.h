// The local mirror's deterministic random numbers: splitmix64, small and the same on every compiler (the
// std distributions are not), so a catalogue or a roster of players is the same for the same seed.
// Threads: any; one generator per thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct Random {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint64_t below(uint64_t n) { return n ? next() % n : 0; }
    template <size_t N> const char* pick(const char* const (&items)[N]) { return items[below(N)]; }
};
