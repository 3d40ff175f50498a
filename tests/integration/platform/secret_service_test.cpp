// The credential store against the real Secret Service of the test session (gnome-keyring).
#include "platform/credential_store.h"
#include "platform/texts.h"

#include <array>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace zorv::platform {
namespace {

// Runs a shell command; its standard output and exit status.
std::pair<std::string, int> run(std::string const& command)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    std::array<char, 512> buffer {};
    while (auto const n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        output.append(buffer.data(), n);
    int const status = ::pclose(pipe);
    return { output, WIFEXITED(status) ? WEXITSTATUS(status) : -1 };
}

TEST(SecretServiceStore, WriteReadReplaceDelete)
{
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run inside scripts/with-session";
    constexpr char const* lookup = "secret-tool lookup service com.zorv.desktop.auth account https-preview-refresh-v1";
    auto store = system_credential_store();
    auto entry = store->entry("com.zorv.desktop.auth", "https-preview-refresh-v1");
    ASSERT_TRUE(entry.ok()) << entry.error().text();
    auto& item = **entry;
    (void)item.remove();

    ASSERT_TRUE(item.write(R"({"origin":"https://localhost:18443","user_id":"Ж"})").ok());
    auto read = item.read();
    ASSERT_TRUE(read.ok()) << read.error().text();
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ((*read)->view(), R"({"origin":"https://localhost:18443","user_id":"Ж"})");
    EXPECT_EQ(run(lookup), std::make_pair(std::string(R"({"origin":"https://localhost:18443","user_id":"Ж"})"), 0));

    // Writing again replaces the one item.
    ASSERT_TRUE(item.write("second").ok());
    EXPECT_EQ((*item.read())->view(), "second");
    EXPECT_EQ(run(lookup).first, "second");
    auto const listed = run("secret-tool search --all service com.zorv.desktop.auth account https-preview-refresh-v1 2>&1");
    std::size_t items = 0;
    for (std::size_t at = 0; (at = listed.first.find("secret = ", at)) != std::string::npos; ++at)
        ++items;
    EXPECT_EQ(items, 1u) << listed.first;

    auto removed = item.remove();
    ASSERT_TRUE(removed.ok());
    EXPECT_EQ(*removed, Removal::Deleted);
    auto gone = item.read();
    ASSERT_TRUE(gone.ok());
    EXPECT_FALSE(gone->has_value());
    EXPECT_EQ(run(lookup).second, 1);
    auto again = item.remove();
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, Removal::Missing);
}

TEST(SecretServiceStore, ReadsAnItemOtherToolsWrote)
{
    ASSERT_EQ(run("printf 'from the tool' | secret-tool store --label=t service com.zorv.desktop.auth account interop-test").second, 0);
    auto entry = system_credential_store()->entry("com.zorv.desktop.auth", "interop-test");
    ASSERT_TRUE(entry.ok());
    auto read = (*entry)->read();
    ASSERT_TRUE(read.ok() && read->has_value());
    EXPECT_EQ((*read)->view(), "from the tool");
    EXPECT_EQ(*(*entry)->remove(), Removal::Deleted);
    // Another account is another item.
    auto other = system_credential_store()->entry("com.zorv.desktop.auth", "interop-test-other");
    EXPECT_EQ(*(*other)->remove(), Removal::Missing);
}

} // namespace
} // namespace zorv::platform
