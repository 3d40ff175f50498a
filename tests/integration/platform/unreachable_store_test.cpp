// The credential store when the Secret Service is absent, stalled or locked: a failure within the
// bound, never a hang or a prompt; and when it restarts: the next call opens a new session.
//
// Each case points the session bus at a bus of its own before GLib first connects; CTest runs
// every case in a process of its own.
#include "desktop_testing/desktop_testing.h"
#include "platform/credential_store.h"
#include "platform/glib_ptr.h"
#include "platform/texts.h"
#include "system_testing/eventually.h"
#include "system_testing/process.h"
#include "system_testing/temp_dir.h"

#include <chrono>
#include <gio/gio.h>
#include <gtest/gtest.h>

namespace zorv::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class UnreachableStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_bus.emplace();
        ASSERT_FALSE(m_bus->address().empty());
        ::setenv("DBUS_SESSION_BUS_ADDRESS", m_bus->address().c_str(), 1);
    }
    void TearDown() override { m_bus.reset(); }

    // Every call fails with the store's text, each well within the bound plus its grace.
    static void expect_unreachable(CredentialStore& store, std::chrono::milliseconds at_most)
    {
        auto started = Clock::now();
        auto entry = store.entry("com.zorv.desktop.auth", "https-preview-refresh-v1");
        EXPECT_LT(Clock::now() - started, at_most);
        ASSERT_FALSE(entry.ok());
        EXPECT_EQ(entry.error(), texts::store_unavailable);
    }

    testing::TempDir m_directory { "store" };
    std::optional<desktop_testing::PrivateBus> m_bus;
};

TEST_F(UnreachableStore, AbsentServiceFailsAtOnce)
{
    auto store = system_credential_store();
    expect_unreachable(*store, 1s);
}

// Owns the service's name and never answers.
class Stalled {
public:
    explicit Stalled(std::string const& address)
    {
        glib::GErrorPtr error;
        m_connection = glib::adopt_gobject(g_dbus_connection_new_for_address_sync(address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, error.out()));
        if (!m_connection)
            return;
        g_dbus_connection_add_filter(m_connection.get(), drop_calls, nullptr, nullptr);
        auto* reply = g_dbus_connection_call_sync(m_connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 0u), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        m_owned = reply != nullptr;
        if (reply)
            g_variant_unref(reply);
    }
    bool owned() const { return m_owned; }

private:
    static GDBusMessage* drop_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer)
    {
        if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
            g_object_unref(message);
            return nullptr;
        }
        return message;
    }

    glib::GObjectPtr<GDBusConnection> m_connection;
    bool m_owned { false };
};

TEST_F(UnreachableStore, StalledServiceFailsWithinTheBound)
{
    Stalled stalled(m_bus->address());
    ASSERT_TRUE(stalled.owned());
    auto store = system_credential_store();
    auto const started = Clock::now();
    expect_unreachable(*store, 5s);
    // It did wait: the service was there, it just never answered.
    EXPECT_GE(Clock::now() - started, 2900ms);
}

// A keyring of our own on the private bus, unlocked at start, its files in the test's directory.
std::unique_ptr<testing::Child> start_keyring(testing::TempDir const& directory)
{
    ::setenv("XDG_DATA_HOME", (directory / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", directory.path().c_str(), 1);
    auto keyring = std::make_unique<testing::Child>(
        std::vector<std::string> { "gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets" }, testing::Setup { .input = "test" });
    EXPECT_TRUE(testing::eventually(
        [] {
            return testing::run("gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets"
                                " --method org.freedesktop.DBus.Peer.Ping 2>/dev/null")
                .ok();
        },
        5s));
    return keyring;
}

TEST_F(UnreachableStore, ARestartedKeyringIsOpenedAnew)
{
    auto keyring = start_keyring(m_directory);
    auto store = system_credential_store();
    auto entry = store->entry("com.zorv.desktop.auth", "restart-test");
    ASSERT_TRUE(entry.ok()) << entry.error().text();
    ASSERT_TRUE((*entry)->write("kept").ok());

    // The daemon ends and another takes its place: the session the process kept is gone with it.
    keyring.reset();
    keyring = start_keyring(m_directory);
    auto const read = (*entry)->read();
    ASSERT_TRUE(read.ok()) << read.error().text();
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ((*read)->view(), "kept");
    EXPECT_EQ(*(*entry)->remove(), Removal::Deleted);
}

TEST_F(UnreachableStore, LockedKeyringIsUnavailableWithoutAPrompt)
{
    // Unlocked at start, then locked over D-Bus.
    auto const keyring = start_keyring(m_directory);

    auto store = system_credential_store();
    auto entry = store->entry("com.zorv.desktop.auth", "locked-test");
    ASSERT_TRUE(entry.ok()) << entry.error().text();
    ASSERT_TRUE((*entry)->write("kept").ok());
    ASSERT_TRUE(testing::run("gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets"
                             " --method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\"")
                    .ok());

    struct Case {
        char const* name;
        bool (*fails)(CredentialEntry&);
    };
    Case const cases[] = {
        { "write", [](CredentialEntry& e) { auto r = e.write("new"); return !r.ok() && r.error() == texts::store_unavailable; } },
        { "read", [](CredentialEntry& e) { auto r = e.read(); return !r.ok() && r.error() == texts::store_unavailable; } },
        { "delete", [](CredentialEntry& e) { auto r = e.remove(); return !r.ok() && r.error() == texts::store_unavailable; } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const started = Clock::now();
        EXPECT_TRUE(c.fails(**entry));
        // Answered by the service at once, not after a prompt timed out.
        EXPECT_LT(Clock::now() - started, 1s);
    }
}

} // namespace
} // namespace zorv::platform
