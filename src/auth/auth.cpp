/*
 * Builds the shared authentication service and answers the small queries other threads make of it.
 * Status is copied under the state lock, while the generation and the updating flag are lone
 * atomics that need no lock.
 */
#include "auth/auth.h"

#include "auth/now.h"
#include "auth/texts.h"
#include "platform/url_opener.h"

namespace zorv::auth {

Result<std::shared_ptr<Auth>> Auth::create(std::filesystem::path marker, Settings settings)
{
    auto http = TRY(http::Client::create(settings.http));
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<Auth>(new Auth(std::move(marker), std::move(http), std::move(settings)));
}

namespace {

UrlOpener system_opener(std::vector<std::string> drop_env)
{
    return [drop_env = std::move(drop_env)](std::string_view url) { return platform::open_default_url(url, drop_env); };
}

} // namespace

// Members initialise in declaration order, not list order: m_stored must stay declared before
// m_origin, which moves settings.origin away. The default limits give a page load 5 s + 5 s = 10
// s. A clock passed in is held by reference and must outlive the service.
Auth::Auth(std::filesystem::path marker, http::Client http, Settings settings)
    : m_state { .status = Status::out(texts::sign_in_prompt), .tokens = std::nullopt, .access_deadline = {} }
    , m_stored(std::move(marker), settings.credential_store ? std::move(settings.credential_store) : platform::system_credential_store(),
          settings.origin)
    , m_http(std::move(http))
    , m_cabinet_load_limit(settings.http.head_limit + settings.http.read_limit)
    , m_origin(std::move(settings.origin))
    , m_open_url(settings.open_url ? std::move(settings.open_url) : system_opener(std::move(settings.browser_drop_env)))
    , m_clock(settings.clock ? *settings.clock : Clock::real())
    , m_on_status(std::move(settings.on_status))
{
}

void Auth::told(Status const& status) const
{
    if (m_on_status)
        m_on_status(status);
}

Status Auth::status() const
{
    MutexLock lock(m_state_lock);
    return m_state.status;
}

std::uint64_t Auth::generation() const
{
    return m_generation.load(std::memory_order_acquire);
}

std::uint64_t Auth::advance_generation()
{
    // fetch_add returns the value before the addition: from 4 it stores 5 and returns 4 + 1 = 5,
    // so concurrent callers get different generations.
    return m_generation.fetch_add(1, std::memory_order_acq_rel) + 1;
}

bool Auth::updating() const
{
    return m_updating.load(std::memory_order_acquire);
}

std::uint64_t Auth::now() const
{
    // Qualified because the member now hides the free function.
    return auth::now(m_clock);
}

Clock::Instant Auth::monotonic() const { return m_clock.monotonic(); }

} // namespace zorv::auth
