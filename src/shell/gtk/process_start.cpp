#include "shell/backend.h"
#include "shell/gtk/process_start.h"

namespace zorv::shell::backend {

void prepare_process()
{
    // First, before any secret exists.
    gtk::keep_out_of_dumps();
    gtk::choose_renderer();
}

} // namespace zorv::shell::backend
