#include "auth/auth.h"

#include <gtest/gtest.h>

namespace zorv::auth {
namespace {

TEST(Auth, StartsSignedOutWithNothingHeld)
{
    auto created = Auth::create("/nonexistent/zorv-test/signed-out");
    ASSERT_TRUE(created.ok()) << created.error().text();
    auto const& auth = *created;
    EXPECT_EQ(to_json(auth->status()), R"({"phase":"signed_out","user_id":null,"message":"Войдите через системный браузер."})");
    EXPECT_EQ(auth->generation(), 0u);
    EXPECT_FALSE(auth->updating());
}

TEST(Auth, CreatingReadsNothingFromTheMarker)
{
    // The marker's directory does not exist; creation neither needs nor makes it.
    auto const directory = std::filesystem::temp_directory_path() / "zorv-auth-test-absent";
    std::filesystem::remove_all(directory);
    ASSERT_TRUE(Auth::create(directory / "signed-out").ok());
    EXPECT_FALSE(std::filesystem::exists(directory));
}

TEST(Auth, GenerationMovesOnByOne)
{
    auto auth = Auth::create("signed-out").value();
    EXPECT_EQ(auth->advance_generation(), 1u);
    EXPECT_EQ(auth->advance_generation(), 2u);
    EXPECT_EQ(auth->generation(), 2u);
}

} // namespace
} // namespace zorv::auth
