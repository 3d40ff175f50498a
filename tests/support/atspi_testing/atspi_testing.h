// What a screen reader sees of a program and is told by it, through atspi_probe, a client of the
// accessibility bus in a process of its own (tests/integration/main/atspi_probe.cpp): the tree,
// the focus, window activation and announcements, and a click on an object by its role and name.
//
// Every call may be made from any test thread; a Heard belongs to the thread that made it. `probe`
// is atspi_probe's path.
#pragma once

#include <cstddef>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace zorv::atspi_testing {

using nlohmann::json;

// "role «name»", as a screen reader would speak an object; "nothing" for no object.
std::string describe(json const& node);

// One look at the program's tree: {"windows": [...], "focused": [...]}, both empty when the probe
// could not reach it; `with_actions` adds each object's key binding and place on the screen.
json tree_of(std::string const& probe, pid_t program, bool with_actions = false);

// The innermost focused object, described ("nothing" when none is).
std::string focused_in(json const& tree);

// The object whose id attribute is `id`; null when there is none.
json node_with_id(json const& tree, std::string_view id);

// The program's window (a frame at the top of the tree) with this title; null when there is none.
json window_titled(json const& tree, std::string_view title);

// The first of the children of the window with this title (depth 1, which carry their size too)
// that has this role; null when there is none.
json child_of_window(json const& tree, std::string_view title, std::string_view role);

bool has_state(json const& node, std::string_view state);

// The text shown by the object with this id: its own, or else its descendants' in order (a live
// region's text sits in the block child it was given), without trailing line breaks.
std::string text_with_id(json const& tree, std::string_view id);

// Clicks the first object of this role and name (its first action); false when there is none.
bool press(std::string const& probe, pid_t program, std::string const& role, std::string const& name);

// What a screen reader is told by the program (atspi_probe --events), collected on a thread as it
// arrives: {"event": "focus"|"shown"|"activate", "role", "name", "states"}.
class Heard {
public:
    Heard() = default;
    Heard(Heard const&) = delete;
    Heard& operator=(Heard const&) = delete;
    ~Heard() { stop(); }

    // Starts listening; false when the listener did not come up.
    bool start(std::string const& probe, pid_t program);
    // Stops the listener; what it heard stays.
    void stop();

    // A mark for since(): the number of events heard so far.
    std::size_t mark();
    std::vector<json> since(std::size_t mark);
    std::vector<json> all() { return since(0); }

    // The texts announced since `mark`.
    std::vector<std::string> announced(std::size_t mark);
    // The last object that took the focus since `mark`, described; "nothing" if none did.
    std::string last_focus(std::size_t mark);

private:
    std::thread m_reader; // owns the listener process
    std::mutex m_mutex;
    bool m_ready { false };
    bool m_stopping { false };
    std::vector<json> m_events;
};

} // namespace zorv::atspi_testing
