// The piece dealer's source of numbers: uniform integers in a closed range,
// drawn from the minimal-standard linear congruential engine.
#pragma once

#include <cstdint>
#include <random>

class Random {
public:
    // Seeds itself once from the platform's random device.
    Random(int min, int max);
    // Seeds from a chosen value, so that a deal can be replayed.
    Random(int min, int max, std::uint32_t seed);

    // The next number, min <= result <= max.
    int operator()();

private:
    // Multiplier 16807, increment 0, modulus 2^31 - 1: raw values 1 .. 2147483646.
    std::minstd_rand0 engine;
    // The bounds of the range; the mapping itself is written out in operator(),
    // because standard libraries map raw numbers onto a range in different ways
    // and only one mapping reproduces the same deal everywhere.
    struct Bounds {
        int min;
        int max;
    } distribution;
};
