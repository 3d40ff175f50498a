#include "base/http_client.h"

#include "base/ascii.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstring>
#include <curl/curl.h>
#include <memory>

namespace zorv::http {

namespace {

using Steady = std::chrono::steady_clock;

bool curl_ready()
{
    // curl_global_init is not thread-safe in every libcurl build; a function-local static runs
    // it exactly once.
    static bool const ready = [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            return false;
        auto const* info = curl_version_info(CURLVERSION_NOW);
        return info && (info->features & CURL_VERSION_SSL) != 0;
    }();
    return ready;
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// Header lines may carry a bearer token: wipe libcurl's copies before they are freed.
struct HeaderListDeleter {
    void operator()(curl_slist* list) const
    {
        for (auto* node = list; node; node = node->next)
            wipe(node->data, std::strlen(node->data));
        curl_slist_free_all(list);
    }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

bool append_header(HeaderList& list, char const* line)
{
    auto* head = curl_slist_append(list.get(), line);
    if (!head)
        return false;
    (void)list.release();
    list.reset(head);
    return true;
}

// One easy handle inside its own multi handle, which lets the request loop wait with a timeout of
// its choosing.
class Transfer {
public:
    explicit Transfer(CURL* easy)
        : m_easy(easy)
        , m_multi(curl_multi_init())
    {
        m_added = m_multi && curl_multi_add_handle(m_multi, m_easy) == CURLM_OK;
    }
    ~Transfer()
    {
        if (m_added)
            curl_multi_remove_handle(m_multi, m_easy);
        if (m_multi)
            curl_multi_cleanup(m_multi);
    }
    Transfer(Transfer const&) = delete;
    Transfer& operator=(Transfer const&) = delete;

    bool ready() const { return m_added; }
    CURLM* multi() const { return m_multi; }

private:
    CURL* m_easy;
    CURLM* m_multi;
    bool m_added { false };
};

// What a request has learnt so far. The callbacks write it inside curl_multi_perform and the
// request loop reads it between calls, all on the requesting thread.
struct Exchange {
    std::uint64_t max_body_bytes { 0 };
    Response response;
    // When set, the body goes here instead of into response.body.
    std::vector<std::uint8_t>* bytes { nullptr };
    // A 204 answer ends the transfer at its head.
    bool skip_no_content { false };
    int head_status { 0 };
    std::optional<std::uint64_t> announced_length;
    bool head_done { false };
    bool body_skipped { false };
    std::optional<Error> refusal;
    // The end of the head, then the arrival of each piece of the body.
    Steady::time_point last_read;

    std::uint64_t held() const { return bytes ? bytes->size() : response.body.size(); }
};

// Without a Content-Length a byte body is given its whole limit at once, up to this size: the
// block is only address space until bytes arrive, and growing it step by step would copy and
// briefly hold up to one and a half times the body.
constexpr std::uint64_t reserve_ceiling = std::uint64_t(1) << 30;

// "HTTP/1.1 200 OK" or "HTTP/2 200": the three digits after the first space; 0 when malformed.
int parse_status_line(std::string_view line)
{
    auto const space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 4)
        return 0;
    int status = 0;
    for (char c : line.substr(space + 1, 3)) {
        if (c < '0' || c > '9')
            return 0;
        status = status * 10 + (c - '0');
    }
    return status;
}

// A decimal length, saturated at the largest value; nullopt when it is not one. libcurl rejects
// a malformed Content-Length itself.
std::optional<std::uint64_t> parse_length(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto const digit = static_cast<std::uint64_t>(c - '0');
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
    }
    return value;
}

// libcurl hands over the head line by line, the status lines of interim 1xx heads included, and
// the blank line that ends each head.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* context)
{
    auto& exchange = *static_cast<Exchange*>(context);
    auto const length = size * count;
    if (exchange.head_done)
        return length; // trailers of a chunked body
    std::string_view const line(data, length);

    if (line.starts_with("HTTP/")) {
        exchange.head_status = parse_status_line(line);
        exchange.announced_length.reset();
        return length;
    }
    if (!trim(line).empty()) {
        auto const colon = line.find(':');
        if (colon != std::string_view::npos && equals_ignoring_ascii_case(line.substr(0, colon), "content-length")) {
            auto const value = parse_length(trim(line.substr(colon + 1)));
            if (value)
                exchange.announced_length = std::max(exchange.announced_length.value_or(0), *value);
        }
        return length;
    }
    if (exchange.head_status < 200)
        return length; // an interim head; the final one follows

    exchange.head_done = true;
    exchange.last_read = Steady::now();
    exchange.response.status = exchange.head_status;
    if (exchange.head_status > 299 || (exchange.skip_no_content && exchange.head_status == 204)) {
        // The body of such an answer is not read: end the transfer here.
        exchange.body_skipped = true;
        return 0;
    }
    if (exchange.announced_length) {
        if (*exchange.announced_length > exchange.max_body_bytes) {
            exchange.refusal = announced_too_large;
            return 0;
        }
        if (exchange.bytes)
            exchange.bytes->reserve(static_cast<std::size_t>(*exchange.announced_length));
        else
            exchange.response.body.reserve(static_cast<std::size_t>(*exchange.announced_length));
    } else if (exchange.bytes && exchange.max_body_bytes <= reserve_ceiling) {
        exchange.bytes->reserve(static_cast<std::size_t>(exchange.max_body_bytes));
    }
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* context)
{
    auto& exchange = *static_cast<Exchange*>(context);
    auto const length = size * count;
    exchange.last_read = Steady::now();
    if (length > exchange.max_body_bytes - exchange.held()) {
        exchange.refusal = too_large;
        return 0;
    }
    if (exchange.bytes)
        exchange.bytes->insert(exchange.bytes->end(), data, data + length);
    else
        exchange.response.body.append(std::string_view(data, length));
    return length;
}

// Returns the result code once the transfer has ended.
std::optional<CURLcode> finished(CURLM* multi)
{
    int queued = 0;
    while (auto const* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE)
            return message->data.result;
    }
    return std::nullopt;
}

Result<Response> outcome(Exchange& exchange, CURLcode code)
{
    if (exchange.refusal)
        return *exchange.refusal;
    if (exchange.body_skipped)
        return std::move(exchange.response);
    if (!exchange.head_done)
        return unreachable;
    if (code != CURLE_OK)
        return interrupted;
    return std::move(exchange.response);
}

struct Limits {
    std::chrono::milliseconds head;
    std::chrono::milliseconds read;
    std::chrono::milliseconds connect; // zero: none
    std::chrono::milliseconds total;   // zero: none
};

// Runs the transfer, enforcing the head limit until the head is complete, the read limit on each
// wait for body bytes after it, and the total limit throughout. The loop computes every wait
// itself, so a limit ends the request when it is reached rather than at libcurl's next progress
// tick.
Result<Response> run(CURL* easy, Exchange& exchange, Limits limits)
{
    Transfer transfer(easy);
    if (!transfer.ready())
        return unreachable;
    auto const start = Steady::now();
    auto const head_deadline = start + limits.head;
    auto const total_deadline = limits.total.count() > 0 ? start + limits.total : Steady::time_point::max();
    for (;;) {
        int running = 0;
        if (curl_multi_perform(transfer.multi(), &running) != CURLM_OK)
            return exchange.head_done ? interrupted : unreachable;
        if (auto const code = finished(transfer.multi()))
            return outcome(exchange, *code);

        auto const deadline = std::min(exchange.head_done ? exchange.last_read + limits.read : head_deadline, total_deadline);
        auto const now = Steady::now();
        if (now >= deadline)
            return exchange.head_done ? interrupted : unreachable;
        auto const wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        if (curl_multi_poll(transfer.multi(), nullptr, 0, static_cast<int>(std::min<decltype(wait)>(wait, INT_MAX)), nullptr) != CURLM_OK)
            return exchange.head_done ? interrupted : unreachable;
    }
}

// The options every request has, whatever the environment says.
bool configure(CURL* easy, std::string const& url, std::string const& extra_ca_pem, Limits limits, Exchange& exchange)
{
    bool ok = true;
    auto set = [&](CURLoption option, auto value) {
        ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK;
    };
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    // An explicitly empty proxy also overrides http_proxy, https_proxy, all_proxy and no_proxy.
    set(CURLOPT_PROXY, "");
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // Requests run on many threads; keep libcurl away from signals.
    set(CURLOPT_NOSIGNAL, 1L);
    if (limits.connect.count() > 0)
        set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&exchange));
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&exchange));
    if (!extra_ca_pem.empty()) {
        // libcurl copies the blob. With a CA blob its OpenSSL backend trusts that CA and the
        // system's certificate directory.
        curl_blob blob { const_cast<char*>(extra_ca_pem.data()), extra_ca_pem.size(), CURL_BLOB_COPY };
        set(CURLOPT_CAINFO_BLOB, &blob);
    }
    return ok;
}

} // namespace

