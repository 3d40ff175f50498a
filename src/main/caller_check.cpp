#include "main/caller_check.h"

#include "desktop/names.h"
#include "main/texts.h"
#include "shell/local_origin.h"

namespace zorv::app {

Result<void> control(shell::Window const& caller)
{
    auto url = caller.url();
    if (!url.ok() || !shell::is_local_page(*url) || caller.label() != desktop::control_label)
        return texts::invalid_caller;
    return {};
}

} // namespace zorv::app
