/*
 * Compares the tray icon's raw RGBA bytes with a picture drawn in text. The size checks come first
 * because the pixel loop indexes the buffer without bounds checks.
 */
#include "desktop/tray_icon.h"

#include <gtest/gtest.h>
#include <string>

namespace zorv::desktop {
namespace {

TEST(TrayIcon, IsTheChevronOfEightyOpaqueBlackPixels)
{
    auto icon = tray_icon();
    ASSERT_EQ(icon.width, 22);
    ASSERT_EQ(icon.height, 22);
    // 22 x 22 pixels at 4 bytes each make 1936. The last pixel starts at (21 * 22 + 21) * 4 =
    // 1932, so its alpha byte is the buffer's last, 1935.
    ASSERT_EQ(icon.rgba.size(), 1936u);
    EXPECT_TRUE(icon.template_image);

    // The picture, row by row; '#' is opaque black, '.' fully transparent.
    char const* const expected[22] = {
        "......................",
        "......................",
        "......................",
        "......................",
        "...###..........###...",
        "...###..........###...",
        "....###........###....",
        "....###........###....",
        ".....###......###.....",
        ".....###......###.....",
        "......###....###......",
        "......###....###......",
        ".......###..###.......",
        ".......###..###.......",
        "........######........",
        "........######........",
        ".........####.........",
        ".........####.........",
        "......................",
        "......................",
        "......................",
        "......................",
    };
    int opaque = 0;
    for (int y = 0; y < 22; ++y) {
        std::string row;
        for (int x = 0; x < 22; ++x) {
            auto const* px = &icon.rgba[std::size_t((y * 22 + x) * 4)];
            bool black = px[0] == 0 && px[1] == 0 && px[2] == 0 && px[3] == 255;
            bool clear = px[0] == 0 && px[1] == 0 && px[2] == 0 && px[3] == 0;
            // A grey or half-transparent pixel would be drawn as '.' below and could pass the row
            // comparison, so it has to be caught here.
            EXPECT_TRUE(black || clear) << "pixel " << x << "," << y;
            row += black ? '#' : '.';
            opaque += black;
        }
        EXPECT_EQ(row, expected[y]) << "row " << y;
    }
    // The drawing adds up to this: ten rows of 6 pixels, two of 6 and two of 4 give 60 + 12 + 8 =
    // 80.
    EXPECT_EQ(opaque, 80);
}

} // namespace
} // namespace zorv::desktop
