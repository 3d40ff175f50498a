/*
 * Measures over X11, from outside the watched program, when a window appears and when it first
 * shows its page. watch_paint looks for the window until it is viewable, then takes pictures at an
 * interval until one counts as painted, the time limit passes or, while no window is viewable, the
 * caller gives up. Each picture is cut to the screen, judged by its pixels and saved if asked; the
 * white and undrawn ones before the painted one are counted. window_titled finds a window by its
 * exact title over a connection of its own.
 */
#include "paint_watch/paint_watch.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace zorv::testing {

namespace {

using namespace std::chrono_literals;

// Wall-clock time, which can be compared with times taken in other processes. The waiting in
// watch_paint uses the steady clock, which clock changes do not move.
std::int64_t unix_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

enum class Picture { Painted, White, Undrawn };

Picture classify(XImage* image, int width, int height, unsigned background)
{
    // The page's background from the bottom of the margin up to the program's menu bar, which
    // takes no more than the top eighth of the window.
    constexpr int margin = 4;
    int top = height;
    // Climbs one pixel column near the left edge from the bottom until the colour changes. The
    // mask leaves out bits above the 24 of the colour, and the width test keeps the column inside
    // the picture.
    while (width > margin && top > 0 && (XGetPixel(image, margin, top - 1) & 0xffffff) == background)
        --top;
    // In a window 800 pixels high the background must reach without a break from the bottom up to
    // row 100 or higher. Tested first, so a page whose background is white counts as painted and
    // not as white.
    if (height > 0 && top <= height / 8)
        return Picture::Painted;
    long white = 0, all = 0;
    // Every eighth pixel in both directions is enough: 800 by 600 gives 100 * 75 = 7500 samples,
    // of which more than 3750 must be pure white.
    for (int y = 0; y < height; y += 8) {
        for (int x = 0; x < width; x += 8) {
            ++all;
            white += (XGetPixel(image, x, y) & 0xffffff) == 0xffffff;
        }
    }
    return white * 2 > all ? Picture::White : Picture::Undrawn;
}

void save_png(XImage* image, int width, int height, std::filesystem::path const& path)
{
    std::vector<guchar> rgb(std::size_t(width) * std::size_t(height) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            auto const pixel = XGetPixel(image, x, y);
            auto* out = &rgb[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3];
            out[0] = guchar(pixel >> 16);
            out[1] = guchar(pixel >> 8);
            out[2] = guchar(pixel);
        }
    }
    // The pixbuf borrows the pixels without copying them, so `rgb` must live until it is released.
    // The rows are packed without padding, hence the stride of three bytes per pixel.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, width, height, width * 3, nullptr, nullptr);
    gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
}

// The part of the window on the screen (a window wider than the screen cannot be read whole), or
// null while it is not mapped there.
XImage* picture_of(Display* display, ::Window window, XWindowAttributes const& attributes, int& width, int& height)
{
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    // On a screen 1920 wide, a window 800 wide at x = 1500 is read only 420 wide. A window that
    // starts left of or above the screen is refused below.
    width = std::min(attributes.width, DisplayWidth(display, DefaultScreen(display)) - x);
    height = std::min(attributes.height, DisplayHeight(display, DefaultScreen(display)) - y);
    if (x < 0 || y < 0 || width <= 0 || height <= 0)
        return nullptr;
    // The caller must free the image with XDestroyImage; it can be null here too.
    return XGetImage(display, window, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
}

// Xlib's default handler ends the process on a protocol error, and a window can vanish between
// being found and being read.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

} // namespace

PaintRecord watch_paint(PaintWatch const& watch)
{
    PaintRecord record;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return record;
    XSetErrorHandler(ignore_errors);
    ::Window window = 0;
    // The clock's epoch, so that the first picture is due as soon as the window is viewable.
    auto last_picture = std::chrono::steady_clock::time_point {};
    int frame = 0;
    for (auto const deadline = std::chrono::steady_clock::now() + watch.limit; std::chrono::steady_clock::now() < deadline;) {
        if (!window)
            window = watch.find_window();
        XWindowAttributes attributes {};
        bool const exists = window && XGetWindowAttributes(display, window, &attributes);
        if (!exists || attributes.map_state != IsViewable) {
            // A window made ahead and thrown away gives its title to the next one.
            if (!exists)
                window = 0;
            if (watch.give_up())
                break;
            std::this_thread::sleep_for(1ms);
            continue;
        }
        // Kept from the first viewable moment, even if the window is hidden or replaced
        // afterwards.
        if (!record.mapped)
            record.mapped = unix_ms();
        auto const now = std::chrono::steady_clock::now();
        if (now - last_picture < watch.picture_interval) {
            std::this_thread::sleep_for(1ms);
            continue;
        }
        // Noted before the picture is taken, so a failed attempt also waits for the next interval.
        // Such an attempt is not counted.
        last_picture = now;
        int width = 0, height = 0;
        XImage* image = picture_of(display, window, attributes, width, height);
        if (!image)
            continue;
        auto const picture = classify(image, width, height, watch.background);
        if (watch.frames)
            save_png(image, width, height, *watch.frames / ("frame-" + std::to_string(frame++) + ".png"));
        XDestroyImage(image);
        if (picture == Picture::Painted) {
            record.painted = unix_ms();
            break;
        }
        ++(picture == Picture::White ? record.white : record.undrawn);
    }
    XCloseDisplay(display);
    return record;
}

unsigned long window_titled(char const* title)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 0;
    XSetErrorHandler(ignore_errors);
    Atom const name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom const utf8 = XInternAtom(display, "UTF8_STRING", False);
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    unsigned long found = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !found; ++i) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            // The length is in units of four bytes, so at most 1024 bytes of the title are read. A
            // window without the property gives no data and is passed over.
            if (XGetWindowProperty(display, children[i], name, 0, 256, False, utf8, &type, &format, &items, &after, &data) == Success && data
                && std::string(reinterpret_cast<char*>(data), items) == title)
                found = children[i];
            if (data)
                XFree(data);
        }
        if (children)
            XFree(children);
    }
    XCloseDisplay(display);
    return found;
}

} // namespace zorv::testing
