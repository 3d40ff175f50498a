/*
 * Tests a text's length before its characters, by plain range comparisons that no locale can
 * change.
 */
#include "auth/token.h"

#include <algorithm>

namespace zorv::auth {

bool token(std::string_view text)
{
    auto const base64url = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    };
    return text.size() == 43 && std::all_of(text.begin(), text.end(), base64url);
}

} // namespace zorv::auth
