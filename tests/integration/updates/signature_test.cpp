// Verification of packages signed by the minisign command-line tool.
#include "minisign_key_pair.h"
#include "updates/asset_policy.h"
#include "updates/fetch.h"
#include "updates/minisign.h"
#include "updates/texts.h"
#include "updates/updater.h"

#include <gtest/gtest.h>
#include <optional>
#include <sodium.h>
#include <sstream>

namespace zorv::updates {
namespace {

using namespace testing;
using nlohmann::json;

// The two names differ only in the version. By default minisign puts the signed file's name into
// the trusted comment, and that is where the version check finds it.
constexpr char const* name_140 = "ZORV-Desktop-1.4.0-macos-arm64.app.tar.gz";
constexpr char const* name_130 = "ZORV-Desktop-1.3.0-macos-arm64.app.tar.gz";

// A complete updater configuration. Tests that need a faulty one start from it and remove or
// replace a single key.
json section(std::string const& key, bool require_signed_version = true)
{
    return { { "allowDowngrades", false }, { "endpoints", { "https://updates.zorv.example/updates/preview/latest.json" } },
        { "pubkey", key }, { "requireSignedVersion", require_signed_version } };
}

// The platform matches the one the tests give Updater::create. verify() may change the version
// afterwards, but the URL goes on naming the 1.4.0 file.
Update update_140(std::string signature)
{
    return { .version = "1.4.0", .platform = "darwin-aarch64",
        .url = std::string("https://updates.zorv.example/releases/1.4.0/") + name_140, .signature = std::move(signature),
        .notes = {}, .pub_date = {} };
}

// Replaces line `index` of a signature file.
std::string with_line(std::string const& signature, std::size_t index, std::string const& line)
{
    std::vector<std::string> lines;
    std::stringstream in(signature);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    // at() throws when the file has too few lines, so a wrong index ends the test instead of
    // quietly leaving the signature unchanged.
    lines.at(index) = line;
    std::string out;
    // Each line is written with a line feed, so the result ends in one even if the input did not.
    for (auto const& l : lines)
        out += l + "\n";
    return out;
}

// Counts from 0. In a signature file 0 is the untrusted comment, 1 the signature, 2 the trusted
// comment and 3 the global signature; in a key file 0 is the comment and 1 the key.
std::string line_of(std::string const& signature, std::size_t index)
{
    std::stringstream in(signature);
    std::string line;
    for (std::size_t i = 0; i <= index; ++i)
        std::getline(in, line);
    return line;
}

// Decoded data is never longer than its base64, so a buffer of the input's size is enough and is
// then cut to the decoded length. The result is binary held in a string, which lets callers take
// fields out with substr.
std::string decode(std::string const& base64)
{
    std::string out(base64.size(), '\0');
    std::size_t length = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), base64.data(), base64.size(), nullptr, &length,
        nullptr, sodium_base64_VARIANT_ORIGINAL);
    out.resize(length);
    return out;
}

// The signature file with its trusted comment replaced by `comment` and the global signature made
// anew with the pair's secret key (which `minisign -G -W` stores unencrypted) over the signature
// and `signed_text`, by default the comment itself. minisign -S writes no trusted comment longer
// than about 4 KiB (its line printer has a 4,096-byte buffer), so longer ones are signed here.
std::string with_trusted_comment(KeyPair const& pair, std::string const& signature, std::string const& comment,
    std::optional<std::string> const& signed_text = std::nullopt)
{
    // The secret-key record: algorithm, KDF and checksum tags (2 bytes each), salt (32), KDF
    // limits (2 x 8), key id (8), the Ed25519 secret key (64), checksum (32).
    auto const record = decode(line_of(read_file(pair.secret_path()), 1));
    // The size is tested first, since substr would throw on a record shorter than two bytes. A KDF
    // tag other than two zero bytes means the key is encrypted and cannot be used directly; the
    // empty result then tells the caller that nothing was signed.
    if (record.size() != 158 || record.substr(2, 2) != std::string(2, '\0'))
        return {};
    // The secret key starts after the tags (6), salt (32), KDF limits (16) and key id (8): 6 + 32
    // + 16 + 8 = 62. The pointer refers into `record`, which must outlive the signing call.
    auto const secret = reinterpret_cast<unsigned char const*>(record.data() + 62);
    auto const packed = decode(line_of(signature, 1));
    // The signature line decodes to a 2-byte tag, an 8-byte key id and the 64-byte signature, so
    // substr(10) is the signature alone. The global signature covers those 64 bytes followed
    // directly by the comment text, without the "trusted comment: " prefix.
    std::string const message = packed.substr(10) + signed_text.value_or(comment);
    std::string global(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(global.data()), nullptr,
        reinterpret_cast<unsigned char const*>(message.data()), message.size(), secret);
    // The first two lines are carried over unchanged, so the package's own signature stays valid
    // and only the trusted comment and its global signature differ.
    return line_of(signature, 0) + "\n" + line_of(signature, 1) + "\ntrusted comment: " + comment + "\n"
        + base64(global) + "\n";
}

