#include "randomiser/random.h"

#include <chrono>
#include <exception>

namespace {

// One value from the platform's random device. The Mersenne Twister token is
// asked for first; libraries that do not know it throw, and then the default
// device serves. This runs during static initialisation, where an escaping
// exception would end the program before it starts, so as a last resort the
// clock provides the seed.
std::uint32_t drawSeed()
{
    try {
        std::random_device source("mt19937");
        return source();
    } catch (const std::exception&) {
    }
    try {
        std::random_device source;
        return source();
    } catch (const std::exception&) {
    }
    return static_cast<std::uint32_t>(
        std::chrono::steady_clock::now().time_since_epoch().count());
}

} // namespace

Random::Random(int min, int max) : Random(min, max, drawSeed()) {}

Random::Random(int min, int max, std::uint32_t seed)
    : engine(seed), distribution{min, max}
{
}

int Random::operator()()
{
    // Rejection sampling: raw values are cut into n equal slices of `scaling`
    // values each; the few raw values above the last whole slice are thrown
    // away so that every outcome is equally likely.
    constexpr std::uint32_t rawSpan = std::minstd_rand0::max() - std::minstd_rand0::min();
    const std::uint32_t outcomes =
        static_cast<std::uint32_t>(distribution.max - distribution.min) + 1U;
    const std::uint32_t scaling = rawSpan / outcomes;
    const std::uint32_t limit = outcomes * scaling;
    std::uint32_t v = 0;
    do {
        v = static_cast<std::uint32_t>(engine()) - std::minstd_rand0::min();
    } while (v >= limit);
    return distribution.min + static_cast<int>(v / scaling);
}
