// libFuzzer over the loopback listener's request judgements: the callback and the start address.
#include "auth/parse_callback.h"
#include "auth/token.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    static zorv::Secret const state("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQ");
    constexpr std::string_view redirect = "http://127.0.0.1:40000/callback";
    constexpr std::string_view start = "/QPONMLKJIHGFEDCBAzyxwvutsrqponmlkjihgfedcba";
    std::string_view const request(reinterpret_cast<char const*>(data), size);
    auto const code = zorv::auth::parse_callback(request, redirect, state);
    // Whatever is accepted is a well-formed code and came with the exact state and host.
    if (code && (!zorv::auth::token(code->view()) || request.find(state.view()) == std::string_view::npos))
        std::abort();
    // A start request names the exact path and the host, and is never a callback as well.
    if (zorv::auth::parse_start(request, redirect, start)
        && (code || request.find(start) == std::string_view::npos || request.find("127.0.0.1:40000") == std::string_view::npos))
        std::abort();
    return 0;
}
