/*
 * Delivers one answer as a JSON envelope. A non-null sender means the answer is still owed: the
 * first one uses it up, later ones do nothing, and a reply destroyed unanswered sends its fallback
 * rejection.
 */
#include "shell/ipc.h"

#include "shell/texts.h"

namespace zorv::shell {

Reply::Reply(Sender sender)
    : m_sender(std::move(sender))
    , m_fallback(texts::no_answer)
{
}

Reply::~Reply()
{
    if (m_sender)
        send(encode_reject(m_fallback));
}

Reply::Reply(Reply&& other) noexcept
    : m_sender(std::exchange(other.m_sender, nullptr))
    , m_fallback(other.m_fallback)
{
}

Reply& Reply::operator=(Reply&& other) noexcept
{
    if (this != &other) {
        // The overwritten reply still owes its own answer.
        if (m_sender)
            send(encode_reject(m_fallback));
        m_sender = std::exchange(other.m_sender, nullptr);
        m_fallback = other.m_fallback;
    }
    return *this;
}

void Reply::send(std::string envelope)
{
    // Emptied before the call, so a sender that reaches back into this reply cannot answer twice.
    auto sender = std::exchange(m_sender, nullptr);
    sender(std::move(envelope));
}

void Reply::resolve(std::string_view json_text)
{
    if (m_sender)
        send(encode_resolve(json_text));
}

void Reply::reject(Error error)
{
    if (m_sender)
        send(encode_reject(error));
}

void Reply::answer(Result<void> const& result)
{
    if (result.ok())
        resolve("null");
    else
        reject(result.error());
}

std::string encode_resolve(std::string_view json_text)
{
    // The text is spliced in unescaped, so it must already be JSON: null gives
    // {"ok":true,"value":null}.
    std::string envelope = R"({"ok":true,"value":)";
    envelope += json_text;
    envelope += '}';
    return envelope;
}

std::string encode_reject(Error error)
{
    nlohmann::ordered_json envelope;
    envelope["ok"] = false;
    envelope["error"] = std::string(error.text());
    // Invalid UTF-8 is replaced; the strict handler would throw, even out of the destructor.
    return envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace zorv::shell
