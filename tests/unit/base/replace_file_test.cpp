// Whole-file replacement with real files: what stands at the temporary name, failures part-way,
// and the mode of the new file.
#include "base/replace_file.h"

#include "system_testing/file_size_limit.h"
#include "system_testing/files.h"
#include "system_testing/temp_dir.h"

#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace zorv {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// lstat describes a symbolic link itself instead of what it points at. The mask keeps the
// permission, set-ID and sticky bits and drops the file type, so a regular file's 0100600 becomes
// 0600.
mode_t mode_of(fs::path const& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(ReplaceFile, TakesOverOrRefusesWhateverHasTheTemporaryName)
{
    struct Case {
        char const* name;
        // Puts something at the temporary name; `victim` is a file it may point at.
        std::function<void(fs::path const& temporary, fs::path const& victim)> plant;
        // Whether replace_file should succeed in spite of what was planted; it selects the group
        // of checks at the end of the loop.
        bool replaced;
    };
    Case const cases[] = {
        { "nothing", [](fs::path const&, fs::path const&) {}, true },
        { "a leftover file, readable by all, longer than the content", [](fs::path const& temporary, fs::path const&) {
              // Longer than the four bytes of the new content, so writing over it without
              // truncation would leave a tail. Its 0644 mode would also show up in the later check
              // for 0600.
              write_file(temporary, "a longer leftover of an earlier write\n");
              ::chmod(temporary.c_str(), 0644);
          }, true },
        { "a symbolic link to another file", [](fs::path const& temporary, fs::path const& victim) { fs::create_symlink(victim, temporary); }, true },
        { "a dangling symbolic link", [](fs::path const& temporary, fs::path const& victim) {
              // The link's destination is never created, so following the link leads to nothing.
              fs::create_symlink(victim.parent_path() / "not-there", temporary);
          }, true },
        { "a directory", [](fs::path const& temporary, fs::path const&) { fs::create_directory(temporary); }, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case keeps whatever one case leaves behind away from the next.
        TempDir dir;
        auto const target = dir.path() / "state.json";
        auto const victim = dir.path() / "victim";
        write_file(target, "old\n");
        write_file(victim, "the victim's own content\n");
        ::chmod(victim.c_str(), 0644);
        // The temporary name is derived from the target, so the obstacle has to be in place before
        // replace_file runs.
        c.plant(replacement_of(target), victim);

        auto const replaced = replace_file(target, "new\n", 0600);
        // Checked whether or not the replacement succeeds: writing through a planted link would
        // change the victim's content, and changing the mode through it would alter 0644.
        EXPECT_EQ(read_file(victim), "the victim's own content\n");
        EXPECT_EQ(mode_of(victim), 0644u);
        if (c.replaced) {
            ASSERT_TRUE(replaced.ok());
            EXPECT_EQ(read_file(target), "new\n");
            EXPECT_EQ(mode_of(target), 0600u);
            // symlink_status does not follow links, so even a dangling link left at the temporary
            // name counts as existing. A plain exists on the path would report it as absent.
            EXPECT_FALSE(fs::exists(fs::symlink_status(replacement_of(target))));
        } else {
            ASSERT_FALSE(replaced.ok());
            EXPECT_EQ(replaced.error(), replace_file_failed);
            EXPECT_EQ(read_file(target), "old\n");
        }
    }
}

TEST(ReplaceFile, FailuresLeaveTheTargetAsItWasAndNoTemporaryFile)
{
    TempDir dir;
    auto const target = dir.path() / "notifications";
    write_file(target, "disabled\n");

    {
        // The disk fills up after four bytes of the new content.
        testing::FileSizeLimit const full(4);
        // The new content is eight bytes long, so the limit of four is hit in the middle of it.
        // The limit object lives only in this block, which leaves the later writes unrestricted.
        EXPECT_FALSE(replace_file(target, "enabled\n", 0666).ok());
    }
    EXPECT_EQ(read_file(target), "disabled\n");
    EXPECT_FALSE(fs::exists(replacement_of(target)));

    // The rename cannot replace a directory.
    auto const directory = dir.path() / "a-directory";
    fs::create_directory(directory);
    // Here the content itself can be written in full; the failure comes at the last step, after
    // which the temporary file still has to be removed.
    EXPECT_FALSE(replace_file(directory, "enabled\n", 0666).ok());
    EXPECT_TRUE(fs::is_directory(directory));
    EXPECT_FALSE(fs::exists(replacement_of(directory)));

    // The parent directory does not exist, and replace_file is expected to fail rather than create
    // it.
    EXPECT_FALSE(replace_file(dir.path() / "missing" / "notifications", "enabled\n", 0666).ok());
}

TEST(ReplaceFile, ReplacesALinkAtTheTargetInsteadOfWritingThroughIt)
{
    TempDir dir;
    auto const target = dir.path() / "signed-out";
    auto const elsewhere = dir.path() / "elsewhere";
    write_file(elsewhere, "untouched\n");
    fs::create_symlink(elsewhere, target);
    // A rename acts on the directory entry, so the link itself gives way to a regular file and the
    // file it pointed at keeps its content.
    ASSERT_TRUE(replace_file(target, "signed-out\n", 0600).ok());
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(read_file(target), "signed-out\n");
    EXPECT_EQ(read_file(elsewhere), "untouched\n");
}

TEST(ReplaceFile, TheModeIsTheCallersReducedByTheUmask)
{
    TempDir dir;
    auto const saved = ::umask(022);
    ASSERT_TRUE(replace_file(dir.path() / "shared", "x", 0666).ok());
    ASSERT_TRUE(replace_file(dir.path() / "private", "x", 0600).ok());
    ::umask(saved);
    // The umask 022 clears the write bits of group and others: 0666 becomes 0644, while 0600 has
    // none of those bits and stays as it is.
    EXPECT_EQ(mode_of(dir.path() / "shared"), 0644u);
    EXPECT_EQ(mode_of(dir.path() / "private"), 0600u);
}

} // namespace
} // namespace zorv
