/*
 * Checks how the notification setting is read from and saved to its file. Reading is strict:
 * anything but the exact text for "on" counts as off, including a missing file. Saving goes
 * through a temporary file beside the target that is then renamed over it, so a failed save must
 * leave the old content and no temporary file. Two error texts are told apart: one when the
 * directory is not available, the other when writing or replacing the file fails.
 */
#include "desktop/setting_file.h"

#include "system_testing/file_size_limit.h"
#include "system_testing/files.h"
#include "system_testing/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace zorv::desktop {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(SettingFile, ReadsOnOnlyForExactlyEnabledAndOneLineFeed)
{
    struct Case {
        char const* name;
        std::optional<std::string> content; // nullopt: no file
        bool enabled;
    };
    // The whole content is compared, so a missing or doubled line feed, a carriage return or a
    // second line turns the setting off.
    Case const cases[] = {
        { "enabled", "enabled\n", true },
        { "missing", std::nullopt, false },
        { "disabled", "disabled\n", false },
        { "empty", "", false },
        { "enabled without line feed", "enabled", false },
        { "enabled with two line feeds", "enabled\n\n", false },
        { "enabled with CRLF", "enabled\r\n", false },
        { "upper case", "Enabled\n", false },
        { "leading space", " enabled\n", false },
        { "enabled followed by more", "enabled\nenabled\n", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case, so that the missing-file case does not find the file of
        // the one before.
        TempDir dir;
        auto path = dir.path() / "notifications";
        if (c.content)
            write_file(path, *c.content);
        EXPECT_EQ(read_setting(path), c.enabled);
    }

    TempDir dir;
    std::filesystem::create_directory(dir.path() / "notifications");
    EXPECT_FALSE(read_setting(dir.path() / "notifications")) << "a directory where the file should be";
}

TEST(SettingFile, SavesThroughTheTemporaryFileAndLeavesNoneBehind)
{
    TempDir dir;
    auto path = dir.path() / "data" / "com.zorv.desktop" / "notifications";
    ASSERT_TRUE(write_setting(path, true).ok()) << "the missing directories are created";
    EXPECT_EQ(read_file(path), "enabled\n");
    EXPECT_FALSE(std::filesystem::exists(path.parent_path() / "notifications.tmp"));
    EXPECT_TRUE(read_setting(path));

    ASSERT_TRUE(write_setting(path, false).ok());
    EXPECT_EQ(read_file(path), "disabled\n");
    EXPECT_FALSE(read_setting(path));

    // A temporary file left behind by an earlier failure is overwritten, not appended to.
    write_file(path.parent_path() / "notifications.tmp", "garbage that is longer than the content\n");
    ASSERT_TRUE(write_setting(path, true).ok());
    EXPECT_EQ(read_file(path), "enabled\n");
    EXPECT_FALSE(std::filesystem::exists(path.parent_path() / "notifications.tmp"));
}

TEST(SettingFile, FailuresLeaveTheFileAsItWas)
{
    TempDir dir;

    // A directory where the file should be: the rename cannot replace it.
    auto blocked = dir.path() / "blocked" / "notifications";
    // A rename cannot put a regular file over a directory, so this save gets as far as the
    // temporary file and fails at the last step.
    std::filesystem::create_directories(blocked);
    auto failed = write_setting(blocked, true);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text(), "Не удалось сохранить настройку.");
    EXPECT_TRUE(std::filesystem::is_directory(blocked));

    // A file where the directory should be.
    write_file(dir.path() / "not-a-directory", "x");
    auto unavailable = write_setting(dir.path() / "not-a-directory" / "notifications", true);
    ASSERT_FALSE(unavailable.ok());
    EXPECT_EQ(unavailable.error().text(), "Настройки недоступны.");

    // No parent directory at all.
    auto bare = write_setting("notifications", true);
    ASSERT_FALSE(bare.ok());
    EXPECT_EQ(bare.error().text(), "Настройки недоступны.");

    // The disk fills up in the middle of the write: the old setting stays, and no temporary file.
    auto const full = dir.path() / "full" / "notifications";
    // Stores the opposite value first, so a partial or completed write of the new one would be
    // visible.
    ASSERT_TRUE(write_setting(full, false).ok());
    {
        // The new content is 8 bytes long, so a limit of 3 cuts it in the middle. The inner block
        // lifts the limit before the checks and the later writes.
        testing::FileSizeLimit const limit(3);
        auto const cut = write_setting(full, true);
        ASSERT_FALSE(cut.ok());
        EXPECT_EQ(cut.error().text(), "Не удалось сохранить настройку.");
    }
    EXPECT_EQ(read_file(full), "disabled\n");
    EXPECT_FALSE(std::filesystem::exists(full.parent_path() / "notifications.tmp"));
    // Looks back at the first case, where the temporary file was complete and only the rename
    // failed; it must be gone there too.
    EXPECT_FALSE(std::filesystem::exists(blocked.parent_path() / "notifications.tmp"));

    // A read-only directory: /proc refuses new files even to root; a chmod'ed directory does to others.
    auto proc = write_setting("/proc/notifications", true);
    ASSERT_FALSE(proc.ok());
    EXPECT_EQ(proc.error().text(), "Не удалось сохранить настройку.");
    // Root is not bound by the mode bits, so the chmod case is run only for other users.
    if (geteuid() != 0) {
        auto read_only = dir.path() / "read-only";
        std::filesystem::create_directory(read_only);
        write_file(read_only / "notifications", "disabled\n");
        // Mode 0555 forbids new entries in the directory, while the existing file itself could
        // still be written. The save must therefore fail at the temporary file and not fall back
        // to writing in place.
        chmod(read_only.c_str(), 0555);
        auto refused = write_setting(read_only / "notifications", true);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().text(), "Не удалось сохранить настройку.");
        EXPECT_EQ(read_file(read_only / "notifications"), "disabled\n");
    }
}

} // namespace
} // namespace zorv::desktop
