// What the screen shows of a window from its map until its page is painted, read back from the X
// server: the pictures a user could have seen on the way.
//
// Each picture is counted as painted (the page's background down the window's left margin, below
// the program's menu bar), white (mostly #ffffff: an empty web view) or undrawn (anything else: the
// program has not drawn the window yet, which on an X server without a compositor shows what was
// there before).
//
// Synchronous; opens a display connection of its own, so it may run on any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace zorv::testing {

struct PaintRecord {
    // Unix milliseconds; 0 when it did not happen.
    std::int64_t mapped { 0 };
    std::int64_t painted { 0 };
    int white { 0 };
    int undrawn { 0 };
};

struct PaintWatch {
    // The window's X id, or 0 while it does not exist yet; asked until it answers.
    std::function<unsigned long()> find_window;
    // The page's background, 0xRRGGBB.
    unsigned background { 0 };
    // Asked while the window is not mapped: true ends the watch.
    std::function<bool()> give_up = [] { return false; };
    std::chrono::milliseconds limit { std::chrono::seconds(30) };
    std::chrono::milliseconds picture_interval { 10 };
    // Every picture as a PNG file here (frame-0.png, ...), when set.
    std::optional<std::filesystem::path> frames;
};

PaintRecord watch_paint(PaintWatch const& watch);

// The top-level X window whose title (_NET_WM_NAME) is `title`, mapped or not, or 0.
unsigned long window_titled(char const* title);

} // namespace zorv::testing
