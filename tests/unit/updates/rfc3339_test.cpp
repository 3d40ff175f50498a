/*
 * Feeds date-times to valid_rfc3339 and checks its plain yes or no: the text must have the RFC
 * 3339 form from first to last character and name a day that exists in the calendar.
 */
#include "updates/rfc3339.h"

#include <gtest/gtest.h>

namespace zorv::updates {
namespace {

TEST(Rfc3339, DateTimes)
{
    struct Case {
        char const* text;
        bool valid;
    };
    // Several refused texts sit just past a limit that an accepted one touches: second 60 passes
    // and 61 does not, offset -23:59 passes and +24:00 does not. T and Z may be lower case, but a
    // blank in place of the T or after the Z is refused. Widths are fixed, so "+3:00" and month
    // "1" fail, and a decimal point needs a digit after it.
    constexpr Case cases[] = {
        // Valid.
        { "2026-12-30T08:00:00Z", true },
        { "2026-12-30t08:00:00z", true },
        { "2026-12-30T08:00:00.123456Z", true },
        { "2026-12-30T08:00:00+03:00", true },
        { "2026-12-30T08:00:00-23:59", true },
        { "2024-02-29T00:00:00Z", true }, // leap year
        { "2000-02-29T00:00:00Z", true }, // divisible by 400
        { "2016-12-31T23:59:60Z", true }, // leap second
        { "0000-01-01T00:00:00Z", true },
        // Invalid.
        { "", false },
        { "2026-12-30", false },
        { "2026-12-30 08:00:00Z", false },
        { "2026-12-30T08:00:00", false }, // no offset
        { "2026-12-30T08:00Z", false },
        { "2026-13-01T00:00:00Z", false },
        { "2026-00-01T00:00:00Z", false },
        { "2026-04-31T00:00:00Z", false },
        { "2025-02-29T00:00:00Z", false },
        { "1900-02-29T00:00:00Z", false }, // divisible by 100, not by 400
        { "2026-12-30T24:00:00Z", false },
        { "2026-12-30T08:60:00Z", false },
        { "2026-12-30T08:00:61Z", false },
        { "2026-12-30T08:00:00.Z", false },
        { "2026-12-30T08:00:00+3:00", false },
        { "2026-12-30T08:00:00+0300", false },
        { "2026-12-30T08:00:00+24:00", false },
        { "2026-12-30T08:00:00Z ", false },
        { "26-12-30T08:00:00Z", false },
        { "2026-1-30T08:00:00Z", false },
        { "Wed, 30 Dec 2026 08:00:00 GMT", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(valid_rfc3339(c.text), c.valid);
    }
}

} // namespace
} // namespace zorv::updates