Result<Client> Client::create(Settings const& settings)
{
    assert(settings.head_limit.count() > 0 && settings.read_limit.count() > 0);
    if (!curl_ready())
        return unavailable;
    Easy probe(curl_easy_init());
    if (!probe)
        return unavailable;
    return Client(settings);
}

Client::Client(Settings const& settings)
    : m_head_limit(settings.head_limit)
    , m_read_limit(settings.read_limit)
    , m_connect_limit(settings.connect_limit)
    , m_total_limit(settings.total_limit)
    , m_extra_ca_pem(settings.extra_ca_pem)
{
}

Result<Response> Client::post_json(std::string_view url, std::string_view json, std::size_t max_body_bytes,
    std::optional<std::string_view> bearer) const
{
    // A bearer token is a single header value (RFC 6750 b64token); a line break would forge headers.
    assert(!bearer || bearer->find_first_of("\r\n") == std::string_view::npos);

    // Declared first so that the handle, which points at it, goes first.
    HeaderList headers;
    Easy easy(curl_easy_init());
    if (!easy)
        return unreachable;
    Exchange exchange;
    exchange.max_body_bytes = max_body_bytes;
    std::string const url_text(url);
    Limits const limits { m_head_limit, m_read_limit, m_connect_limit, m_total_limit };
    bool ok = configure(easy.get(), url_text, m_extra_ca_pem, limits, exchange);
    ok = ok && append_header(headers, "Content-Type: application/json");
    // Without this libcurl may hold a larger body back for up to a second, waiting for 100 Continue.
    ok = ok && append_header(headers, "Expect:");
    if (bearer) {
        Secret line(std::string_view("Authorization: Bearer "));
        line.append(*bearer);
        ok = ok && append_header(headers, line.data());
    }
    ok = ok && curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy.get(), CURLOPT_POST, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json.size())) == CURLE_OK;
    // Not copied: libcurl reads the caller's text while the request runs.
    ok = ok && curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, json.empty() ? "" : json.data()) == CURLE_OK;
    if (!ok)
        return unreachable;
    return run(easy.get(), exchange, limits);
}

