// WebKit's renderer, chosen once for the whole process before GTK starts.
//
// Every view of ours has compositing off (hardware-acceleration-policy NEVER), yet WebKitGTK probes
// EGL and GBM through Mesa for its DMA-BUF renderer before the first web process starts: about
// 100 ms to the first paint and 6 MiB here. Up to WebKitGTK 2.50, WEBKIT_DISABLE_DMABUF_RENDERER=1
// skips the probe and leaves the non-composited path the views use anyway. From 2.52 that variable
// is reported to leave WebKit without any buffer transport and crash, and the safe form there,
// WEBKIT_DMABUF_RENDERER_FORCE_SHM=1, still probes and saves nothing; so those releases get
// nothing. A user who set one of WebKit's DMA-BUF variables keeps their choice. The variable goes
// through set_own_variable (base/own_environment.h), so programs we start do not inherit it.
#include "shell/gtk/process_start.h"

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