// The key pairs are shared by all tests of the fixture, because making one runs the minisign
// program. They are handed out as const references, and tests sign and check through them without
// altering them.
class Signatures : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The first call in the process makes the pairs. If either failed, this stops the test
        // body, whose later failures would only hide the cause.
        ASSERT_TRUE(ours().made && theirs().made) << "minisign could not make key pairs";
        m_package = "package bytes \x01\x02\x03";
        m_package += std::string(100'000, 'z');
    }
    static KeyPair const& ours()
    {
        // A function-local static is built once, on first use, and keeps its temporary directory
        // with the key files until the process ends.
        static KeyPair const pair;
        return pair;
    }
    static KeyPair const& theirs()
    {
        static KeyPair const pair;
        return pair;
    }
    Updater updater(bool require_signed_version = true) const
    {
        // A new updater for each call, built from the configuration, so each verification also
        // goes through the parsing of the public key. The running version, 0.6.0, is below the
        // versions the tests offer.
        auto built = Updater::create(section(ours().config_key, require_signed_version), "darwin-aarch64", "0.6.0");
        EXPECT_TRUE(built.ok());
        return std::move(built).value();
    }
    // Checks the bytes as if the update had been offered at `version`. Only the version field is
    // replaced, so what the signature says about the file is compared with the offered version
    // while the rest of the offer stays the same.
    Result<void> verify(std::string_view bytes, std::string const& signature, std::string const& version = "1.4.0",
        bool require_signed_version = true) const
    {
        auto update = update_140(signature);
        update.version = version;
        Bytes const data(bytes.begin(), bytes.end());
        return updater(require_signed_version).verify(data, update);
    }

    std::string m_package;
};

TEST_F(Signatures, PeerSignedPackagesVerifyAndAlteredOnesDoNot)
{
    for (bool legacy : { false, true }) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        auto const signature = ours().sign(m_package, name_140, legacy);
        ASSERT_FALSE(signature.empty());
        EXPECT_TRUE(ours().cli_verifies(m_package, signature));
        auto const good = verify(m_package, signature);
        EXPECT_TRUE(good.ok()) << good.error().text();
        // The base64 of the signature file is the other form manifests carry.
        EXPECT_TRUE(verify(m_package, base64(signature)).ok());
        // A signature made with -l must be read as not prehashed and the default form as
        // prehashed.
        auto const parsed = minisign::parse_signature(signature);
        ASSERT_TRUE(parsed.ok());
        EXPECT_EQ(parsed->prehashed, !legacy);

        auto flipped = m_package;
        // Changes one bit in the middle and keeps the length, so only the signature over the
        // contents can reveal it.
        flipped[flipped.size() / 2] ^= 0x01;
        auto const other_key = theirs().sign(m_package, name_140, legacy);

        // The trusted comment with one character changed; its global signature no longer matches.
        auto comment = line_of(signature, 2);
        // Picks a character that is sure to differ: a final 'z' becomes 'y', and anything else
        // becomes 'z'.
        comment.back() = comment.back() == 'z' ? 'y' : 'z';
        auto const tampered_comment = with_line(signature, 2, comment);

        // Our key id in another key's signature, and another key id in ours.
        auto const ours_packed = decode(line_of(signature, 1));
        auto const theirs_packed = decode(line_of(other_key, 1));
        // Bytes 2 to 9 are the key id, between the 2-byte tag and the signature that starts at
        // byte 10.
        auto const our_id = ours_packed.substr(2, 8);
        // Carries our key id, so a comparison of ids lets it pass; it has to fail when the
        // signature is checked with our key.
        auto const foreign_id = theirs_packed.substr(0, 2) + our_id + theirs_packed.substr(10);
        // The reverse: the signature bytes are ours and valid for the package, and the global
        // signature still holds because it does not cover the id. The key id is the only thing
        // that can lead to a refusal.
        auto const wrong_id = ours_packed.substr(0, 2) + theirs_packed.substr(2, 8) + ours_packed.substr(10);
        auto const their_signature_our_id = with_line(other_key, 1, base64(foreign_id));
        auto const our_signature_their_id = with_line(signature, 1, base64(wrong_id));
        // The other algorithm tag on the same signature bytes.
        auto const other_tag = std::string(legacy ? "ED" : "Ed") + ours_packed.substr(2);
        // The tag decides whether the signature is checked against the bytes or against their
        // hash, so the same 64 bytes are invalid under the other tag.
        auto const switched_algorithm = with_line(signature, 1, base64(other_tag));

        struct Case {
            char const* name;
            std::string bytes;
            std::string signature;
        };
        Case const refused[] = {
            { "one byte flipped", flipped, signature },
            { "one byte more", m_package + "!", signature },
            { "signed by another key", m_package, other_key },
            { "tampered trusted comment", m_package, tampered_comment },
            { "another key's signature under our key id", m_package, their_signature_our_id },
            { "key id mismatch", m_package, our_signature_their_id },
            { "algorithm tag switched", m_package, switched_algorithm },
        };
        for (auto const& c : refused) {
            SCOPED_TRACE(c.name);
            auto const result = verify(c.bytes, c.signature);
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), texts::not_verified);
            // The minisign program must refuse the same inputs, which shows that each case is a
            // bad signature by the tool's own rules and not only by the updater's.
            EXPECT_FALSE(ours().cli_verifies(c.bytes, c.signature));
        }
    }
}

