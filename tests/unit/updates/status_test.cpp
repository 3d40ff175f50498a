/*
 * Compares the JSON text that to_json makes of a Status character for character, so member order,
 * spacing and escaping are all fixed by it.
 */
#include "updates/updates.h"

#include <gtest/gtest.h>

namespace zorv::updates {
namespace {

TEST(UpdatesStatus, SerialisesInItsOrder)
{
    struct Case {
        Status status;
        char const* json;
    };
    // An absent version becomes null, not an empty string or a missing member. Cyrillic goes out
    // as it is, while quotes, backslashes and line feeds are escaped: a, backslash, b comes out as
    // four characters.
    Case const cases[] = {
        { { false, false, "disabled", std::nullopt, "Обновления QA отключены. Публичный канал ещё не активирован." },
            R"({"enabled":false,"busy":false,"phase":"disabled","version":null,"message":"Обновления QA отключены. Публичный канал ещё не активирован."})" },
        { { true, true, "available", "1.4.0", "Новая версия доступна. Сначала скачайте и проверьте подпись." },
            R"({"enabled":true,"busy":true,"phase":"available","version":"1.4.0","message":"Новая версия доступна. Сначала скачайте и проверьте подпись."})" },
        // Texts are JSON strings, whatever they hold.
        { { true, false, "error", "1.4.0-\"x\"", "a\\b\n" }, R"({"enabled":true,"busy":false,"phase":"error","version":"1.4.0-\"x\"","message":"a\\b\n"})" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.json);
        // Compared as text, because parsing both sides first could hide a change of order.
        EXPECT_EQ(to_json(c.status), c.json);
    }
}

} // namespace
} // namespace zorv::updates
