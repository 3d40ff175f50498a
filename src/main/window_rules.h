// The new-window and download rules both windows share: nothing opens, nothing downloads.
#pragma once

#include "shell/window.h"

#include <string_view>

namespace zorv::policy {

// Denies every request for a new window; the URL is opened nowhere else either.
bool deny_new_window(std::string_view url, shell::WindowFeatures const& features);

// Refuses every download; for the end-of-download event the answer has no effect.
bool refuse_download(shell::Window const& window, shell::DownloadEvent event);

} // namespace zorv::policy
