// The windows' icon: the desktop's icon theme names it once the program is installed; an
// uninstalled build gives its own images, so its windows carry the icon too.
#include "shell/gtk/backend.h"

#include <zorv/embedded.h>

namespace zorv::shell::gtk {

void set_window_icon(char const* icon_name)
{
    if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), icon_name)) {
        gtk_window_set_default_icon_name(icon_name);
        return;
    }
    glib::GObjectListPtr pixbufs;
    for (auto png : embedded::window_icons()) {
        auto loader = glib::adopt_gobject(gdk_pixbuf_loader_new_with_type("png", nullptr));
        if (!loader)
            continue;
        bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr);
        // Closed in any case: a loader must be closed before it goes.
        bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
        if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get()); written && closed && pixbuf)
            pixbufs.reset(g_list_append(pixbufs.release(), g_object_ref(pixbuf)));
    }
    gtk_window_set_default_icon_list(pixbufs.get());
}

} // namespace zorv::shell::gtk
