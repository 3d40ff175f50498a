/*
 * Builds the texts of a browser sign-in: the challenge derived from the secret verifier, the
 * loopback addresses, and the authorize URL, which is given the challenge and not the verifier.
 */
#include "auth/pkce.h"

#include <array>

#include "auth/auth.h"
#include "base/base64url.h"
#include "base/sha256.h"
#include "base/url/form_urlencoded.h"

namespace zorv::auth {

std::string code_challenge(Secret const& verifier)
{
    auto digest = sha256(verifier.view());
    auto challenge = base64url_encode(digest);
    // The digest sits in a plain array that nothing else clears; the challenge may stay a plain
    // string, as it travels in the authorize URL.
    wipe(digest.data(), digest.size());
    return challenge;
}

std::string redirect_uri(unsigned port)
{
    return "http://127.0.0.1:" + std::to_string(port) + "/callback";
}

std::string start_uri(unsigned port, std::string_view target)
{
    return "http://127.0.0.1:" + std::to_string(port) + std::string(target);
}

std::string authorize_url(std::string_view origin, std::string_view redirect_uri, std::string_view challenge,
    std::string_view state)
{
    std::array<url::FormPair, 5> const pairs { {
        { "client_id", std::string(CLIENT_ID) },
        { "redirect_uri", std::string(redirect_uri) },
        { "code_challenge_method", "S256" },
        { "code_challenge", std::string(challenge) },
        { "state", std::string(state) },
    } };
    // The origin is used as given: one ending in a slash would give the path two.
    std::string url(origin);
    url.append("/desktop/authorize?");
    url.append(url::serialize_form_urlencoded(pairs));
    return url;
}

} // namespace zorv::auth
