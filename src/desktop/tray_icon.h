// The tray icon's image, drawn at run time: a downward chevron on a transparent 22 x 22 square.
#pragma once

#include "shell/tray.h"

namespace zorv::desktop {

inline constexpr int tray_icon_size = 22;

// 22 x 22 RGBA pixels, rows top to bottom: opaque black (0, 0, 0, 255) where, in rows 4 to 17 and
// columns 3 to 18 with c = (row - 4) / 2, |x - (c + 4)| < 2 or |x - (17 - c)| < 2; fully
// transparent everywhere else. 80 opaque pixels; marked as a template image.
shell::Icon tray_icon();

} // namespace zorv::desktop