TEST_F(Signatures, SignedVersionMustBeTheOfferedOne)
{
    // A package validly signed as 1.3.0, offered as 1.4.0.
    auto const signed_130 = ours().sign(m_package, name_130);
    // The package is intact and the signature is ours; the trusted comment just names the 1.3.0
    // file. Accepting it would let an old release be passed off as a new one.
    auto const replay = verify(m_package, signed_130, "1.4.0");
    ASSERT_FALSE(replay.ok());
    EXPECT_EQ(replay.error(), texts::not_verified);
    // Accepted even though the URL in the offer still ends in the 1.4.0 name: the signed file name
    // is held against the offered version, not against the URL.
    EXPECT_TRUE(verify(m_package, signed_130, "1.3.0").ok());
    // The version check is what refuses it.
    EXPECT_TRUE(verify(m_package, signed_130, "1.4.0", false).ok());

    struct Case {
        char const* name;
        std::string comment;
        bool accepted;
    };
    // Fields are separated by tabs and the file field must match the whole name. "timestamp:1
    // file:..." with a space is a single field called timestamp, so it holds no file field; a
    // shortened name and one with ".old" after it are refused as well.
    Case const cases[] = {
        { "the file field alone", std::string("file:") + name_140, true },
        { "among other fields", std::string("timestamp:1\tfile:") + name_140 + "\thashed", true },
        { "another platform's file", "file:ZORV-Desktop-1.4.0-windows-x64-setup.exe", false },
        { "a prefix of the name", "file:ZORV-Desktop-1.4.0", false },
        { "the name with more after it", std::string("file:") + name_140 + ".old", false },
        { "in a field of its own name", std::string("timestamp:1 file:") + name_140, false },
        { "no file field", "timestamp:1", false },
        { "version field instead", "version:1.4.0", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The comment given here takes the place of the default one, so the name the package is
        // stored under for signing has no influence on the result.
        auto const signature = ours().sign(m_package, "any-name", false, c.comment);
        ASSERT_FALSE(signature.empty());
        EXPECT_EQ(verify(m_package, signature).ok(), c.accepted);
    }
}

TEST_F(Signatures, MalformedSignatureFiles)
{
    auto const good = ours().sign(m_package, name_140);
    auto const global = line_of(good, 3);
    struct Case {
        char const* name;
        std::string text;
    };
    // Lengths miss by one byte: the decoded signature line has 74 bytes and is tried with 73 and
    // 75, and the global signature has 64 and is tried with 63. Cutting at rfind(global) keeps the
    // first three lines and drops the fourth. The last case is valid base64, so it decodes, but
    // what comes out still has to be a signature file.
    Case const cases[] = {
        { "empty", "" },
        { "no untrusted comment line", good.substr(good.find('\n') + 1) },
        { "first line without its prefix", with_line(good, 0, "comment: x") },
        { "trusted comment without its prefix", with_line(good, 2, "trusted: x") },
        { "signature line not base64", with_line(good, 1, "!!!!") },
        { "signature line unpadded", with_line(good, 1, line_of(good, 1).substr(0, line_of(good, 1).size() - 1)) },
        { "signature line too short", with_line(good, 1, base64(decode(line_of(good, 1)).substr(0, 73))) },
        { "signature line too long", with_line(good, 1, base64(decode(line_of(good, 1)) + "x")) },
        { "unknown algorithm", with_line(good, 1, base64("Ex" + decode(line_of(good, 1)).substr(2))) },
        { "global signature too short", with_line(good, 3, base64(decode(global).substr(0, 63))) },
        { "global signature missing", good.substr(0, good.rfind(global)) },
        { "a fifth line", good + "extra\n" },
        { "base64 of nonsense", base64("not a signature file") },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // No package or key is involved: the form alone must lead to the refusal, with the same
        // text that a failed verification gives.
        auto const parsed = minisign::parse_signature(c.text);
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error(), texts::not_verified);
    }
    // Line ends of another system are read too.
    std::string crlf;
    // Every line feed becomes a carriage return and a line feed; the content of the lines, and so
    // what was signed, is the same.
    for (char c : good)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_TRUE(verify(m_package, crlf).ok());
}

