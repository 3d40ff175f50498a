// Domain to ASCII (WHATWG URL Standard) over UTS #46 as the standard configures it: non-transitional,
// CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off, CheckJoiners and CheckBidi on.
#pragma once

#include "base/result.h"

#include <string>
#include <string_view>

namespace zorv::url {

// Input is valid UTF-8 (a scalar value string). The result is lower-case ASCII, non-empty and free
// of forbidden domain code points.
Result<std::string> domain_to_ascii(std::string_view domain);

// https://url.spec.whatwg.org/#forbidden-host-code-point
bool is_forbidden_host_code_point(char32_t);
// https://url.spec.whatwg.org/#forbidden-domain-code-point
bool is_forbidden_domain_code_point(char32_t);

} // namespace zorv::url
