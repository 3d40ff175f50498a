/*
 * Two separate 32-byte fills must differ from each other and from all zeros; a chance match is
 * vanishingly unlikely.
 */
#include "base/random.h"

#include <array>
#include <gtest/gtest.h>

namespace zorv {
namespace {

TEST(Random, FillsWithFreshBytes)
{
    std::array<unsigned char, 32> a {};
    std::array<unsigned char, 32> b {};
    random_bytes(a);
    random_bytes(b);
    EXPECT_NE(a, b);
    EXPECT_NE(a, (std::array<unsigned char, 32> {}));
}

} // namespace
} // namespace zorv
