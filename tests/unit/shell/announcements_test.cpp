// The queue of texts waiting to be announced: a newer text of a topic replaces the older one, texts
// of different topics are said together in order, and a text already waiting is said once.
#include "shell/announcements.h"

#include <gtest/gtest.h>

namespace zorv::shell {
namespace {

TEST(AnnouncementQueue, SaysWhatIsCurrentOnceAndInOrder)
{
    struct Add {
        char const* topic;
        char const* text;
    };
    struct Case {
        char const* name;
        std::vector<Add> added;
        char const* said;
    };
    Case const cases[] = {
        // valid
        { "one text", { { "sign-in", "Вход подтверждён." } }, "Вход подтверждён." },
        { "two topics, in order", { { "sign-in", "Вы вышли." }, { "native_login", "Вход отменён." } }, "Вы вышли. Вход отменён." },
        // a newer status of the same topic is the only current one
        { "superseded", { { "sign-in", "Ожидаем подтверждение входа…" }, { "sign-in", "Не удалось открыть системный браузер." } },
            "Не удалось открыть системный браузер." },
        { "superseded moves to the end", { { "sign-in", "А." }, { "other", "Б." }, { "sign-in", "В." } }, "Б. В." },
        // the same failure from the status and from the refused command is said once
        { "the same text twice", { { "sign-in", "Сессия недействительна." }, { "native_login", "Сессия недействительна." } },
            "Сессия недействительна." },
        // surprising
        { "an empty text is nothing to say", { { "sign-in", "" } }, "" },
        { "an empty text keeps the older one", { { "sign-in", "А." }, { "sign-in", "" } }, "А." },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        AnnouncementQueue queue;
        for (auto const& add : c.added)
            queue.add(add.topic, add.text);
        EXPECT_EQ(queue.empty(), std::string_view(c.said).empty());
        EXPECT_EQ(queue.take(), c.said);
        EXPECT_TRUE(queue.empty());
        EXPECT_EQ(queue.take(), "");
    }
}

} // namespace
} // namespace zorv::shell
