// What a screen reader sees of a program and is told by it, through atspi_probe, a client of the
// accessibility bus in a process of its own (tests/integration/main/atspi_probe.cpp): the tree,
// the focus, window activation and announcements, and a click on an object by its role and name.
//
// Header-only; every call may be made from any test thread. `probe` is atspi_probe's path.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zorv::atspi_testing {

using nlohmann::json;
using namespace std::chrono_literals;

inline std::string output_of(std::string const& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    pclose(pipe);
    return output;
}

inline bool eventually(std::function<bool()> const& done, std::chrono::milliseconds timeout = 10s)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
}

inline std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

// "role «name»", as a screen reader would speak an object.
inline std::string describe(json const& node) { return node["role"].get<std::string>() + " «" + node["name"].get<std::string>() + "»"; }

// One look at the program's tree: {"windows": [...], "focused": [...]}.
inline json tree_of(std::string const& probe, pid_t program)
{
    auto parsed = json::parse(output_of(probe + " " + std::to_string(program) + " 2>/dev/null"), nullptr, false);
    return parsed.is_object() ? parsed : json { { "windows", json::array() }, { "focused", json::array() } };
}

// The innermost focused object, described ("nothing" when none is).
inline std::string focused_in(json const& tree)
{
    auto const& focused = tree["focused"];
    return focused.empty() ? std::string("nothing") : describe(focused.back());
}

inline json node_with_id(json const& tree, std::string_view id)
{
    for (auto const& node : tree["windows"])
        if (node["attributes"].value("id", "") == id)
            return node;
    return nullptr;
}

// The program's window (a frame at the top of the tree) with this title.
inline json window_titled(json const& tree, std::string_view title)
{
    for (auto const& node : tree["windows"])
        if (node["depth"] == 0 && node["role"] == "frame" && node["name"] == title)
            return node;
    return nullptr;
}

inline bool has_state(json const& node, std::string_view state)
{
    if (!node.is_object())
        return false;
    for (auto const& s : node["states"])
        if (s == state)
            return true;
    return false;
}

// A text object's text, without the line breaks its block children end in.
inline std::string text_of(json const& node)
{
    std::string text = node.is_object() ? node.value("text", "") : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// The text shown by the object with this id: its own, or else its descendants' in order (a live
// region's text sits in the block child it was given), without trailing line breaks.
inline std::string text_with_id(json const& tree, std::string_view id)
{
    auto const& nodes = tree["windows"];
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i]["attributes"].value("id", "") != id)
            continue;
        auto const depth = nodes[i]["depth"].get<int>();
        std::string text = text_of(nodes[i]);
        for (std::size_t j = i + 1; text.empty() && j < nodes.size() && nodes[j]["depth"].get<int>() > depth; ++j)
            text = text_of(nodes[j]);
        return text;
    }
    return {};
}

// Clicks the first object of this role and name (its first action); false when there is none.
inline bool press(std::string const& probe, pid_t program, std::string const& role, std::string const& name)
{
    return std::system((probe + " --press " + std::to_string(program) + " '" + role + "' '" + name + "'").c_str()) == 0;
}

// What a screen reader is told by the program (atspi_probe --events), collected on a thread as it
// arrives: {"event": "focus"|"shown"|"activate", "role", "name", "states"}.
class Heard {
public:
    Heard() = default;
    Heard(Heard const&) = delete;
    Heard& operator=(Heard const&) = delete;
    ~Heard() { stop(); }

    // Starts listening; false when the listener did not come up.
    bool start(std::string const& probe, pid_t program)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        m_listener = fork();
        if (m_listener == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            auto const pid = std::to_string(program);
            execl(probe.c_str(), probe.c_str(), "--events", pid.c_str(), "600", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        m_pipe = fdopen(fds[0], "r");
        m_reader = std::thread([this] {
            char line[8192];
            while (m_pipe && fgets(line, sizeof line, m_pipe)) {
                auto event = json::parse(line, nullptr, false);
                if (!event.is_object())
                    continue;
                std::lock_guard lock(m_mutex);
                if (event.contains("ready"))
                    m_ready = true;
                else
                    m_events.push_back(std::move(event));
            }
        });
        return eventually([&] {
            std::lock_guard lock(m_mutex);
            return m_ready;
        });
    }
    void stop()
    {
        if (m_listener <= 0)
            return;
        kill(m_listener, SIGTERM);
        wait_exit(m_listener, 5s);
        m_listener = -1;
        m_reader.join();
        fclose(m_pipe);
        m_pipe = nullptr;
    }

    std::size_t mark()
    {
        std::lock_guard lock(m_mutex);
        return m_events.size();
    }
    std::vector<json> since(std::size_t mark)
    {
        std::lock_guard lock(m_mutex);
        return { m_events.begin() + std::ptrdiff_t(std::min(mark, m_events.size())), m_events.end() };
    }
    std::vector<json> all() { return since(0); }

    // The texts announced since `mark`.
    std::vector<std::string> announced(std::size_t mark)
    {
        std::vector<std::string> texts;
        for (auto const& event : since(mark))
            if (event["event"] == "shown")
                texts.push_back(event["name"]);
        return texts;
    }
    // The last object that took the focus since `mark`, described; "nothing" if none did.
    std::string last_focus(std::size_t mark)
    {
        std::string last = "nothing";
        for (auto const& event : since(mark))
            if (event["event"] == "focus")
                last = describe(event);
        return last;
    }

private:
    pid_t m_listener { -1 };
    FILE* m_pipe { nullptr };
    std::thread m_reader;
    std::mutex m_mutex;
    bool m_ready { false };
    std::vector<json> m_events;
};

} // namespace zorv::atspi_testing
