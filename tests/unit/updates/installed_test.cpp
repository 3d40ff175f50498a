// Which bundle an executable belongs to: what the installer replaces and a restart starts.
#include "updates/installed.h"

#include <gtest/gtest.h>

namespace zorv::updates {
namespace {

TEST(Installed, TheBundleAroundAnExecutable)
{
    struct Case {
        char const* executable;
        char const* bundle; // nullptr: none
    };
    constexpr Case cases[] = {
        { "/Applications/ZORV Preview.app/Contents/MacOS/zorv-desktop", "/Applications/ZORV Preview.app" },
        { "/Users/me/Applications/Z.app/Contents/MacOS/Z", "/Users/me/Applications/Z.app" },
        // Not inside a bundle's Contents/MacOS.
        { "/usr/bin/zorv-desktop", nullptr },
        { "/Applications/ZORV Preview.app/Contents/Resources/zorv-desktop", nullptr },
        { "/Applications/ZORV Preview/Contents/MacOS/zorv-desktop", nullptr },
        { "/Applications/.app/Contents/MacOS/zorv-desktop", nullptr },
        { "/Applications/ZORV Preview.app/Contents/MacOS/", nullptr },
        { "ZORV Preview.app/Contents/MacOS/zorv-desktop", nullptr },
        { "/Contents/MacOS/zorv-desktop", nullptr },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.executable);
        auto const bundle = bundle_of(c.executable);
        if (c.bundle) {
            ASSERT_TRUE(bundle.has_value());
            EXPECT_EQ(*bundle, c.bundle);
        } else {
            EXPECT_FALSE(bundle.has_value()) << *bundle;
        }
    }
#if defined(__linux__)
    // The package manager updates the program here.
    EXPECT_FALSE(running_bundle().has_value());
#endif
}

} // namespace
} // namespace zorv::updates
