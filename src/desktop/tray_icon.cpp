#include "desktop/tray_icon.h"

#include <cstdlib>

namespace zorv::desktop {

shell::Icon tray_icon()
{
    shell::Icon icon;
    icon.width = tray_icon_size;
    icon.height = tray_icon_size;
    icon.template_image = true;
    icon.rgba.assign(std::size_t(tray_icon_size * tray_icon_size * 4), 0);
    for (int y = 4; y <= 17; ++y) {
        int c = (y - 4) / 2;
        for (int x = 3; x <= 18; ++x) {
            if (std::abs(x - (c + 4)) < 2 || std::abs(x - (17 - c)) < 2)
                icon.rgba[std::size_t((y * tray_icon_size + x) * 4 + 3)] = 255;
        }
    }
    return icon;
}

} // namespace zorv::desktop
