// libFuzzer over the loopback callback's request judgement.
#include "auth/parse_callback.h"
#include "auth/token.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    static zorv::Secret const state("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQ");
    std::string_view const request(reinterpret_cast<char const*>(data), size);
    auto const code = zorv::auth::parse_callback(request, "http://127.0.0.1:40000/callback", state);
    // Whatever is accepted is a well-formed code and came with the exact state and host.
    if (code && (!zorv::auth::token(code->view()) || request.find(state.view()) == std::string_view::npos))
        std::abort();
    return 0;
}
