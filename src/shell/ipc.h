// The IPC bridge's native side: one page call of a named command, and its single reply.
//
// A page calls invoke(name, args); the shell decodes the call, checks the permission layer and
// hands an Invocation to the program's invoke handler. The handler answers through the Reply
// exactly once, from any thread. A Reply dropped unanswered rejects with its fallback text, so a
// lost worker still answers the page.
#pragma once

#include "base/result.h"
#include "shell/window.h"

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace zorv::shell {

class App;

class Reply {
public:
    // Delivers the encoded envelope to the page; may be called from any thread.
    using Sender = std::function<void(std::string envelope)>;

    explicit Reply(Sender sender);
    ~Reply();
    Reply(Reply&&) noexcept;
    Reply& operator=(Reply&&) noexcept;
    Reply(Reply const&) = delete;
    Reply& operator=(Reply const&) = delete;

    // The page's promise resolves with the value of this JSON text, which must be valid JSON; it is
    // passed on byte for byte, so a record keeps its key order.
    void resolve(std::string_view json_text);
    // The page's promise rejects with the text as a string.
    void reject(Error error);
    // Answers with a Result: null on success, the text on failure.
    void answer(Result<void> const& result);
    // The text to reject with if this Reply is destroyed unanswered.
    void set_fallback(Error error) { m_fallback = error; }

    bool answered() const { return !m_sender; }

private:
    void send(std::string envelope);

    Sender m_sender;
    Error m_fallback;
};

// Encodes the page-visible outcome. The injected invoke() resolves with "value" or rejects with
// "error", a string.
std::string encode_resolve(std::string_view json_text);
std::string encode_reject(Error error);

struct Invocation {
    std::string command;
    nlohmann::json args; // always an object
    Window window;       // the calling window
    Reply reply;
};

// Returns false when the command name is not the handler's; the shell then rejects the call.
using InvokeHandler = std::function<bool(App const&, Invocation&)>;

} // namespace zorv::shell
