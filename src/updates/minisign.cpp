#include "updates/minisign.h"

#include "base/ascii.h"
#include "updates/texts.h"

#include <optional>
#include <sodium.h>
#include <vector>

namespace zorv::updates::minisign {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

bool sodium_ready()
{
    static bool const ready = sodium_init() >= 0;
    return ready;
}

// Exactly `size` bytes from strict base64: the original alphabet, padded, nothing else.
template<std::size_t size>
std::optional<std::array<std::uint8_t, size>> decode_exact(std::string_view text)
{
    std::array<std::uint8_t, size> out {};
    std::size_t length = 0;
    char const* end = nullptr;
    if (text.empty() || text.size() > ((size + 2) / 3) * 4)
        return std::nullopt;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
            sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    if (length != size || end != text.data() + text.size())
        return std::nullopt;
    return out;
}

std::optional<std::string> decode_text(std::string_view text)
{
    std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    char const* end = nullptr;
    if (text.empty()
        || sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
               sodium_base64_VARIANT_ORIGINAL) != 0
        || end != text.data() + text.size())
        return std::nullopt;
    return std::string(reinterpret_cast<char const*>(out.data()), length);
}

struct Line {
    std::string_view text; // without its line end
    std::size_t size { 0 }; // with its line end
};

// Splits into lines at "\n", dropping a "\r" before it. A final line break adds no empty line.
std::vector<Line> lines(std::string_view text)
{
    std::vector<Line> result;
    while (!text.empty()) {
        auto const end = text.find('\n');
        auto line = text.substr(0, end);
        std::size_t const size = end == std::string_view::npos ? line.size() : end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        result.push_back({ line, size });
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return result;
}

// minisign reads a comment line with fgets into a fixed buffer, 1024 bytes for the untrusted
// comment and 8192 for the trusted one, and refuses the file when the line's end does not fit
// along with the terminating NUL: a line, prefix and line end included, holds at most 1023 or
// 8191 bytes ("\r\n" counts two). A NUL in the line ends the C string before the line end, which
// minisign then misses, so it refuses that too. In a trusted comment it reads a "\r" as the end of
// the comment and checks the signature over the text before it: a comment whose signed text is not
// its whole line is refused here.
constexpr std::size_t untrusted_line_max = 1023;
constexpr std::size_t trusted_line_max = 8191;

bool fits(Line const& line, std::size_t max) { return line.size <= max && line.text.find('\0') == std::string_view::npos; }

Result<Signature> parse_signature_lines(std::string_view text)
{
    auto const parts = lines(text);
    if (parts.size() != 4 || !parts[0].text.starts_with(untrusted_prefix) || !parts[2].text.starts_with(trusted_prefix))
        return texts::not_verified;
    if (!fits(parts[0], untrusted_line_max) || !fits(parts[2], trusted_line_max)
        || parts[2].text.find('\r') != std::string_view::npos)
        return texts::not_verified;
    auto const packed = decode_exact<74>(parts[1].text);
    auto const global = decode_exact<64>(parts[3].text);
    if (!packed || !global)
        return texts::not_verified;

    Signature signature;
    if ((*packed)[0] != 'E')
        return texts::not_verified;
    if ((*packed)[1] == 'd')
        signature.prehashed = false;
    else if ((*packed)[1] == 'D')
        signature.prehashed = true;
    else
        return texts::not_verified;
    std::copy(packed->begin() + 2, packed->begin() + 10, signature.key_id.begin());
    std::copy(packed->begin() + 10, packed->end(), signature.signature.begin());
    signature.trusted_comment = std::string(parts[2].text.substr(trusted_prefix.size()));
    signature.global_signature = *global;
    return signature;
}

} // namespace

Result<PublicKey> parse_public_key_file(std::string_view text)
{
    auto const parts = lines(text);
    if (parts.size() != 2 || !parts[0].text.starts_with(untrusted_prefix))
        return texts::bad_configuration;
    auto const packed = decode_exact<42>(parts[1].text);
    if (!packed || (*packed)[0] != 'E' || (*packed)[1] != 'd')
        return texts::bad_configuration;
    PublicKey key;
    std::copy(packed->begin() + 2, packed->begin() + 10, key.key_id.begin());
    std::copy(packed->begin() + 10, packed->end(), key.key.begin());
    return key;
}

Result<PublicKey> parse_public_key(std::string_view base64_of_file)
{
    if (!sodium_ready())
        return texts::bad_configuration;
    auto const file = decode_text(trim(base64_of_file));
    if (!file)
        return texts::bad_configuration;
    return parse_public_key_file(*file);
}

Result<Signature> parse_signature(std::string_view text)
{
    if (!sodium_ready())
        return texts::not_verified;
    if (text.starts_with(untrusted_prefix))
        return parse_signature_lines(text);
    auto const file = decode_text(trim(text));
    if (!file || !std::string_view(*file).starts_with(untrusted_prefix))
        return texts::not_verified;
    return parse_signature_lines(*file);
}

Result<void> verify(std::span<std::uint8_t const> bytes, Signature const& signature, PublicKey const& key)
{
    if (!sodium_ready() || signature.key_id != key.key_id)
        return texts::not_verified;

    std::vector<std::uint8_t> signed_comment(signature.signature.begin(), signature.signature.end());
    signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(), signed_comment.size(),
            key.key.data())
        != 0)
        return texts::not_verified;

    if (signature.prehashed) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest {};
        if (crypto_generichash(digest.data(), digest.size(), bytes.data(), bytes.size(), nullptr, 0) != 0)
            return texts::not_verified;
        if (crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data()) != 0)
            return texts::not_verified;
        return {};
    }
    if (crypto_sign_verify_detached(signature.signature.data(), bytes.data(), bytes.size(), key.key.data()) != 0)
        return texts::not_verified;
    return {};
}

} // namespace zorv::updates::minisign
