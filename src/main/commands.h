// The command surface: the commands the control page may call.
//
// Synchronous commands are answered on the main thread within the dispatch. Asynchronous ones
// start a task on the runtime's workers and do their service work on the blocking pool; their reply
// comes later. Every command obtains its native inputs first (a missing one is the shell's argument
// error), then runs the caller check, then its service operation.
#pragma once

#include "shell/app.h"
#include "shell/ipc.h"

#include <span>
#include <string_view>

namespace zorv::app {

// The invoke handler: false for a name that is not one of ours.
bool dispatch(shell::App const& app, shell::Invocation& call);

// The names of the commands dispatch() answers, each once; the configuration grants exactly these.
std::span<std::string_view const> command_names();

} // namespace zorv::app
