// The credential store against the real Secret Service of the test session (gnome-keyring).
#include "platform/credential_store.h"
#include "platform/texts.h"
#include "system_testing/eventually.h"
#include "system_testing/process.h"

#include <gtest/gtest.h>
#include <string>

namespace zorv::platform {
namespace {

using testing::run;

// The sessions the service holds open now, for every client of the bus: the objects under its
// session path.
int open_sessions()
{
    // Introspecting a path prints one "node " line for the path and one for each object under it,
    // so this counts sessions without opening one through the store.
    auto const listed = run("gdbus introspect --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets/session");
    EXPECT_EQ(listed.status, 0) << listed.output;
    int sessions = 0;
    // Moving on by one after a match keeps find from returning the same one again. Three matches
    // mean the path and two sessions, so 2 is returned; no match gives 0, not -1.
    for (std::size_t at = 0; (at = listed.output.find("node ", at)) != std::string::npos; ++at)
        ++sessions;
    // The first "node" is the path itself.
    return sessions > 0 ? sessions - 1 : 0;
}

TEST(SecretServiceStore, WriteReadReplaceDelete)
{
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run inside scripts/with-session";
    // The lookup runs in another process, so a match shows that the item reached the service under
    // these two attributes, not just this process's memory.
    constexpr char const* lookup = "secret-tool lookup service com.zorv.desktop.auth account https-preview-refresh-v1";
    auto store = system_credential_store();
    auto entry = store->entry("com.zorv.desktop.auth", "https-preview-refresh-v1");
    ASSERT_TRUE(entry.ok()) << entry.error().text();
    // The reference points into what entry owns, so entry must outlive it. The removal that
    // follows clears an item left by an aborted run; its result is ignored because finding none is
    // just as good.
    auto& item = **entry;
    (void)item.remove();

    // Quotes and a two-byte UTF-8 letter show that the text comes back byte for byte.
    ASSERT_TRUE(item.write(R"({"origin":"https://localhost:18443","user_id":"Ж"})").ok());
    auto read = item.read();
    ASSERT_TRUE(read.ok()) << read.error().text();
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ((*read)->view(), R"({"origin":"https://localhost:18443","user_id":"Ж"})");
    auto const found = run(lookup);
    EXPECT_EQ(found.output, R"({"origin":"https://localhost:18443","user_id":"Ж"})");
    EXPECT_EQ(found.status, 0);

    // Writing again replaces the one item.
    ASSERT_TRUE(item.write("second").ok());
    EXPECT_EQ((*item.read())->view(), "second");
    EXPECT_EQ(run(lookup).output, "second");
    auto const listed = run("secret-tool search --all service com.zorv.desktop.auth account https-preview-refresh-v1 2>&1");
    std::size_t items = 0;
    // Each item found prints one "secret = " line, so a second write that added an item instead of
    // replacing would count 2.
    for (std::size_t at = 0; (at = listed.output.find("secret = ", at)) != std::string::npos; ++at)
        ++items;
    EXPECT_EQ(items, 1u) << listed.output;

    auto removed = item.remove();
    ASSERT_TRUE(removed.ok());
    EXPECT_EQ(*removed, Removal::Deleted);
    // A missing item is a successful read with no value, not an error.
    auto gone = item.read();
    ASSERT_TRUE(gone.ok());
    EXPECT_FALSE(gone->has_value());
    EXPECT_EQ(run(lookup).status, 1);
    auto again = item.remove();
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, Removal::Missing);
}

TEST(SecretServiceStore, ReadsAnItemOtherToolsWrote)
{
    // printf adds no newline, so the exact comparison below holds.
    ASSERT_EQ(run("printf 'from the tool' | secret-tool store --label=t service com.zorv.desktop.auth account interop-test").status, 0);
    // The store is a temporary gone after this statement; the entry has to keep working without
    // it.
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

TEST(SecretServiceStore, OneSessionForTheProcessReusedAndClosed)
{
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run inside scripts/with-session";
    // Drops a session this process may already hold, so that the baseline counts other clients
    // only.
    close_system_credential_store();
    int const before = open_sessions();

    // What one sign-in and a refresh ask of the store, through two stores of the process.
    for (auto const& store : { system_credential_store(), system_credential_store() }) {
        auto entry = store->entry("com.zorv.desktop.auth", "session-test");
        ASSERT_TRUE(entry.ok()) << entry.error().text();
        ASSERT_TRUE((*entry)->write("secret").ok());
        ASSERT_TRUE((*entry)->read().ok());
        ASSERT_TRUE((*entry)->remove().ok());
        ASSERT_TRUE((*entry)->remove().ok());
    }
    // Ten calls through two stores add one session: from a baseline of 0 the count is 1, not 2 or
    // 10.
    EXPECT_EQ(open_sessions(), before + 1);

    close_system_credential_store();
    // The service may notice the close a little later, so the count is polled.
    EXPECT_TRUE(testing::eventually([&] { return open_sessions() == before; })) << open_sessions() << " open, " << before << " before";

    // A call after the close opens a new one.
    auto entry = system_credential_store()->entry("com.zorv.desktop.auth", "session-test");
    ASSERT_TRUE(entry.ok());
    EXPECT_EQ(*(*entry)->remove(), Removal::Missing);
    EXPECT_EQ(open_sessions(), before + 1);
    // Leaves no session open for a later test in the same process.
    close_system_credential_store();
}

} // namespace
} // namespace zorv::platform
