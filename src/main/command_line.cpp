#include "main/command_line.h"

#include "main/texts.h"

namespace zorv::app {

Launch parse_command_line(int argc, char const* const* argv)
{
    bool help = false;
    bool version = false;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (!options_ended && argument == "--")
            options_ended = true;
        else if (!options_ended && (argument == "-h" || argument == "--help"))
            help = true;
        else if (!options_ended && (argument == "-V" || argument == "--version"))
            version = true;
        else
            return { LaunchAction::usage_error, argument };
    }
    if (help)
        return { LaunchAction::help, {} };
    if (version)
        return { LaunchAction::version, {} };
    return {};
}

std::string usage_text() { return texts::usage; }

std::string version_text(std::string_view product_name, std::string_view version)
{
    return std::string(product_name) + " " + std::string(version) + "\n";
}

std::string fault_text(std::string_view fault)
{
    bool option = fault.size() > 1 && fault.front() == '-';
    return std::string(option ? texts::unknown_option : texts::unexpected_argument) + "«" + std::string(fault) + "»\n\n" + texts::usage;
}

} // namespace zorv::app
