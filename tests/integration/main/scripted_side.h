// A scripted native side for the control page's tests: each command answers what the test last set
// for it, "null" when nothing was set, and every call is recorded. The shell calls it on the main
// thread while the test sets answers on its own: both sides take the lock.
#pragma once

#include "base/result.h"
#include "gtk_testing/gtk_testing.h"
#include "main/setup.h"
#include "shell/app.h"
#include "shell/builder.h"
#include "shell/ipc.h"

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zorv::testing {

// A JSON text to resolve with, or (no value) an error to reject with.
struct Answer {
    std::optional<std::string> value;
    Error rejection { "scripted" };
};

class ScriptedSide {
public:
    void set(std::string command, Answer answer)
    {
        std::lock_guard lock(m_mutex);
        m_answers[std::move(command)] = std::move(answer);
    }
    // Forgets every answer set: each command answers "null" again.
    void reset()
    {
        std::lock_guard lock(m_mutex);
        m_answers.clear();
    }
    // The calls of `command` so far, with their arguments.
    std::vector<std::pair<std::string, nlohmann::json>> calls_of(std::string const& command)
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::pair<std::string, nlohmann::json>> result;
        for (auto const& call : m_calls)
            if (call.first == command)
                result.push_back(call);
        return result;
    }
    // The invoke handler's part: records the call and answers it.
    void answer(shell::Invocation& call)
    {
        Answer answer { "null" };
        {
            std::lock_guard lock(m_mutex);
            m_calls.emplace_back(call.command, call.args);
            if (auto it = m_answers.find(call.command); it != m_answers.end())
                answer = it->second;
        }
        if (answer.value)
            call.reply.resolve(*answer.value);
        else
            call.reply.reject(answer.rejection);
    }

private:
    std::mutex m_mutex;
    std::map<std::string, Answer> m_answers;                    // guarded by m_mutex
    std::vector<std::pair<std::string, nlohmann::json>> m_calls; // guarded by m_mutex
};

// The suite's one scripted side.
inline ScriptedSide& side()
{
    static ScriptedSide instance;
    return instance;
}

// An invoke handler that hands every command to side().
inline bool scripted_dispatch(shell::App const&, shell::Invocation& call)
{
    side().answer(call);
    return true;
}

// For a suite's main: runs it in the real shell with the control window alone, its commands
// answered by side(), under an application identifier of the suite's own.
[[noreturn]] inline void run_control_page_suite(int argc, char** argv, std::string identifier)
{
    shell::Builder builder;
    builder.invoke_handler(scripted_dispatch).setup([](shell::App const& app) -> Result<void> {
        TRY(app.create_window(app::control_window_options()));
        return {};
    });
    shell::gtk_testing::run_suite_in_shell(argc, argv, std::move(builder),
        [identifier = std::move(identifier)](shell::Config& config) { config.identity.identifier = identifier; });
}

} // namespace zorv::testing
