// The steps of shell::prepare_process on Linux, one file each. Call them on the main thread, first
// thing in main(), before any other thread runs.
#pragma once

namespace zorv::shell::gtk {

// Makes the process not dumpable and gives the programs it starts a core limit of 0 (no_dumps.cpp).
void keep_out_of_dumps();

// Chooses WebKit's renderer through the environment (renderer_choice.cpp).
void choose_renderer();

} // namespace zorv::shell::gtk
