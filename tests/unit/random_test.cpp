// The dealer's numbers: fixed by the seed, the same on every platform.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "randomiser/random.h"

namespace {

std::vector<int> draws(Random& dealer, int count)
{
    std::vector<int> out;
    for (int i = 0; i < count; ++i) {
        out.push_back(dealer());
    }
    return out;
}

TEST(Random, AKnownSeedDealsAKnownSequence)
{
    Random dealer(0, 6, 3499211612U);
    EXPECT_EQ(draws(dealer, 10), (std::vector<int>{0, 4, 3, 3, 4, 2, 2, 1, 2, 0}));
}

TEST(Random, SeedsAreTakenModuloTheEngineModulusAndZeroBecomesOne)
{
    Random one(0, 6, 1U);
    const std::vector<int> fromOne = draws(one, 20);
    for (const std::uint32_t seed : {0U, 2147483647U, 2147483648U}) {
        Random dealer(0, 6, seed);
        EXPECT_EQ(draws(dealer, 20), fromOne) << "seed " << seed;
    }
}

// The engine state whose next raw value is `raw`: 16807 has an inverse modulo 2^31 - 1.
std::uint32_t stateBefore(std::uint64_t raw)
{
    constexpr std::uint64_t modulus = 2147483647;
    std::uint64_t inverse = 1;
    std::uint64_t base = 16807;
    for (std::uint64_t e = modulus - 2; e > 0; e >>= 1) {
        if ((e & 1U) != 0) {
            inverse = inverse * base % modulus;
        }
        base = base * base % modulus;
    }
    return static_cast<std::uint32_t>(raw * inverse % modulus);
}

TEST(Random, EachShapeIsAnEqualSliceOfTheRawValuesCountedFromOne)
{
    // The engine's smallest value, 1, starts the first slice: each slice is
    // 306783377 raw values long, so its edges fall one past a multiple of that.
    struct Edge {
        std::uint64_t raw;
        int shape;
    };
    for (const Edge& edge : {Edge{1, 0}, Edge{306783377, 0}, Edge{306783378, 1},
                             Edge{1840700263, 6}}) {
        Random dealer(0, 6, stateBefore(edge.raw));
        EXPECT_EQ(dealer(), edge.shape) << "raw " << edge.raw;
    }
}

TEST(Random, TheTopRawValuesAreThrownAwayAndDoNotCountAsADraw)
{
    // A raw value of 2147483640 or more would map to 7, outside the range: the
    // dealer must draw again, so it deals what the following raw value gives.
    for (const std::uint64_t rejected : {2147483640ULL, 2147483646ULL}) {
        Random dealer(0, 6, stateBefore(rejected));
        Random afterRejected(0, 6, static_cast<std::uint32_t>(rejected));
        const int dealt = dealer();
        EXPECT_EQ(dealt, afterRejected()) << "raw " << rejected;
        EXPECT_LE(dealt, 6);
        EXPECT_EQ(dealer(), afterRejected()) << "one draw used two raw values";
    }
    // The highest accepted raw value still counts: it is the last of outcome 6.
    Random lastAccepted(0, 6, stateBefore(2147483639));
    EXPECT_EQ(lastAccepted(), 6);
}

TEST(Random, EveryShapeIsDealtAndNothingElse)
{
    Random dealer(0, 6, 12345U);
    std::vector<int> seen(7, 0);
    for (int i = 0; i < 7000; ++i) {
        const int shape = dealer();
        ASSERT_GE(shape, 0);
        ASSERT_LE(shape, 6);
        ++seen[static_cast<std::size_t>(shape)];
    }
    for (int shape = 0; shape < 7; ++shape) {
        // About 1000 each; a mapping that favoured some outcomes would show.
        EXPECT_GT(seen[static_cast<std::size_t>(shape)], 850) << "shape " << shape;
        EXPECT_LT(seen[static_cast<std::size_t>(shape)], 1150) << "shape " << shape;
    }
}

} // namespace
