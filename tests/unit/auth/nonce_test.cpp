/*
 * Draws 10,000 nonces and checks the length and alphabet of each; the set refuses a value it
 * already holds, which exposes a repeat at once.
 */
#include "auth/nonce.h"

#include <gtest/gtest.h>
#include <set>
#include <string>

#include "auth/token.h"

namespace zorv::auth {
namespace {

TEST(Nonce, FreshEveryTimeAndAlwaysAToken)
{
    std::set<std::string> seen;
    for (int i = 0; i < 10000; ++i) {
        auto const text = nonce();
        ASSERT_EQ(text.size(), 43u);
        ASSERT_TRUE(token(text.view())) << text.view();
        ASSERT_TRUE(seen.emplace(text.view()).second) << "repeated: " << text.view();
    }
}

} // namespace
} // namespace zorv::auth
