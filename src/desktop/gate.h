// The repeat gate: a key admitted once is held back for 60 seconds on the monotonic clock.
//
// Not thread-safe: Desktop guards its Gate with its own lock. The clock is borrowed and must
// outlive the gate.
#pragma once

#include "base/clock.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace zorv::desktop {

class Gate {
public:
    static constexpr auto window = std::chrono::seconds(60);
    static constexpr std::size_t capacity = 64;

    explicit Gate(Clock& clock = Clock::real());

    // Reads the clock once, drops entries 60 s old or older, and admits the key unless an entry for
    // it remains; an admitted key goes to the back, evicting the oldest entry when the gate is full.
    // A suppressed attempt leaves the existing entry's instant as it was. True when admitted.
    bool admit(std::string_view key);

    // Removes every entry with this key.
    void forget(std::string_view key);

    std::size_t size() const { return m_entries.size(); }

private:
    struct Entry {
        std::string key;
        Clock::Instant admitted;
    };

    Clock& m_clock;
    std::deque<Entry> m_entries; // oldest at the front
};

} // namespace zorv::desktop
