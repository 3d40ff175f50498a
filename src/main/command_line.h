// The program's command line. It takes no arguments but the two every desktop program answers,
// --help and --version; both are answered before the platform starts, so they need no display.
//
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace zorv::app {

enum class LaunchAction {
    run,         // no arguments: start the program (or hand over to the running copy)
    help,        // print the usage to standard output, exit 0
    version,     // print the product and its version to standard output, exit 0
    usage_error, // print the fault and the usage to standard error, exit 2
};

struct Launch {
    LaunchAction action { LaunchAction::run };
    std::string_view fault; // usage_error: the first argument not understood, as given
};

// Reads argv[1] to argv[argc - 1]. "-h"/"--help" and "-V"/"--version" may be given once or more;
// any other argument is a fault, even beside them. A lone "--" ends the options.
Launch parse_command_line(int argc, char const* const* argv);

// What each outcome prints, with its final line break.
std::string usage_text();
std::string version_text(std::string_view product_name, std::string_view version);
std::string fault_text(std::string_view fault);

// The exit status of a usage fault (as GNU tools use it).
inline constexpr int usage_error_status = 2;

} // namespace zorv::app