Result<Response> Client::get(std::string_view url, std::size_t max_body_bytes) const
{
    Easy easy(curl_easy_init());
    if (!easy)
        return unreachable;
    Exchange exchange;
    exchange.max_body_bytes = max_body_bytes;
    std::string const url_text(url);
    Limits const limits { m_head_limit, m_read_limit, m_connect_limit, m_total_limit };
    bool ok = configure(easy.get(), url_text, m_extra_ca_pem, limits, exchange);
    ok = ok && curl_easy_setopt(easy.get(), CURLOPT_HTTPGET, 1L) == CURLE_OK;
    if (!ok)
        return unreachable;
    return run(easy.get(), exchange, limits);
}

Result<Download> Client::download(std::string_view url, std::uint64_t max_body_bytes) const
{
    Easy easy(curl_easy_init());
    if (!easy)
        return unreachable;
    Download download;
    Exchange exchange;
    exchange.max_body_bytes = max_body_bytes;
    exchange.bytes = &download.body;
    exchange.skip_no_content = true;
    std::string const url_text(url);
    Limits const limits { m_head_limit, m_read_limit, m_connect_limit, m_total_limit };
    bool ok = configure(easy.get(), url_text, m_extra_ca_pem, limits, exchange);
    ok = ok && curl_easy_setopt(easy.get(), CURLOPT_HTTPGET, 1L) == CURLE_OK;
    if (!ok)
        return unreachable;
    auto const answer = run(easy.get(), exchange, limits);
    if (!answer.ok())
        return answer.error();
    download.status = answer->status;
    if (download.status < 200 || download.status > 299)
        download.body.clear();
    return download;
}

} // namespace zorv::http
