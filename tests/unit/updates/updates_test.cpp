#include "updates/updates.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zorv::updates {
namespace {

// Every operation waits on the network or the disk, so each asserts that the program's main thread
// is not the one calling, before anything else (even with the channel off).
TEST(Updates, OperationsAssertTheyRunOffTheMainThread)
{
#ifdef NDEBUG
    GTEST_SKIP() << "assertions are compiled out of this build";
#else
    Options options;
    options.on_main_thread = [] { return true; };
    auto const updates = Updates::create(nlohmann::json::object(), std::move(options));
    Handoff const handoff { .prepare = []() -> Result<void> { return {}; }, .release = [] {} };
    EXPECT_DEATH((void)updates->check(), "never on the main thread");
    EXPECT_DEATH((void)updates->download(), "never on the main thread");
    EXPECT_DEATH((void)updates->install(handoff), "never on the main thread");
    // Off the main thread the operation runs: here the channel is off.
    Options elsewhere;
    elsewhere.on_main_thread = [] { return false; };
    EXPECT_FALSE(Updates::create(nlohmann::json::object(), std::move(elsewhere))->check().ok());
#endif
}

} // namespace
} // namespace zorv::updates
