/*
 * Queries a running program's accessibility tree by launching a probe command with its process id
 * and parsing the JSON it prints. The lookup functions then search the returned tree, whose
 * "windows" array is a flat list of nodes with a depth each. Heard instead keeps a probe running
 * on its own thread and gathers events under a mutex. Call start() first, take a mark() before the
 * action under test, read what followed with since(), announced() or last_focus(), and end with
 * stop().
 */
#include "atspi_testing/atspi_testing.h"

#include "system_testing/eventually.h"
#include "system_testing/process.h"

#include <chrono>

namespace zorv::atspi_testing {

namespace {

using namespace std::chrono_literals;

std::string text_of(json const& node)
{
    std::string text = node.is_object() ? node.value("text", "") : "";
    // Text made only of spaces and newlines becomes empty here, which sends text_with_id on to the
    // node's descendants.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

} // namespace

std::string describe(json const& node)
{
    if (!node.is_object())
        return "nothing";
    return node["role"].get<std::string>() + " «" + node["name"].get<std::string>() + "»";
}

json tree_of(std::string const& probe, pid_t program, bool with_actions)
{
    auto const command = testing::shell_quoted(probe) + " " + std::to_string(program) + (with_actions ? " --actions" : "") + " 2>/dev/null";
    // Exceptions are off, so unparsable output gives a non-object and falls back to a tree with
    // empty lists, where every search finds nothing.
    auto parsed = json::parse(testing::output_of(command), nullptr, false);
    return parsed.is_object() ? parsed : json { { "windows", json::array() }, { "focused", json::array() } };
}

std::string focused_in(json const& tree)
{
    auto const& focused = tree["focused"];
    return focused.empty() ? std::string("nothing") : describe(focused.back());
}

json node_with_id(json const& tree, std::string_view id)
{
    for (auto const& node : tree["windows"])
        if (node["attributes"].value("id", "") == id)
            return node;
    // Becomes a JSON null, which describe, has_state and text_of accept because they test for an
    // object first.
    return nullptr;
}

json window_titled(json const& tree, std::string_view title)
{
    for (auto const& node : tree["windows"])
        if (node["depth"] == 0 && node["role"] == "frame" && node["name"] == title)
            return node;
    return nullptr;
}

json child_of_window(json const& tree, std::string_view title, std::string_view role)
{
    // Holds from a matching frame until the next node of depth 0. With depths 0, 1, 0, 1 and only
    // the second frame matching, the first child is passed over and the second is considered.
    bool inside = false;
    for (auto const& node : tree["windows"]) {
        if (node["depth"] == 0)
            inside = node["role"] == "frame" && node["name"] == title;
        else if (inside && node["depth"] == 1 && node["role"] == role)
            return node;
    }
    return nullptr;
}

bool has_state(json const& node, std::string_view state)
{
    if (!node.is_object())
        return false;
    for (auto const& s : node["states"])
        if (s == state)
            return true;
    return false;
}

std::string text_with_id(json const& tree, std::string_view id)
{
    auto const& nodes = tree["windows"];
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i]["attributes"].value("id", "") != id)
            continue;
        auto const depth = nodes[i]["depth"].get<int>();
        std::string text = text_of(nodes[i]);
        // Descendants directly follow their node with a greater depth. For a node at depth 2
        // followed by depths 3, 4, 2, only the 3 and the 4 are tried, and the first non-empty text
        // ends the search.
        for (std::size_t j = i + 1; text.empty() && j < nodes.size() && nodes[j]["depth"].get<int>() > depth; ++j)
            text = text_of(nodes[j]);
        return text;
    }
    return {};
}

bool press(std::string const& probe, pid_t program, std::string const& role, std::string const& name)
{
    return testing::run(testing::shell_quoted(probe) + " --press " + std::to_string(program) + " " + testing::shell_quoted(role) + " "
        + testing::shell_quoted(name))
        .ok();
}

bool Heard::start(std::string const& probe, pid_t program)
{
    m_reader = std::thread([this, probe, program] {
        testing::Child listener({ probe, "--events", std::to_string(program), "600" }, {}, testing::Child::Output::pipe);
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                if (m_stopping)
                    return;
            }
            // The lock is free during this read, so mark() and since() need not wait for it. The
            // time limit lets the loop get back to checking m_stopping.
            auto line = listener.read_line(100ms);
            if (!line) {
                if (listener.wait(0ms))
                    return;
                continue;
            }
            auto event = json::parse(*line, nullptr, false);
            if (!event.is_object())
                continue;
            std::lock_guard lock(m_mutex);
            // The ready message is not stored, so it never counts towards a mark.
            if (event.contains("ready"))
                m_ready = true;
            else
                m_events.push_back(std::move(event));
        }
    });
    return testing::eventually([&] {
        std::lock_guard lock(m_mutex);
        return m_ready;
    });
}

void Heard::stop()
{
    if (!m_reader.joinable())
        return;
    {
        // Released before the join: the reader takes the same mutex, and joining while holding it
        // would deadlock.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_reader.join();
}

std::size_t Heard::mark()
{
    std::lock_guard lock(m_mutex);
    return m_events.size();
}

std::vector<json> Heard::since(std::size_t mark)
{
    std::lock_guard lock(m_mutex);
    // A mark beyond the end gives an empty list: mark 5 with 3 events is cut to 3. The result is a
    // copy, usable without the lock.
    return { m_events.begin() + std::ptrdiff_t(std::min(mark, m_events.size())), m_events.end() };
}

std::vector<std::string> Heard::announced(std::size_t mark)
{
    std::vector<std::string> texts;
    for (auto const& event : since(mark))
        if (event["event"] == "shown")
            texts.push_back(event["name"]);
    return texts;
}

std::string Heard::last_focus(std::size_t mark)
{
    std::string last = "nothing";
    for (auto const& event : since(mark))
        if (event["event"] == "focus")
            last = describe(event);
    return last;
}

} // namespace zorv::atspi_testing
