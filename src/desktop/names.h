// The program's window labels and tray identifier, spelled once.
//
// They live with the Desktop service, which shows and hides the windows and owns the tray, and
// which every module that opens or checks a window (auth, main) already depends on.
#pragma once

#include <string_view>

namespace zorv::desktop {

inline constexpr std::string_view control_label = "control";
inline constexpr std::string_view cabinet_label = "cabinet";
inline constexpr std::string_view tray_id = "zorv-tray";

} // namespace zorv::desktop
