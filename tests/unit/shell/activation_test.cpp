// The activation token a second launch or a notification's action hands over: the window brought
// forward for that request gets it, once, and a token nobody spends in time is dropped.
#include "memory_shell/memory_shell.h"
#include "memory_shell/plugins_memory.h"
#include "shell/app_state.h"

#include <gtest/gtest.h>

namespace zorv::shell {
namespace {

using namespace std::chrono_literals;

// The hooks capture this and read window when they run, not when they are built, so the harness
// can be constructed before the window exists. A launch or notification action must not arrive
// until the constructor body has filled window.
struct Fixture {
    Fixture()
        : harness(*load_config(), [this] {
            Hooks hooks;
            hooks.on_second_launch = [this](App const&, std::vector<std::string>, std::filesystem::path) {
                (void)window->set_focus();
            };
            return hooks;
        }())
    {
        WindowOptions options;
        options.label = "main";
        options.url = local_page_url("index.html");
        window = *harness.app().create_window(std::move(options));
        EXPECT_TRUE(set_notification_action(harness.app(), [this](App const&) { (void)window->set_focus(); }).ok());
    }

    memory::Harness harness;
    // Declared after harness, so it is destroyed before the harness whose app created it.
    std::optional<Window> window;
};

TEST(Activation, TheWindowBroughtForwardGetsTheTokenOfItsRequestOnce)
{
    Fixture fixture;
    auto& harness = fixture.harness;
    auto const& window = *fixture.window;

    harness.second_launch({ "zorv-desktop" }, "/", "launch-1");
    ASSERT_TRUE(window.set_focus().ok()); // the program's own, later
    memory::act_on_notification(harness.app(), "notification-2");
    harness.second_launch({ "zorv-desktop" }, "/"); // a launcher that made no token
    memory::act_on_notification(harness.app());

    // One entry per set_focus call, in order: the launch token, nothing for the program's own
    // focus because that token is spent, the notification's token, then two requests that brought
    // none.
    std::vector<std::string> const expected = { "launch-1", "", "notification-2", "", "" };
    EXPECT_EQ(harness.activations_of(window), expected);
}

TEST(Activation, ATokenNobodySpentInTimeIsDropped)
{
    Fixture fixture;
    auto& state = *fixture.harness.app().shared_state();
    // Time is passed in as a value, so the lifetime is tested without waiting.
    auto const now = std::chrono::steady_clock::now();

    struct Case {
        char const* name;
        std::chrono::milliseconds after;
        char const* taken;
    };
    // The limit is inclusive: a token exactly activation_lifetime old is still handed out, and one
    // a millisecond older is not.
    Case const cases[] = {
        { "at once", 0ms, "token" },
        { "at the end of its lifetime", activation_lifetime, "token" },
        { "after its lifetime", activation_lifetime + 1ms, "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        hand_over_activation(state, "token", now);
        EXPECT_EQ(take_activation(state, now + c.after), c.taken);
        // Asks at the same moment as the first take, so in the first two cases the empty answer
        // comes from spending and not from age.
        EXPECT_EQ(take_activation(state, now + c.after), "") << "spent";
    }
}

} // namespace
} // namespace zorv::shell
