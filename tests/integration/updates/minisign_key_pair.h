// Minisign key pairs and signatures made by the minisign tool, for the update tests.
#pragma once

#include "system_testing/files.h"
#include "system_testing/process.h"
#include "system_testing/temp_dir.h"

#include <filesystem>
#include <sodium.h>
#include <string>
#include <string_view>

namespace zorv::updates::testing {

using namespace zorv::testing;

// Standard base64 (with padding), the form in which the configuration carries a public-key file
// and a manifest may carry a signature file.
inline std::string base64(std::string_view bytes)
{
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size(),
        sodium_base64_VARIANT_ORIGINAL);
    text.pop_back();
    return text;
}

// The size of a public-key file as a deployed key has it.
inline constexpr std::size_t canonical_public_key_size = 113;

// A key pair without a password, made when constructed. minisign writes the key id in the public
// key's comment line without leading zeros, so about one pair in sixteen has a shorter file than
// the canonical 113 bytes (152 base64 characters): such pairs are drawn again, as the build's dev
// key is, so every test gets a key of the deployed form.
class KeyPair {
public:
    KeyPair()
    {
        for (int attempt = 0; attempt < 64 && !made; ++attempt) {
            made = run("'" ZORV_MINISIGN_PROGRAM "' -G -W -f -p " + shell_quoted(public_path().string()) + " -s "
                       + shell_quoted(secret_path().string()))
                       .ok()
                && read_file(public_path()).size() == canonical_public_key_size;
        }
        config_key = base64(read_file(public_path()));
    }

    std::filesystem::path public_path() const { return m_dir / "minisign.pub"; }
    std::filesystem::path secret_path() const { return m_dir / "minisign.key"; }

    // Signs `bytes` stored under `file_name` (which the default trusted comment names); legacy
    // signs the bytes themselves instead of their hash. Returns the signature file's text.
    std::string sign(std::string_view bytes, std::string const& file_name, bool legacy = false,
        std::string const& trusted_comment = {}) const
    {
        TempDir work("minisign");
        auto const file = work / file_name;
        write_file(file, bytes);
        std::string command = "'" ZORV_MINISIGN_PROGRAM "' -S -W -s " + shell_quoted(secret_path().string()) + " -m " + shell_quoted(file.string());
        if (legacy)
            command += " -l";
        if (!trusted_comment.empty())
            command += " -t " + shell_quoted(trusted_comment);
        if (!run(command).ok())
            return {};
        return read_file(file.string() + ".minisig");
    }

    // What `minisign -V` says about the signature of these bytes.
    bool cli_verifies(std::string_view bytes, std::string const& signature) const
    {
        TempDir work("minisign");
        write_file(work / "package", bytes);
        write_file(work / "package.minisig", signature);
        return run("'" ZORV_MINISIGN_PROGRAM "' -V -q -p " + shell_quoted(public_path().string()) + " -m "
            + shell_quoted((work / "package").string()))
            .ok();
    }

    bool made { false };
    std::string config_key; // base64 of the public-key file, as the configuration carries it

private:
    TempDir m_dir { "minisign" };
};

} // namespace zorv::updates::testing
