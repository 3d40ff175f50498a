#include "request_log.h"

#include <chrono>

namespace zorv::devserver {

namespace {

template<typename T>
void put(Json& out, char const* name, std::optional<T> const& value)
{
    out[name] = value ? Json(*value) : Json(nullptr);
}

} // namespace

void RequestLog::count(std::string const& endpoint)
{
    std::lock_guard lock(m_mutex);
    ++m_counters[endpoint];
}

void RequestLog::add(LogEntry entry)
{
    auto const now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    std::lock_guard lock(m_mutex);
    m_entries.push_back({ m_next_seq++, now.count(), std::move(entry) });
}

Json RequestLog::counters()
{
    std::lock_guard lock(m_mutex);
    auto out = Json::object();
    for (auto const name : endpoint_names) {
        auto const found = m_counters.find(std::string(name));
        out[std::string(name)] = found == m_counters.end() ? 0 : found->second;
    }
    return out;
}

Json RequestLog::entries()
{
    std::lock_guard lock(m_mutex);
    auto out = Json::array();
    for (auto const& [seq, time_ms, entry] : m_entries) {
        Json item {
            { "seq", seq },
            { "time_ms", time_ms },
            { "endpoint", entry.endpoint },
            { "method", entry.method },
            { "path", entry.path },
            { "status", entry.status },
            { "faulted", entry.faulted },
        };
        put(item, "bearer", entry.bearer);
        put(item, "bearer_state", entry.bearer_state);
        put(item, "refresh_token", entry.refresh_token);
        put(item, "cookie", entry.cookie);
        put(item, "location", entry.location);
        put(item, "user_id", entry.user_id);
        out.push_back(std::move(item));
    }
    return out;
}

void RequestLog::clear()
{
    std::lock_guard lock(m_mutex);
    m_counters.clear();
    m_entries.clear();
}

} // namespace zorv::devserver
