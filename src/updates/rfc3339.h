// Validation of RFC 3339 date-time texts (section 5.6), such as "2026-12-30T08:00:00Z".
#pragma once

#include <string_view>

namespace zorv::updates {

// True when the whole text is one RFC 3339 date-time: full-date "T" full-time, with a day that
// exists in its month (leap years included), hours 00-23, minutes 00-59, seconds 00-60 (a leap
// second), an optional fraction, and "Z" or a numeric offset of at most 23:59. "T" and "Z" may
// be lower case, as the RFC's grammar is case-insensitive.
bool valid_rfc3339(std::string_view text);

} // namespace zorv::updates
