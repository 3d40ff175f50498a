// The auth server client: JSON requests over HTTPS and the acceptance rules of a token answer.
#include <algorithm>
#include <cassert>

#include "auth/auth.h"
#include "auth/texts.h"
#include "auth/token.h"
#include "base/json_record.h"

namespace zorv::auth {

namespace {

// Answers are small; anything larger is refused, never truncated.
constexpr std::size_t max_answer_bytes = 16384;

std::optional<Tokens> read_record(std::string_view json, Tokens const*) { return read_tokens(json); }
std::optional<WebSession> read_record(std::string_view json, WebSession const*) { return read_web_session(json); }
std::optional<AnyAnswer> read_record(std::string_view json, AnyAnswer const*) { return read_any(json); }

bool user_id_ok(std::string_view id)
{
    if (id.empty() || id.size() > 200)
        return false;
    bool const alphabet = std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
    return alphabet && id != "poc-a" && id != "poc-b";
}

bool within(std::uint64_t value, std::uint64_t low, std::uint64_t high) { return value >= low && value <= high; }

// Answers that say the server cannot serve the request now (RFC 9110 section 15.6, 408 and RFC
// 6585's 429), not that it refuses the tokens.
bool momentary_status(int status) { return status == 408 || status == 429 || (status >= 500 && status <= 599); }

} // namespace

Result<Secret> Auth::post_body(std::string_view path, std::vector<Member> body, std::optional<std::string_view> bearer) const
{
    std::sort(body.begin(), body.end(), [](Member const& a, Member const& b) { return a.name < b.name; });
    json_record::Writer writer;
    for (auto const& member : body)
        (void)writer.text(member.name, member.value);
    auto const json = std::move(writer).finish();
    // Only a text that is not UTF-8 fails, and every text sent has passed token() or is our own.
    assert(json);
    if (!json)
        return texts::server_unreachable;

    std::string url = m_origin;
    url.append(path);
    // One byte over the limit tells an answer that is too long from one that fits exactly.
    auto response = m_http.post_json(url, json->view(), max_answer_bytes + 1, bearer);
    if (!response.ok()) {
        // No TLS on the system means no request can be sent, as when the connection fails.
        if (response.error() == http::unreachable || response.error() == http::unavailable)
            return texts::server_unreachable.as_transient();
        if (response.error() == http::interrupted)
            return texts::bad_answer.as_transient();
        return texts::bad_answer;
    }
    if (response->status < 200 || response->status > 299) {
        if (momentary_status(response->status))
            return texts::session_invalid.as_transient();
        return texts::session_invalid;
    }
    if (response->body.size() > max_answer_bytes)
        return texts::bad_answer;
    return std::move(response->body);
}

template<typename Record>
Result<Record> Auth::post(std::string_view path, std::vector<Member> body, std::optional<std::string_view> bearer) const
{
    // The buffer is a Secret: it is wiped when it goes, on every path.
    auto const answer = TRY(post_body(path, std::move(body), bearer));
    auto record = read_record(answer.view(), static_cast<Record const*>(nullptr));
    if (!record)
        return texts::bad_answer;
    return std::move(*record);
}

template Result<Tokens> Auth::post<Tokens>(std::string_view, std::vector<Member>, std::optional<std::string_view>) const;
template Result<WebSession> Auth::post<WebSession>(std::string_view, std::vector<Member>, std::optional<std::string_view>) const;
template Result<AnyAnswer> Auth::post<AnyAnswer>(std::string_view, std::vector<Member>, std::optional<std::string_view>) const;

Result<void> Auth::validate(Tokens const& tokens)
{
    bool const ok = user_id_ok(tokens.user_id.view()) && token(tokens.access_token.view())
        && token(tokens.refresh_token.view()) && token(tokens.web_session.view()) && within(tokens.expires_in, 1, 300)
        && within(tokens.web_expires_in, 1, 30) && within(tokens.refresh_expires_in, 1, 86400);
    if (!ok)
        return texts::bad_session;
    return {};
}

void Auth::revoke(Tokens const& tokens) const
{
    (void)post<AnyAnswer>("/desktop/revoke", { { "refresh_token", tokens.refresh_token.view() } }, tokens.access_token.view());
}

} // namespace zorv::auth
