// The stored sign-in and the sign-out marker, with real files in a temporary directory and the
// in-memory credential store.
#include "auth/stored_sign_in.h"

#include "auth/now.h"
#include "auth/stored.h"
#include "auth/texts.h"
#include "base/clock.h"
#include "platform/memory_credential_store.h"
#include "system_testing/files.h"
#include "system_testing/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace zorv::auth {
namespace {

namespace fs = std::filesystem;

// Tokens of one repeated letter make the stored record predictable to the last character, so it
// can be compared as a whole.
Tokens sample_tokens()
{
    Tokens tokens;
    tokens.user_id = Secret("user-1");
    tokens.access_token = Secret(std::string(43, 'A'));
    tokens.refresh_token = Secret(std::string(43, 'R'));
    tokens.web_session = Secret(std::string(43, 'W'));
    tokens.expires_in = 300;
    tokens.web_expires_in = 30;
    tokens.refresh_expires_in = 86400;
    return tokens;
}

// The marker is a real file under m_root and the item sits in memory, so a test can break either
// one without the other.
class StoredSignInTest : public ::testing::Test {
protected:
    // Each call gives a new object, so what it reports comes from the files and the store and not
    // from an earlier call.
    StoredSignIn make_stored(fs::path marker) const { return StoredSignIn(std::move(marker), m_store, std::string(origin)); }
    // Qualified because the member's own name hides the free function.
    std::uint64_t now() const { return auth::now(m_clock); }

    static unsigned mode_of(fs::path const& path)
    {
        // `struct` is needed because a function has the same name. The zeroed value means that a
        // path that cannot be read gives mode 0, which matches no expected mode.
        struct stat info {};
        ::stat(path.c_str(), &info);
        // Drops the file type and keeps the permission bits with setuid, setgid and sticky, so an
        // unexpected special bit also fails the comparison.
        return info.st_mode & 07777;
    }

    std::optional<Secret> stored() const { return m_store->peek(credential_service, credential_account); }

    static constexpr std::string_view origin = "https://localhost:18443";

    testing::TempDir m_root { "credential" };
    // Uses m_root, so it must stay declared after it: members are initialised in the order of
    // declaration. Two levels are missing at first, "data" and the directory in it.
    fs::path m_data = m_root / "data" / "com.zorv.desktop";
    ManualClock m_clock;
    std::shared_ptr<platform::MemoryCredentialStore> m_store = platform::memory_credential_store();
};

TEST_F(StoredSignInTest, BlockResumeWritesTheMarkerInAnOwnerOnlyDirectory)
{
    struct Case {
        char const* name;
        void (*prepare)(fs::path const& data);
    };
    Case const cases[] = {
        { "directory and its parent missing", [](fs::path const&) {} },
        { "directory with broader permissions", [](fs::path const& data) {
              // The mode given to a new directory depends on the umask, so chmod sets 0755
              // explicitly. The check below wants 0700, which means an existing directory is
              // tightened as well.
              fs::create_directories(data);
              ::chmod(data.c_str(), 0755);
          } },
        { "marker already there with other content", [](fs::path const& data) {
              fs::create_directories(data);
              // Longer than the marker's text, so that writing over it without truncating would
              // leave a tail and fail the comparison.
              std::ofstream(data / "signed-out") << "something longer than the marker";
          } },
        // Neither is written through: each is replaced by the marker's own file.
        { "a link to another file at the marker's name", [](fs::path const& data) {
              fs::create_directories(data);
              std::ofstream(data / "elsewhere") << "untouched";
              fs::create_symlink(data / "elsewhere", data / "signed-out");
          } },
        { "a link to another file at the temporary name", [](fs::path const& data) {
              fs::create_directories(data);
              std::ofstream(data / "elsewhere") << "untouched";
              fs::create_symlink(data / "elsewhere", data / "signed-out.tmp");
          } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts again from nothing, with the parent gone too, so no case profits from the
        // directory of the one before.
        fs::remove_all(m_root / "data");
        c.prepare(m_data);
        ASSERT_TRUE(make_stored(m_data / "signed-out").block_resume().ok());
        EXPECT_EQ(mode_of(m_data), 0700u);
        // Needed beside the content check, which follows links and would also be satisfied by a
        // link to a file with the right text.
        EXPECT_FALSE(fs::is_symlink(m_data / "signed-out"));
        EXPECT_EQ(testing::read_file(m_data / "signed-out"), "signed-out\n");
        EXPECT_EQ(mode_of(m_data / "signed-out"), 0600u);
        // symlink_status looks at the name itself, so even a dangling link left at the temporary
        // name counts as a leftover.
        EXPECT_FALSE(fs::exists(fs::symlink_status(m_data / "signed-out.tmp")));
        // Only the two link cases make this file; its unchanged text shows that the link was not
        // written through.
        if (fs::exists(m_data / "elsewhere")) {
            EXPECT_EQ(testing::read_file(m_data / "elsewhere"), "untouched");
        }
    }
}

TEST_F(StoredSignInTest, BlockResumeFailures)
{
    fs::create_directories(m_root / "file-parent");
    std::ofstream(m_root / "a-file") << "x";
    // A directory where the marker file should go: its parent is usable, so the failure comes at
    // the marker itself and has a text of its own.
    fs::create_directories(m_data / "signed-out");
    struct Case {
        char const* name;
        fs::path marker;
        Error text;
    };
    // "signed-out" alone is a relative path whose parent_path() is empty, so there is no directory
    // to prepare.
    Case const cases[] = {
        { "no parent", "signed-out", texts::storage_unavailable },
        { "parent is a file", m_root / "a-file" / "signed-out", texts::storage_unavailable },
        { "marker is a directory", m_data / "signed-out", texts::block_failed },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const result = make_stored(c.marker).block_resume();
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.text);
    }
}

// The rule is to block in doubt: content and kind do not matter, and only a name with nothing
// behind it lets the sign-in resume.
TEST_F(StoredSignInTest, AnythingInTheMarkersPlaceBlocksResume)
{
    struct Case {
        char const* name;
        fs::path marker;
        void (*prepare)(fs::path const& marker);
        bool blocked;
    };
    Case const cases[] = {
        { "nothing there", m_data / "signed-out", [](fs::path const&) {}, false },
        { "the marker file", m_data / "signed-out", [](fs::path const& marker) {
              fs::create_directories(marker.parent_path());
              std::ofstream(marker) << "signed-out\n";
          }, true },
        { "an empty file", m_data / "signed-out", [](fs::path const& marker) {
              fs::create_directories(marker.parent_path());
              // Braces, because with parentheses the line would declare a variable called marker
              // and create no file.
              std::ofstream{marker};
          }, true },
        { "a directory", m_data / "signed-out", [](fs::path const& marker) { fs::create_directories(marker); }, true },
        { "a dangling symbolic link", m_data / "signed-out", [](fs::path const& marker) {
              fs::create_directories(marker.parent_path());
              // The target is never made, so a check that follows links would find nothing here;
              // the link itself has to count.
              fs::create_symlink(marker.parent_path() / "nowhere", marker);
          }, true },
        // The file system cannot say: the parent is a file.
        { "a file as its parent", m_root / "a-file" / "signed-out", [](fs::path const& marker) {
              std::ofstream(marker.parent_path()) << "x";
          }, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_root / "data");
        // The last case puts a file here outside "data", so it is removed separately.
        fs::remove_all(m_root / "a-file");
        c.prepare(c.marker);
        EXPECT_EQ(make_stored(c.marker).resume_blocked(), c.blocked);
    }
}

TEST_F(StoredSignInTest, SaveStoresTheRecordAndLiftsTheBlock)
{
    auto const stored_sign_in = make_stored(m_data / "signed-out");

    // No marker: the item is written and no file is touched.
    ASSERT_TRUE(stored_sign_in.save(sample_tokens(), now()).ok());
    EXPECT_FALSE(fs::exists(m_root / "data"));
    ASSERT_TRUE(stored());
    // 1700086400 is the manual clock's start of 1700000000 plus the 86400 s of refresh_expires_in.
    // The two shorter lifetimes and the other tokens are not stored.
    EXPECT_EQ(stored()->view(), R"({"origin":"https://localhost:18443","user_id":"user-1","refresh_token":")" + std::string(43, 'R')
            + R"(","expires":1700086400})");
    auto const record = read_stored(stored()->view());
    ASSERT_TRUE(record);
    // One second before the expiry the record read back is still usable for the same origin.
    EXPECT_TRUE(usable(*record, origin, 1700086399));