TEST_F(Signatures, TrustedCommentsAreBoundedAsMinisignBoundsThem)
{
    auto const made = ours().sign(m_package, name_140);
    ASSERT_FALSE(made.empty());
    auto const file_field = std::string("file:") + name_140;
    // A comment of `size` bytes that names the package.
    auto sized = [&](std::size_t size) { return file_field + "\t" + std::string(size - file_field.size() - 1, 'x'); };
    // Signs the new comment properly, so that a refusal is due to its length or characters and not
    // to a broken global signature. With `signed_text` the signature covers something other than
    // what the line shows.
    auto resigned = [&](std::string const& comment, std::optional<std::string> const& signed_text = std::nullopt) {
        return with_trusted_comment(ours(), made, comment, signed_text);
    };
    auto crlf = [](std::string const& signature) {
        std::string out;
        for (char c : signature)
            out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return out;
    };
    auto const untrusted_prefix = std::string("untrusted comment: ");
    // The NUL is added as a one-character string because a literal converted from a char pointer
    // would end at it.
    std::string const nul = file_field + "\tabc" + std::string(1, '\0') + "def";
    std::string const cr = file_field + "\tabc\rdef";

    struct Case {
        char const* name;
        std::string signature;
        bool minisign; // what `minisign -V` says
        // Compared with the column before, this is never true where minisign says false: the
        // updater may be stricter than the tool but not more lenient.
        bool ours;
    };
    // The limits follow from the line buffers. For the trusted comment, 17 bytes of prefix + 8,173
    // + line feed + NUL = 8,192; with CRLF one byte less fits. For the untrusted one, 19 bytes of
    // prefix + 1,003 + line feed + NUL = 1,024. Untrusted lines are replaced without signing
    // again, because no signature covers them. The substr(17) removes the trusted prefix, so that
    // case shows that the re-signing itself gives a valid file.
    Case const cases[] = {
        // minisign reads the trusted-comment line into 8,192 bytes with its line end and a NUL.
        { "as minisign -S wrote it", made, true, true },
        { "re-signed unchanged", resigned(line_of(made, 2).substr(17)), true, true },
        { "8,173 bytes", resigned(sized(8173)), true, true },
        { "8,174 bytes", resigned(sized(8174)), false, false },
        { "8,175 bytes", resigned(sized(8175)), false, false },
        { "8,172 bytes before a CRLF", crlf(resigned(sized(8172))), true, true },
        { "8,173 bytes before a CRLF", crlf(resigned(sized(8173))), false, false },
        { "a NUL, signed with it", resigned(nul), false, false },
        { "a NUL, signed up to it", resigned(nul, nul.substr(0, nul.find('\0'))), false, false },
        { "a CR, signed with it", resigned(cr), false, false },
        // The untrusted-comment line gets 1,024 bytes.
        { "untrusted comment line of 1,023 bytes", with_line(made, 0, untrusted_prefix + std::string(1003, 'u')), true, true },
        { "untrusted comment line of 1,024 bytes", with_line(made, 0, untrusted_prefix + std::string(1004, 'u')), false, false },
        { "untrusted comment with a NUL", with_line(made, 0, untrusted_prefix + "a" + std::string(1, '\0') + "b"), false,
            false },
        // Refused here alone: minisign ends the comment at the CR and checks the text before it,
        // which is not what the line says.
        { "a CR, signed up to it", resigned(cr, cr.substr(0, cr.find('\r'))), true, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // with_trusted_comment returns nothing when it cannot use the secret key. Without this
        // check the rows that expect a refusal would pass on an empty signature.
        ASSERT_FALSE(c.signature.empty());
        EXPECT_EQ(ours().cli_verifies(m_package, c.signature), c.minisign);
        auto const result = verify(m_package, c.signature);
        EXPECT_EQ(result.ok(), c.ours);
        if (!result.ok()) {
            EXPECT_EQ(result.error(), texts::not_verified);
        }
        // The base64 form that manifests carry is read alike.
        EXPECT_EQ(verify(m_package, base64(c.signature)).ok(), c.ours);
    }
}

TEST_F(Signatures, PublicKeysOfTheConfiguration)
{
    auto const file = read_file(ours().public_path());
    EXPECT_EQ(file.size(), canonical_public_key_size);
    auto const key = minisign::parse_public_key(ours().config_key);
    ASSERT_TRUE(key.ok());
    // Base64 turns every 3 bytes, or a final part of them, into 4 characters: 113 bytes make 38
    // groups, which is 152 characters.
    EXPECT_EQ(ours().config_key.size(), 152u);
    // White space around the configured value is accepted.
    EXPECT_TRUE(minisign::parse_public_key("  " + ours().config_key + "\n").ok());

    auto const key_line = line_of(file, 1);
    struct Case {
        char const* name;
        std::string config;
    };
    // The value must be the base64 of the whole key file, comment line included. The bare key line
    // is itself valid base64 but decodes to the key record, not to a file. That record has 42
    // bytes (tag 2, key id 8, key 32), so 41 is one short; its tag must be "Ed", even though
    // signatures may also carry "ED".
    Case const cases[] = {
        { "empty", "" },
        { "not base64", "!!!" },
        { "the key line alone", base64(key_line + "\n") },
        { "the bare key line", key_line },
        { "wrong algorithm", base64(line_of(file, 0) + "\n" + base64("ED" + decode(key_line).substr(2)) + "\n") },
        { "key too short", base64(line_of(file, 0) + "\n" + base64(decode(key_line).substr(0, 41)) + "\n") },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const parsed = minisign::parse_public_key(c.config);
        ASSERT_FALSE(parsed.ok());
        // A bad key counts as a configuration error, unlike a bad signature, which gives
        // not_verified.
        EXPECT_EQ(parsed.error(), texts::bad_configuration);
    }
}

TEST_F(Signatures, UpdaterConfiguration)
{
    struct Case {
        char const* name;
        json section;
        char const* platform;
        bool built;
    };
    // Both helpers return a changed copy of the complete section, so the cases cannot affect one
    // another.
    auto without = [](char const* key) {
        auto s = section(ours().config_key);
        s.erase(key);
        return s;
    };
    auto with = [](char const* key, json value) {
        auto s = section(ours().config_key);
        s[key] = std::move(value);
        return s;
    };
    // The first case proves the base configuration good, so each refusal below it is due to the
    // one thing changed. No key gets a default when it is missing, and the text "false" is not
    // taken for a boolean.
    Case const cases[] = {
        { "complete", section(ours().config_key), "darwin-aarch64", true },
        { "no pubkey", without("pubkey"), "darwin-aarch64", false },
        { "pubkey not a key", with("pubkey", "abc"), "darwin-aarch64", false },
        { "no requireSignedVersion", without("requireSignedVersion"), "darwin-aarch64", false },
        { "allowDowngrades as text", with("allowDowngrades", "false"), "darwin-aarch64", false },
        { "no endpoints", without("endpoints"), "darwin-aarch64", false },
        { "empty endpoints", with("endpoints", json::array()), "darwin-aarch64", false },
        { "not an object", json::array(), "darwin-aarch64", false },
        { "no platform", section(ours().config_key), "", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const built = Updater::create(c.section, c.platform, "0.6.0");
        EXPECT_EQ(built.ok(), c.built);
        if (!built.ok()) {
            EXPECT_EQ(built.error(), texts::bad_configuration);
        }
    }
    // The build's own target: its packages are Debian packages of the matching architecture.
#if defined(__x86_64__)
    EXPECT_EQ(running_platform(), std::optional<std::string>("linux-x86_64"));
#elif defined(__aarch64__)
    EXPECT_EQ(running_platform(), std::optional<std::string>("linux-aarch64"));
#endif
    // value_or passes an empty name on when there is no platform, so the lookup decides the result
    // and no exception is thrown.
    EXPECT_TRUE(package_suffix(running_platform().value_or("")).has_value());
}

} // namespace
} // namespace zorv::updates
