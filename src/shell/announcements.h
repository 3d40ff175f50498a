// Announcements for assistive technology: a sentence a screen reader speaks without the keyboard
// focus moving, in the window the user is in.
//
// The backend says them through the platform (on Linux a notification object in each window's
// accessibility tree: an ATK object with the notification role, spoken when it is shown). Web
// content cannot do this itself here: this engine's live regions are not heard, and a focus moved
// inside a window that is not the active one is dropped. Announcements wait briefly so that a
// sentence superseded at once is never heard, and so that what the user's key press does
// (a window coming forward, a box ticked) is spoken first.
//
// Thread-safety: announce may be called from any thread and never blocks; the announcement is made
// on the main thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorv::shell {

class App;

// Says `text` to the user. A later text of the same `topic` replaces one not yet said (the newer
// status is the only current one); texts of different topics waiting together are said together,
// in order, and a text equal to one already waiting is said once. An empty text is not said.
void announce(App const& app, std::string_view topic, std::string text);

// The texts waiting to be said, in the order of announce(): the merging rule, for a backend that
// waits before it speaks. A plain value; its owner guards it.
class AnnouncementQueue {
public:
    void add(std::string_view topic, std::string text);
    bool empty() const { return m_waiting.empty(); }
    // Everything waiting, as one sentence after another; empties the queue.
    std::string take();

private:
    std::vector<std::pair<std::string, std::string>> m_waiting; // topic, text
};

} // namespace zorv::shell
