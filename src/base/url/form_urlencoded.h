// application/x-www-form-urlencoded (WHATWG URL Standard), as query strings and form bodies use it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorv::url {

using FormPair = std::pair<std::string, std::string>;

// Splits on "&", then on the first "="; "+" reads as a space and percent-escapes are decoded.
// Empty sequences are skipped; the names and values are valid UTF-8 (U+FFFD for invalid bytes).
std::vector<FormPair> parse_form_urlencoded(std::string_view input);

// "name=value" pairs joined by "&"; everything but ASCII alphanumerics and "*-._" is
// percent-encoded, a space as "+". Invalid UTF-8 in the input is written as U+FFFD.
std::string serialize_form_urlencoded(std::span<FormPair const> pairs);

} // namespace zorv::url
