// Shared by the desktop suites that run inside the real shell.
#pragma once

#include "shell/app.h"
#include "shell/builder.h"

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

// The audit log's records in the app's data directory, parsed.
std::vector<nlohmann::json> audit_records();

} // namespace zorv::testing
