// Starting the program again in place of this process, once a backend's loop has ended after
// App::restart.
//
// The new program gets the original arguments, the user's environment (the variables the program
// set for its own libraries removed, base/own_environment.h, so that it decides them afresh),
// only the standard streams among the open files, and no blocked signals. Call it on the main
// thread after the loop has ended and every platform name the program holds has been released;
// other threads may still run, and end with the process.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zorv::shell {

// Replaces the process with `executable`; `arguments` include the zeroth. Never returns: when the
// system refuses, the process ends with status 101.
[[noreturn]] void relaunch(std::filesystem::path const& executable, std::vector<std::string> const& arguments);

} // namespace zorv::shell
