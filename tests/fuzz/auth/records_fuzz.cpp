// libFuzzer over the strict record readers: the auth server's answers and the stored sign-in.
#include "auth/records.h"
#include "auth/stored.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const json(reinterpret_cast<char const*>(data), size);
    (void)zorv::auth::read_tokens(json);
    (void)zorv::auth::read_web_session(json);
    (void)zorv::auth::read_any(json);
    // A record that reads writes again, and what is written reads back the same.
    if (auto const stored = zorv::auth::read_stored(json)) {
        auto const written = zorv::auth::write_stored(*stored);
        if (!written)
            std::abort();
        auto const again = zorv::auth::read_stored(written->view());
        if (!again || again->origin != stored->origin || again->user_id != stored->user_id
            || again->refresh_token != stored->refresh_token || again->expires != stored->expires)
            std::abort();
    }
    return 0;
}
