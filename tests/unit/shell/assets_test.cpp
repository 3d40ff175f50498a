/*
 * Checks the page files embedded in the program, from their stored brotli streams to the bytes and
 * MIME type that read_asset returns. Expected contents come from the zorv::test helpers, and the
 * script hash is computed again with libsodium rather than copied. Paths outside the table and
 * damaged streams must each fail with their own fixed text.
 */
#include "files.h"
#include "shell/assets.h"
#include "zorv/embedded.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

namespace {

TEST(Assets, EachPageFileDecodesToItsExactBytes)
{
    struct Case {
        char const* path;
        std::string expected;
        char const* mime_type;
    };
    Case const cases[] = {
        { "/index.html", zorv::test::configured_index_html(), "text/html; charset=utf-8" },
        { "/style.css", zorv::test::style_css(), "text/css; charset=utf-8" },
        { "/control.js", zorv::test::control_js(), "text/javascript; charset=utf-8" },
    };
    // Ties the table to the embedded set: an asset added without a row here fails the test.
    ASSERT_EQ(zorv::embedded::assets().size(), std::size(cases));
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        // An empty expected text would match an asset that decoded to nothing.
        ASSERT_FALSE(c.expected.empty());
        auto asset = zorv::shell::read_asset(c.path);
        ASSERT_TRUE(asset.ok()) << asset.error().text();
        EXPECT_EQ(asset->bytes, c.expected);
        EXPECT_EQ(asset->mime_type, c.mime_type);
    }
}

TEST(Assets, PageFilesAreStoredCompressed)
{
    for (auto const& asset : zorv::embedded::assets()) {
        SCOPED_TRACE(asset.path);
        auto body = zorv::shell::read_asset(asset.path);
        ASSERT_TRUE(body.ok());
        EXPECT_LT(asset.brotli.size(), body->bytes.size());
    }
}

TEST(Assets, ScriptHashIsTheSha256OfControlJs)
{
    // sodium_init returns 0 the first time, 1 when already initialised and -1 on failure.
    ASSERT_GE(sodium_init(), 0);
    auto script = zorv::test::control_js();
    ASSERT_FALSE(script.empty());
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<unsigned char const*>(script.data()), script.size());
    // The macro counts the terminating zero: 32 digest bytes give 44 characters plus 1.
    char encoded[sodium_base64_ENCODED_LEN(sizeof digest, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(encoded, sizeof encoded, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);

    EXPECT_EQ(zorv::embedded::control_script_hash(), "'sha256-" + std::string(encoded) + "'");
    // Two quotes, the 7 characters of "sha256-" and 44 of base64: 2 + 7 + 44 = 53.
    EXPECT_EQ(zorv::embedded::control_script_hash().size(), 53u);
}

TEST(Assets, UnknownPathsAreNotServed)
{
    // Lookup is by exact path: no default document, case folding, removal of dot segments or
    // cutting of the query.
    constexpr char const* paths[] = { "", "/", "index.html", "/index.htm", "/INDEX.HTML", "/index.html/",
        "/./index.html", "/icons/icon.png", "/index.html?x=1" };
    for (auto const* path : paths) {
        SCOPED_TRACE(path);
        auto asset = zorv::shell::read_asset(path);
        ASSERT_FALSE(asset.ok());
        EXPECT_EQ(asset.error().text(), "Страница не найдена.");
    }
}

TEST(Assets, BrokenStreamsDoNotDecode)
{
    auto embedded = zorv::embedded::assets()[0].brotli;
    std::vector<unsigned char> const truncated(embedded.begin(), embedded.begin() + embedded.size() / 2);
    // A complete stream with one byte left over, so decoding must also notice input that remains
    // after the end of the stream.
    std::vector<unsigned char> trailing(embedded.begin(), embedded.end());
    trailing.push_back(0);
    std::vector<unsigned char> const garbage(64, 0xff);

    struct Case {
        char const* name;
        std::vector<unsigned char> bytes;
    };
    Case const cases[] = {
        { "empty", {} },
        { "truncated", truncated },
        { "trailing byte", trailing },
        { "garbage", garbage },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = zorv::shell::brotli_decode(c.bytes);
        ASSERT_FALSE(decoded.ok());
        EXPECT_EQ(decoded.error().text(), "Страница повреждена.");
    }
}

} // namespace
