// Shared by the desktop suites that run inside the real shell.
#pragma once

#include "shell/app.h"
#include "shell/builder.h"

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zorv::testing {

// The program's hooks, as main installs them.
shell::Builder program_builder();

shell::Window control();
// Waits until the control page has loaded and its bridge is there.
void wait_loaded(shell::Window const& window);
// Calls a command from the control page; the resolved value as JSON text, or "rejected: TEXT".
std::string invoke(std::string_view command, std::string_view args_json = "{}");

// Polls until `done` holds or the timeout passes; returns its last value.
bool eventually(std::function<bool()> const& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The audit log's records in the app's data directory, parsed.
std::vector<nlohmann::json> audit_records();

// Runs a shell command and returns its standard output.
std::string run(std::string const& command);

} // namespace zorv::testing
