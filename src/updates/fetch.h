// fetch: one bounded HTTPS download into memory, for the update manifest and the update package.
//
// A new client per call: no redirects (a 3xx answer is an answer), no proxy, the connect and
// total limits below. The body is counted while it streams in and never more than the limit is
// held. Every failure is one fixed text of texts.h; the underlying error is dropped. Stateless,
// safe on any thread; blocks its thread for up to the total limit.
#pragma once

#include "base/result.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zorv::updates {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint64_t manifest_limit = 65'536;
inline constexpr std::uint64_t package_limit = 268'435'456;

struct FetchSettings {
    std::chrono::milliseconds connect_limit { std::chrono::seconds(10) };
    std::chrono::milliseconds total_limit { std::chrono::seconds(120) };
    // PEM of a certificate authority trusted besides the system's; empty for none (tests, the dev
    // build's own authority).
    std::string_view extra_ca_pem {};
};

// The body (at most `limit` bytes), nullopt for 204 No Content, or one of the fetch texts.
Result<std::optional<Bytes>> fetch(std::string_view url, std::uint64_t limit, FetchSettings const& settings = {});

} // namespace zorv::updates
