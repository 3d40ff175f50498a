// Everything the dev server's routes share: the command line, the grants, the faults, the log,
// and the settings the admin endpoint may change while it runs.
//
// Thread-safe: each member guards itself; the settings below are guarded by `settings_mutex`.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "auth_state.h"
#include "faults.h"
#include "options.h"
#include "request_log.h"
#include "stop_signal.h"

namespace zorv::devserver {

struct Context {
    explicit Context(Options const& command_line)
        : options(command_line)
        , auth(command_line.lifetimes, std::chrono::seconds(command_line.code_lifetime))
        , auto_user(command_line.auto_user)
        , updates_dir(command_line.updates_dir)
    {
    }

    Options const options;
    AuthState auth;
    Faults faults;
    RequestLog log;
    StopSignal stop;

    std::mutex settings_mutex;
    std::optional<std::string> auto_user;
    std::filesystem::path updates_dir;

    // Prints one line per answered request unless --quiet was given.
    void print(LogEntry const& entry);
};

} // namespace zorv::devserver
