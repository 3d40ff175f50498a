#include "auth/auth.h"

#include "auth/now.h"
#include "auth/texts.h"

namespace zorv::auth {

Result<std::shared_ptr<Auth>> Auth::create(std::filesystem::path marker, Clock& clock,
    http::Settings const& http_settings)
{
    auto http = TRY(http::Client::create(http_settings));
    return std::shared_ptr<Auth>(new Auth(std::move(marker), clock, std::move(http)));
}

Auth::Auth(std::filesystem::path marker, Clock& clock, http::Client http)
    : m_state { .status = Status::out(texts::sign_in_prompt), .tokens = std::nullopt, .access_deadline = 0 }
    , m_marker(std::move(marker))
    , m_clock(clock)
    , m_http(std::move(http))
{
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
    return m_generation.fetch_add(1, std::memory_order_acq_rel) + 1;
}

bool Auth::updating() const
{
    return m_updating.load(std::memory_order_acquire);
}

std::uint64_t Auth::now() const
{
    return auth::now(m_clock);
}

} // namespace zorv::auth
