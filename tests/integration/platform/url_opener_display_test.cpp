// The default-URL opener on a display: the handler gets the display's proof of the user's action.
// Initialises GTK, so it runs with the window tests (and not under ThreadSanitizer, which cannot
// see the toolkit's own locking).
#include "platform/url_opener.h"
#include "url_opener_fixture.h"

#include <chrono>
#include <filesystem>
#include <future>
#include <gtk/gtk.h>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

namespace zorv::platform {
namespace {

using namespace std::chrono_literals;

// The lines of what the handler recorded, by their first word.
std::map<std::string, std::string> recorded(std::string const& text)
{
    std::map<std::string, std::string> values;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        for (std::istringstream words(line); words >> line;)
            if (auto const equals = line.find('='); equals != std::string::npos)
                values[line.substr(0, equals)] = line.substr(equals + 1);
    return values;
}

// With a display and its loop running, the handler gets the display's proof of the user's action
// in both variables: an xdg-activation token on Wayland, a startup id with the user's last event
// time on X11. A loop that does not answer costs the token, not the launch.
TEST_F(UrlOpener, WithADisplayTheHandlerGetsTheDisplaysLaunchToken)
{
    if (!gtk_init_check(nullptr, nullptr))
        GTEST_SKIP() << "needs a display: run inside scripts/with-session";
    register_handler();
    auto launched = std::async(std::launch::async, [] { return open_default_url("https://localhost:18443/desktop/authorize"); });
    while (launched.wait_for(10ms) != std::future_status::ready)
        g_main_context_iteration(nullptr, FALSE);
    auto const result = launched.get();
    ASSERT_TRUE(result.ok()) << result.error().text();
    auto values = recorded(opened());
    EXPECT_NE(values["token"], "unset");
    EXPECT_FALSE(values["token"].empty());
    EXPECT_EQ(values["startup"], values["token"]);
    bool const x11 = std::string_view(G_OBJECT_TYPE_NAME(gdk_display_get_default())) == "GdkX11Display";
    if (x11) {
        EXPECT_NE(values["token"].find("_TIME"), std::string::npos) << values["token"];
    }
    std::printf("[ opener   ] %s token: %s\n", x11 ? "X11" : "Wayland", values["token"].c_str());

    std::filesystem::remove(m_directory / "opened");
    auto const unanswered = open_default_url("https://localhost:18443/desktop/authorize");
    ASSERT_TRUE(unanswered.ok()) << unanswered.error().text();
    values = recorded(opened());
    EXPECT_EQ(values["token"], "unset");
    EXPECT_EQ(values["startup"], "unset");
}

} // namespace
} // namespace zorv::platform
