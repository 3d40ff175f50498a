#include "shell/gtk/renderer_choice.h"

#include "base/own_environment.h"

#include <cstdlib>
#include <webkit2/webkit2.h>

namespace zorv::shell::gtk {

void choose_renderer()
{
    if (webkit_get_major_version() != 2 || webkit_get_minor_version() >= 52)
        return;
    for (char const* name : { "WEBKIT_DMABUF_RENDERER_FORCE_SHM", "WEBKIT_FORCE_DMABUF_RENDERER" }) {
        if (std::getenv(name))
            return;
    }
    set_own_variable("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
}

} // namespace zorv::shell::gtk
