// The core's decision on each page call: who sent it, whether the grant covers it, and the bounds
// on its arguments, in that order.
#include "memory_shell/memory_shell.h"
#include "shell/app_state.h"
#include "shell/page_call.h"
#include "shell/texts.h"

#include <gtest/gtest.h>

namespace zorv::shell {
namespace {

constexpr std::string_view local_url = "zorv://localhost/index.html";

struct Fixture {
    Fixture()
        : harness([] {
            auto config = load_config();
            EXPECT_TRUE(config.ok());
            config->grants.push_back({ .command = "echo", .window_pattern = "probe", .local_pages_only = true });
            return std::move(*config);
        }(), [this] {
            Hooks hooks;
            hooks.invoke = [this](App const&, Invocation& call) {
                ++reached;
                call.reply.resolve(call.args.dump());
                return true;
            };
            return hooks;
        }())
    {
        WindowOptions options;
        options.label = "probe";
        options.url = std::string(local_url);
        window = *harness.app().create_window(std::move(options));
    }

    // Sends a message as the bridge would and returns the rejection text, or "" on success.
    std::string send(PageMessage const& message)
    {
        auto outcome = std::make_shared<memory::CallOutcome>();
        auto app = harness.app();
        handle_page_call(app, *window, message, Reply([outcome, app](std::string envelope) {
            app.post([outcome, envelope] { outcome->envelope = envelope; });
        }));
        harness.pump();
        return outcome->error();
    }

    int reached { 0 };
    memory::Harness harness;
    std::optional<Window> window;
};

PageMessage message(std::string command, std::string document_url, std::string arguments)
{
    return { std::move(command), std::move(document_url), [arguments](std::size_t limit) -> std::optional<std::string> {
                if (arguments.size() > limit)
                    return std::nullopt;
                return arguments;
            } };
}

std::string nested(int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "{\"v\":";
    text += "1";
    for (int i = 0; i < depth; ++i)
        text += "}";
    return text;
}

TEST(PageCall, TheSenderMustBeTheViewsCurrentDocument)
{
    Fixture f;
    std::string const not_allowed(texts::command_not_allowed.text());
    struct Case {
        char const* what;
        std::string document_url;
        std::string expected;
    };
    Case const cases[] = {
        { "the current document", std::string(local_url), "" },
        { "the same document after a fragment change", std::string(local_url) + "#section", "" },
        // A document the view is leaving reports its own URL.
        { "a remote document being navigated away", "https://evil.example/", not_allowed },
        { "another local document", "zorv://localhost/other.html", not_allowed },
        { "a sender that reported nothing", "", not_allowed },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        int before = f.reached;
        EXPECT_EQ(f.send(message("echo", c.document_url, "{}")), c.expected);
        EXPECT_EQ(f.reached - before, c.expected.empty() ? 1 : 0);
    }
}

TEST(PageCall, TheGrantIsDecidedBeforeTheArgumentsAreRead)
{
    Fixture f;
    bool read = false;
    PageMessage ungranted { "auth_status", std::string(local_url), [&](std::size_t) -> std::optional<std::string> {
                               read = true;
                               return nested(5000);
                           } };
    EXPECT_EQ(f.send(ungranted), texts::command_not_allowed.text());
    EXPECT_FALSE(read);
    EXPECT_EQ(f.reached, 0);
}

TEST(PageCall, ArgumentsAreBoundedInSizeAndNesting)
{
    Fixture f;
    std::string const invalid(texts::invalid_arguments.text());
    std::string const padding(max_arguments_size - 8, 'x'); // {"t":"…"} is exactly the bound
    struct Case {
        char const* what;
        std::string command;
        std::string arguments;
        std::string expected;
    };
    Case const cases[] = {
        // within the bounds
        { "an object", "echo", R"({"enabled":true})", "" },
        { "null, taken as no arguments", "echo", "null", "" },
        { "at the size bound", "echo", R"({"t":")" + padding + R"("})", "" },
        { "nested as deep as allowed", "echo", nested(max_arguments_depth), "" },
        // outside them
        { "one byte over the size bound", "echo", R"({"t":")" + padding + R"(x"})", invalid },
        { "one level too deep", "echo", nested(max_arguments_depth + 1), invalid },
        { "5000 levels deep", "echo", nested(5000), invalid },
        // brackets inside strings are text, not nesting
        { "brackets in a string", "echo", R"({"t":"[[[[[[[[[[{{{{{{{{{{\"[[["})", "" },
        // malformed
        { "not JSON", "echo", "{", invalid },
        { "an array", "echo", "[1]", invalid },
        { "no command", "", "{}", invalid },
        { "a command name over the bound", std::string(max_command_size + 1, 'e'), "{}", invalid },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(f.send(message(c.command, std::string(local_url), c.arguments)), c.expected);
    }
}

TEST(PageCall, DepthScanTable)
{
    struct Case {
        std::string_view text;
        int limit;
        bool within;
    };
    Case const cases[] = {
        { "1", 0, true },
        { "{}", 1, true },
        { "{}", 0, false },
        { "[[]]", 2, true },
        { "[[[]]]", 2, false },
        { R"(["\"[[[[["])", 1, true },
        { R"(["\\",[[]]])", 2, false },
        { "[][][][]", 1, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(json_depth_within(c.text, c.limit), c.within);
    }
}

} // namespace
} // namespace zorv::shell
