// The application the plug-in input table runs against; each of its two test binaries defines it
// for its backend (the in-memory one, or GTK under Xvfb).
#pragma once

#include "shell/app.h"

namespace zorv::testing {

shell::App const& tested_app();

} // namespace zorv::testing
