/*
 * Checks the exact text that to_json makes of a Status, one table row at a time.
 */
#include "desktop/status.h"

#include <gtest/gtest.h>

namespace zorv::desktop {
namespace {

TEST(DesktopStatus, SerialisesTheFourKeysInOrderWithUtf8Text)
{
    struct Case {
        Status status;
        char const* json;
    };
    // The last row's count is 2^64 - 1, which a signed or floating-point conversion would change.
    Case const cases[] = {
        { { true, 2, "Уведомление передано ОС. Показ баннера не подтверждён.", true },
            R"({"enabled":true,"submitted":2,"message":"Уведомление передано ОС. Показ баннера не подтверждён.","tray":true})" },
        { { false, 0, "Доставка зависит от настроек уведомлений и фокусирования ОС.", false },
            R"({"enabled":false,"submitted":0,"message":"Доставка зависит от настроек уведомлений и фокусирования ОС.","tray":false})" },
        { { false, 18'446'744'073'709'551'615u, "", true }, R"({"enabled":false,"submitted":18446744073709551615,"message":"","tray":true})" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.json);
        // Comparing text, not parsed JSON, also pins the key order, the lack of spaces and the
        // unescaped Cyrillic.
        EXPECT_EQ(to_json(c.status), c.json);
    }
}

} // namespace
} // namespace zorv::desktop
