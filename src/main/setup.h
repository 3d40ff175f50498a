// The setup step: brings the services to life in their fixed order and opens the control window.
#pragma once

#include "base/result.h"
#include "shell/app.h"
#include "shell/window.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zorv::app {

// Where the update service finds the running platform: its platform text, the installed bundle
// an install replaces (macOS), the executable a Debian package installed (Linux: an install goes
// to the package system when dpkg lists it, and is refused otherwise) and the executable a restart
// starts (none: the program's own, as the shell names it). The built-in values are the running
// system's; a test build names "darwin-aarch64" and a throwaway bundle.
struct UpdatePlatform {
    std::function<std::optional<std::string>()> platform;
    std::optional<std::filesystem::path> bundle;
    std::optional<std::filesystem::path> package_executable;
    std::optional<std::filesystem::path> relaunch;

    static UpdatePlatform built_in();
};

// Runs once on the main thread when the main loop is ready. The first failing step ends it with
// its text, and the process ends; values registered before it stay registered.
Result<void> setup(shell::App const& app);
Result<void> setup_for(shell::App const& app, UpdatePlatform const& platform);

// The control window's attributes.
shell::WindowOptions control_window_options();

} // namespace zorv::app
