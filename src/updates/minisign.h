// Minisign public keys and signatures (https://jedisct1.github.io/minisign/), checked with libsodium.
//
// Public-key file: "untrusted comment: ..." line, then base64 of "Ed" || 8-byte key id ||
// 32-byte Ed25519 key. Signature file: "untrusted comment: ..." line; base64 of the algorithm
// ("Ed": Ed25519 of the bytes; "ED": Ed25519 of their BLAKE2b-512 hash) || key id || 64-byte
// signature; "trusted comment: ..." line; base64 of the global signature, Ed25519 over the
// signature bytes followed by the trusted comment. Base64 is the original alphabet with padding.
// Lines end in "\n" (a "\r" before it is dropped). As `minisign -V` does, the untrusted-comment
// line may hold at most 1023 bytes and the trusted-comment line at most 8191, prefix and line end
// included (so a trusted comment of at most 8173 bytes), and neither a NUL; nor may a trusted
// comment hold a "\r".
//
// Plain values and pure functions; safe on any thread.
#pragma once

#include "base/result.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zorv::updates::minisign {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id {};
    std::array<std::uint8_t, 32> key {};
};

struct Signature {
    bool prehashed { false };
    std::array<std::uint8_t, 8> key_id {};
    std::array<std::uint8_t, 64> signature {};
    std::string trusted_comment; // without its "trusted comment: " prefix
    std::array<std::uint8_t, 64> global_signature {};
};

// The text of a public-key file. Fails with the configuration text.
Result<PublicKey> parse_public_key_file(std::string_view text);

// The configuration's form: base64 of the public-key file, white space around it ignored. Fails
// with the configuration text.
Result<PublicKey> parse_public_key(std::string_view base64_of_file);

// The text of a signature file, or base64 of it (the form update manifests commonly carry). Fails
// with the verification text.
Result<Signature> parse_signature(std::string_view text);

// Checks the key id, the global signature over the trusted comment, and the signature over the
// bytes. Fails with the verification text.
Result<void> verify(std::span<std::uint8_t const> bytes, Signature const& signature, PublicKey const& key);

} // namespace zorv::updates::minisign
