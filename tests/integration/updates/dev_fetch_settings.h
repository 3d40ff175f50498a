// Fetch settings for the update tests' HTTPS servers, which present the dev authority's certificate.
#pragma once

#include "http_testing/dev_tls.h"
#include "updates/fetch.h"

#include <chrono>

namespace zorv::updates::testing {

// The dev authority trusted besides the system store, a connect limit of ten seconds and `total` for
// the whole fetch.
inline FetchSettings dev_fetch_settings(std::chrono::milliseconds total = std::chrono::seconds(30))
{
    return { .connect_limit = std::chrono::seconds(10), .total_limit = total, .extra_ca_pem = zorv::testing::dev_tls::ca_pem() };
}

} // namespace zorv::updates::testing
