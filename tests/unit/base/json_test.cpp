#include "base/json.h"

#include <gtest/gtest.h>
#include <string>

namespace zorv {
namespace {

TEST(JsonMember, FindsOnlyADirectMemberOfAnObject)
{
    auto const document = nlohmann::json::parse(R"({
        "enabled": true,
        "empty": null,
        "nested": { "inner": 1 },
        "": "blank key",
        "Case": "upper"
    })");
    struct Case {
        std::string_view key;
        char const* found; // the member's JSON text, or nullptr for none
    };
    constexpr Case cases[] = {
        { "enabled", "true" },
        // A member whose value is null is still a member.
        { "empty", "null" },
        { "nested", R"({"inner":1})" },
        { "", R"("blank key")" },
        // Missing, differently cased, or only inside a nested object.
        { "missing", nullptr },
        { "case", nullptr },
        { "ENABLED", nullptr },
        { "inner", nullptr },
        { "enabled ", nullptr },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.key));
        auto const* value = json_member(document, c.key);
        if (!c.found) {
            EXPECT_EQ(value, nullptr);
            continue;
        }
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->dump(), c.found);
    }
}

TEST(JsonMember, FindsNothingInAValueThatIsNotAnObject)
{
    constexpr char const* documents[] = {
        "null", "true", "0", R"("enabled")", R"(["enabled"])", R"([{"enabled":true}])",
    };
    for (auto const* text : documents) {
        SCOPED_TRACE(text);
        EXPECT_EQ(json_member(nlohmann::json::parse(text), "enabled"), nullptr);
    }
}

TEST(JsonMember, KeepsTheLastOfDuplicateMembers)
{
    // RFC 8259 §4 leaves duplicate names to the reader; nlohmann keeps the last one.
    auto const document = nlohmann::json::parse(R"({"key": 1, "key": 2})");
    auto const* value = json_member(document, "key");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, 2);
}

} // namespace
} // namespace zorv
