/*
 * Drives the running shell for the desktop suites: commands go through the control page's script
 * bridge, and their effects are read back from the audit log. A test calls wait_loaded before
 * invoke, which needs the bridge object. Nothing is cached here, so each call looks up the window
 * or file again.
 */
#include "support.h"

#include "gtk_testing/gtk_testing.h"
#include "main/commands.h"
#include "main/events.h"
#include "main/menu.h"
#include "main/setup.h"

#include <fstream>
#include <gtest/gtest.h>

namespace zorv::testing {

using shell::gtk_testing::run_script;
using shell::gtk_testing::suite_app;
using shell::gtk_testing::wait_for_script;

shell::Builder program_builder()
{
    shell::Builder builder;
    builder.invoke_handler(app::dispatch).setup(app::setup).on_menu_event(app::on_menu_event).on_window_event(app::on_window_event);
    return builder;
}

shell::Window control()
{
    auto window = suite_app().window("control");
    EXPECT_TRUE(window.has_value());
    return *window;
}

void wait_loaded(shell::Window const& window)
{
    ASSERT_EQ(wait_for_script(window, "return document.readyState === 'complete' && !!window.__ZORV_SHELL__;", "true"), "true");
}

std::string invoke(std::string_view command, std::string_view args_json)
{
    // The arguments are pasted in as JavaScript source, so unquoted keys such as { enabled: true }
    // work.
    std::string body = "try { return JSON.stringify({ ok: JSON.stringify(await window.__ZORV_SHELL__.invoke('" + std::string(command) +
        "', " + std::string(args_json) + ")) }); } catch (e) { return JSON.stringify({ error: String(e) }); }";
    auto reply = run_script(control(), body);
    if (!reply.ok())
        return "<script failed>";
    // The reply is a JSON string holding JSON, hence two parses; a command resolving to null
    // yields ok = "null".
    auto outer = nlohmann::json::parse(nlohmann::json::parse(*reply).get<std::string>());
    if (outer.contains("error"))
        return "rejected: " + outer["error"].get<std::string>();
    return outer["ok"].get<std::string>();
}

std::vector<nlohmann::json> audit_records()
{
    std::vector<nlohmann::json> records;
    auto directory = suite_app().app_data_dir();
    if (!directory.ok())
        return records;
    // A file that cannot be opened gives no records; otherwise they keep file order, the last line
    // at back().
    std::ifstream in(*directory / "qa-runtime.jsonl");
    for (std::string line; std::getline(in, line);)
        records.push_back(nlohmann::json::parse(line));
    return records;
}

} // namespace zorv::testing
