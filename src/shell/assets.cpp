/*
 * Finds a page file in the embedded table by its exact path and returns it decompressed with its
 * MIME type. The lookup passes the entry's bytes to the decoder, and a failure in either step
 * comes back as a Result error.
 */
#include "shell/assets.h"

#include "shell/config_texts.h"
#include "zorv/embedded.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace zorv::shell {

Result<std::string> brotli_decode(std::span<unsigned char const> compressed)
{
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder)
        return texts::asset_broken;

    std::string out;
    std::size_t available_in = compressed.size();
    uint8_t const* next_in = compressed.data();
    // The whole input is offered from the first round, so a decoder asking for more input means a
    // truncated stream and ends in the failure below. Output arrives in pieces of at most 16384
    // bytes, so 40000 decoded bytes need at least three rounds.
    for (;;) {
        uint8_t buffer[16384];
        std::size_t available_out = sizeof buffer;
        uint8_t* next_out = buffer;
        auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out,
            &next_out, nullptr);
        // Appended before the result is examined, because the final, successful round can carry
        // output too.
        out.append(reinterpret_cast<char const*>(buffer), sizeof buffer - available_out);
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT)
            continue;
        // Success only when the stream ended exactly at the end of the input.
        if (result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0)
            return out;
        return texts::asset_broken;
    }
}

Result<AssetBody> read_asset(std::string_view path)
{
    auto assets = embedded::assets();
    auto it = std::find_if(assets.begin(), assets.end(), [&](embedded::Asset const& asset) { return asset.path == path; });
    if (it == assets.end())
        return texts::asset_missing;
    auto bytes = TRY(brotli_decode(it->brotli));
    return AssetBody { std::move(bytes), it->mime_type };
}

} // namespace zorv::shell
