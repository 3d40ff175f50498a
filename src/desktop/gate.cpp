/*
 * Suppresses repeated keys using a queue in order of admission, which admit() clears of expired
 * entries before it looks for the key.
 */
#include "desktop/gate.h"

#include <algorithm>

namespace zorv::desktop {

Gate::Gate(Clock& clock)
    : m_clock(clock)
{
}

bool Gate::admit(std::string_view key)
{
    auto now = m_clock.monotonic();
    std::erase_if(m_entries, [&](Entry const& entry) {
        auto age = now - entry.admitted;
        if (age < Clock::Duration::zero())
            age = Clock::Duration::zero();
        // An entry admitted at 100 s still blocks at 159 s and is gone at 160 s.
        return age >= window;
    });
    if (std::any_of(m_entries.begin(), m_entries.end(), [&](Entry const& entry) { return entry.key == key; }))
        return false;
    // An evicted key can be admitted again before its 60 seconds are over.
    if (m_entries.size() >= capacity)
        m_entries.pop_front();
    m_entries.push_back({ std::string(key), now });
    return true;
}

void Gate::forget(std::string_view key)
{
    std::erase_if(m_entries, [&](Entry const& entry) { return entry.key == key; });
}

} // namespace zorv::desktop
