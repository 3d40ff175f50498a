/*
 * Constant refusals that look at none of their arguments, whatever URL or event arrives.
 */
#include "main/window_rules.h"

namespace zorv::policy {

bool deny_new_window(std::string_view, shell::WindowFeatures const&) { return false; }

bool refuse_download(shell::Window const&, shell::DownloadEvent) { return false; }

} // namespace zorv::policy