    // A marker is removed.
    ASSERT_TRUE(stored_sign_in.block_resume().ok());
    ASSERT_TRUE(fs::exists(m_data / "signed-out"));
    ASSERT_TRUE(stored_sign_in.save(sample_tokens(), now()).ok());
    EXPECT_FALSE(fs::exists(m_data / "signed-out"));

    // A dangling symbolic link counts as a marker too.
    fs::create_symlink(m_root / "nowhere", m_data / "signed-out");
    ASSERT_TRUE(stored_sign_in.save(sample_tokens(), now()).ok());
    // is_symlink and not exists, because exists is false for a dangling link whether or not it was
    // removed.
    EXPECT_FALSE(fs::is_symlink(m_data / "signed-out"));
}

TEST_F(StoredSignInTest, SaveFailures)
{
    auto const stored_sign_in = make_stored(m_data / "signed-out");

    // A marker that cannot be deleted: the item is stored, resume stays blocked.
    fs::create_directories(m_data / "signed-out" / "inside");
    auto const blocked = stored_sign_in.save(sample_tokens(), now());
    ASSERT_FALSE(blocked.ok());
    EXPECT_EQ(blocked.error(), texts::unblock_failed);
    // The item is written before the marker is removed, so a failure in the second step leaves
    // both in place.
    EXPECT_TRUE(stored());
    EXPECT_TRUE(fs::exists(m_data / "signed-out"));
    // Clears the obstacle, so that the failures below come from the record and the store.
    fs::remove_all(m_data);

    auto odd = sample_tokens();
    // The byte 0xff never occurs in valid UTF-8, so this user id cannot be written as JSON text.
    odd.user_id = Secret("\xff");
    EXPECT_EQ(stored_sign_in.save(odd, now()).error(), texts::save_failed);

    m_store->set_refuse_writes(true);
    EXPECT_EQ(stored_sign_in.save(sample_tokens(), now()).error(), texts::store_write_failed);
    // Writes are still refused here, yet the unreachable store is what gets reported: the entry is
    // obtained before anything is written to it.
    m_store->set_reachable(false);
    EXPECT_EQ(stored_sign_in.save(sample_tokens(), now()).error(), texts::store_unavailable);
    EXPECT_EQ(stored_sign_in.entry().error(), texts::store_unavailable);
}

} // namespace
} // namespace zorv::auth
