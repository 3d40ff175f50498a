#include "main/caller_check.h"

#include "shell/local_origin.h"

namespace zorv::app {

Result<void> control(shell::Window const& caller)
{
    auto url = caller.url();
    if (!url.ok() || !shell::is_local_page(*url) || caller.label() != "control")
        return invalid_caller;
    return {};
}

} // namespace zorv::app
