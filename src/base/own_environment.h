// Variables the program puts into its own environment for the libraries it runs (some settings of
// WebKit are read only from there), recorded so that a program it starts, such as the user's
// browser, gets the user's environment instead of ours.
//
// Thread-safety: set_own_variable changes the process environment, which setenv cannot do safely
// while another thread reads it: call it on the main thread before any other thread starts.
// own_variables may be called from any thread after that.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zorv {

// Sets the variable for this process unless the user's environment already has it (with any value,
// even empty): the user's choice wins. True when it was set here.
bool set_own_variable(std::string_view name, std::string_view value);

// The names set by set_own_variable, in order. Remove each of them from the environment of a
// program the user sees as their own (GIO: g_app_launch_context_unsetenv on the launch context).
std::vector<std::string> const& own_variables();

} // namespace zorv
