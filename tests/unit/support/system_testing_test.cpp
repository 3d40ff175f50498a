// The test support that other tests lean on: a temporary directory that really goes, whatever a
// test did to it, and child processes that get the arguments, environment, user and status they
// should, with their output read line by line.
#include "system_testing/eventually.h"
#include "system_testing/files.h"
#include "system_testing/leftovers.h"
#include "system_testing/process.h"
#include "system_testing/temp_dir.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(TempDir, RemovesItsTreeEvenWhereATestTookTheRightsAwayButNotWhatALinkPointsTo)
{
    // Lives in the outer scope and is the target of the link below, so it shows whether the
    // removal deletes the link itself or follows it.
    TempDir outside("outside");
    write_file(outside / "kept", "kept");
    fs::path path;
    {
        TempDir dir("removed");
        path = dir.path();
        // The mask leaves out the set-id and sticky bits; what remains must be 0700, access for
        // the owner alone.
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_all);
        fs::create_directories(dir / "read-only" / "inner");
        write_file(dir / "read-only" / "inner" / "file", "x");
        fs::create_directories(dir / "unlistable");
        write_file(dir / "unlistable" / "file", "x");
        fs::create_directory_symlink(outside.path(), dir / "link");
        // The rights go after the files are written, since a plain user can't add entries to a
        // directory without write permission. Nor can that user delete from it, or list one
        // without any rights, so the removal has to give the rights back on its way down.
        fs::permissions(dir / "read-only" / "inner", fs::perms::owner_read | fs::perms::owner_exec);
        fs::permissions(dir / "read-only", fs::perms::owner_read | fs::perms::owner_exec);
        fs::permissions(dir / "unlistable", fs::perms::none);
    }
    // The inner scope has ended dir's life by now, so the path alone is left to look for.
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(read_file(outside / "kept"), "kept");
}

TEST(Process, RunReportsTheStatusAndTheStandardOutput)
{
    struct Case {
        char const* command;
        int status;
        char const* output;
    };
    // The rows follow the shell's conventions: a process ended by a signal reports 128 plus the
    // signal's number, so SIGTERM, 15, gives 143, and a program that can't be found gives 127. The
    // second row shows that standard error is not part of the output.
    constexpr Case cases[] = {
        { "printf 'a\\nb'", 0, "a\nb" },
        { "echo out; echo err >&2; exit 3", 3, "out\n" },
        { "kill -TERM $$", 128 + SIGTERM, "" },
        { "/nonexistent/program 2>/dev/null", 127, "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.command);
        auto const finished = run(c.command);
        EXPECT_EQ(finished.status, c.status);
        EXPECT_EQ(finished.output, c.output);
    }
}

TEST(Process, ShellQuotedTextReachesTheCommandUnchanged)
{
    // These texts hold what a shell would act on: blanks, the single quote that would end a quoted
    // string, a variable, a command in backquotes, a backslash and a star. They go to printf as an
    // argument to %s, so printf does not interpret them either.
    for (std::string const text : { "plain", "two words", "it's", "'", "$HOME `id` \\ \" *", "" }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(output_of("printf %s " + shell_quoted(text)), text);
    }
}

TEST(Process, SpawnPassesTheArgumentsTheEnvironmentChangesAndTheInput)
{
    TempDir dir("spawn");
    ::setenv("ZORV_SUPPORT_KEPT", "kept", 1);
    ::setenv("ZORV_SUPPORT_REMOVED", "removed", 1);
    auto const out = (dir / "out").string();
    // With sh -c the first argument after the script becomes $0 and the next $1, so the script
    // writes to out and prints "an argument". The form ${NAME-unset} gives "unset" just for a
    // variable that does not exist, which tells a removed one from an empty one.
    pid_t const pid = spawn({ "sh", "-c",
                                "read -r line; printf '%s|%s|%s|%s|%s' \"$1\" \"$ZORV_SUPPORT_KEPT\" \"${ZORV_SUPPORT_REMOVED-unset}\" "
                                "\"$ZORV_SUPPORT_SET\" \"$line\" > \"$0\"",
                                out, "an argument" },
        { .environment = { { "ZORV_SUPPORT_REMOVED", std::nullopt }, { "ZORV_SUPPORT_SET", "set" } }, .input = "typed in\n" });
    ASSERT_GT(pid, 0);
    // The child must have ended before its file is read, or the text might not be there yet.
    EXPECT_EQ(wait_exit(pid, 10s), std::optional<int>(0));
    // The shell's read takes the line feed off, so "typed in" comes back without it.
    EXPECT_EQ(read_file(out), "an argument|kept|unset|set|typed in");
    ::unsetenv("ZORV_SUPPORT_KEPT");
    ::unsetenv("ZORV_SUPPORT_REMOVED");
}

TEST(Process, WaitExitEndsAtTheDeadlineAndStopEndsTheProcess)
{
    pid_t const pid = spawn({ "sleep", "30" });
    ASSERT_GT(pid, 0);
    // Reaching the deadline returns nothing and leaves the child running, so it still has to be
    // stopped.
    EXPECT_EQ(wait_exit(pid, 50ms), std::nullopt);
    stop(pid);
    // Once stop has collected the child there is no status left to fetch, and the answer is -1
    // even with no time to wait.
    EXPECT_EQ(wait_exit(pid, 0ms), std::optional<int>(-1)) << "reaped by stop";
    // A program that can't be started shows up as exit status 127, the same number a shell gives.
    EXPECT_EQ(wait_exit(spawn({ "/nonexistent/program" }), 10s), std::optional<int>(127));
}

TEST(Process, AChildsOutputComesLineByLineAndItsWaitEndsItsStop)
{
    Child child({ "sh", "-c", "echo first; echo second; printf unended; read -r line; exit 4" }, { .input = "go\n" }, Child::Output::pipe);
    ASSERT_GT(child.pid(), 0);
    EXPECT_EQ(child.read_line(10s), std::optional<std::string>("first"));
    // Carries on after the line already read, up to the end of the output.
    EXPECT_EQ(child.read_lines(10s), (std::vector<std::string> { "second" })) << "a last line without a line feed is left out";
    EXPECT_EQ(child.wait(10s), std::optional<int>(4));
    // A collected child gives up its pid, as the system may hand the same number to another
    // process.
    EXPECT_EQ(child.pid(), -1);

    Child quiet({ "sleep", "30" }, {}, Child::Output::pipe);
    // Running out of time is no end: both calls return nothing and the child keeps its pid.
    EXPECT_EQ(quiet.read_line(50ms), std::nullopt);
    EXPECT_EQ(quiet.wait(50ms), std::nullopt);
    EXPECT_GT(quiet.pid(), 0);
}

TEST(Process, AChildTakesItsInputAsItIsWrittenAndWritingToOneThatEndedFails)
{
    // The loop answers each line until it reads "end", which it does not echo but turns into exit
    // status 3.
    Child child({ "sh", "-c", "while read -r line; do [ \"$line\" = end ] && exit 3; echo \"got $line\"; done" }, {},
        Child::Output::pipe, Child::Input::stream);
    ASSERT_GT(child.pid(), 0);
    EXPECT_TRUE(child.write("one\n"));
    // The answer is read before anything more is written, so the input must reach the child while
    // it is still open.
    EXPECT_EQ(child.read_line(10s), std::optional<std::string>("got one")) << "each line is read as it comes";
    EXPECT_TRUE(child.write("two\nend\n"));
    EXPECT_EQ(child.read_line(10s), std::optional<std::string>("got two"));
    // Waiting first makes sure that the pipe's reader is gone; while the child lived, a write
    // could still succeed by landing in the pipe's buffer.
    EXPECT_EQ(child.wait(10s), std::optional<int>(3));
    EXPECT_FALSE(child.write("three\n")) << "the reader has gone, and no SIGPIPE ended the test";
}

TEST(Process, SpawnStartsInTheDirectoryAsAPlainProcessWithCoreFiles)
{
    TempDir dir("plain");
    // Prints four lines: the working directory, the effective and bounding capability sets in the
    // order /proc lists them, and "raised" if the soft limit for core files equals the hard one.
    // If the limits differ the last line is missing, and the count of lines shows it.
    auto const script = "pwd; sed -n 's/^CapEff:[[:space:]]*//p; s/^CapBnd:[[:space:]]*//p' /proc/self/status; [ \"$(ulimit -c)\" = \"$(ulimit -Hc)\" ] && echo raised";
    Child plain({ "sh", "-c", script }, { .directory = dir.path(), .without_capabilities = true, .core_files = true }, Child::Output::pipe);
    auto const lines = plain.read_lines(10s);
    // Has to end the test on a wrong count, because the checks below index into the lines.
    ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], dir.path().string());
    EXPECT_EQ(lines[1], "0000000000000000") << "effective capabilities";
    // Only a process that has capabilities can give up those an exec would bring back.
    if (::geteuid() == 0) {
        EXPECT_EQ(lines[2], "0000000000000000") << "bounding set";
    }
    EXPECT_EQ(lines[3], "raised");
    EXPECT_EQ(plain.wait(10s), std::optional<int>(0));

    // The raw status tells a signal apart, where the exit status is a number.
    pid_t const aborted = spawn({ "sh", "-c", "kill -ABRT $$" });
    // Takes the status as the system reports it, which the W macros below need.
    auto const status = wait_status(aborted, 10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), SIGABRT);
}

TEST(Process, EndedChildrenAreReapedWithTheirStatuses)
{
    // The pids are dropped on purpose: the reaping below has to find the children without them.
    ASSERT_GT(spawn({ "sh", "-c", "exit 3" }), 0);
    ASSERT_GT(spawn({ "sh", "-c", "kill -TERM $$" }), 0);
    std::vector<int> statuses;
    // The children end in their own time, so one call may collect both, one or none; the statuses
    // add up over the repeated calls.
    EXPECT_TRUE(eventually([&] {
        for (int status : reap_ended_children())
            statuses.push_back(status);
        return statuses.size() >= 2;
    }));
    // Either child may end first, so the statuses are sorted before they are compared: 3, then
    // 143.
    std::sort(statuses.begin(), statuses.end());
    EXPECT_EQ(statuses, (std::vector<int> { 3, 128 + SIGTERM }));
    EXPECT_EQ(reap_ended_children(), std::vector<int> {}) << "none left";
}

TEST(Process, AnotherUserRunsWhatFollowsItsPrefix)
{
    auto const nobody = other_user();
    // An empty prefix means that no other user can be used here, and unavailable says why; the
    // test is then skipped, not failed.
    if (nobody.prefix.empty())
        GTEST_SKIP() << nobody.unavailable;
    // The command's own words follow the prefix, so its last word stays last.
    EXPECT_EQ(nobody.command({ "id", "-un" }).back(), "-un");
    // Without supplementary groups: nogroup alone.
    Child child(nobody.command({ "/bin/sh", "-c", "id -un; id -Gn" }), {}, Child::Output::pipe);
    EXPECT_EQ(child.read_lines(10s), (std::vector<std::string> { "nobody", "nogroup" }));
    EXPECT_EQ(child.wait(10s), std::optional<int>(0));
}

TEST(TempDir, ADirectoryForEveryUserIsUnderTmpAndReadable)
{
    fs::path path;
    {
        TempDir dir("everyone", TempDir::Access::everyone);
        path = dir.path();
        EXPECT_EQ(path.parent_path(), "/tmp");
        // 0755 lets other users enter and list the directory, while writing stays with the owner.
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0755));
    }
    EXPECT_FALSE(fs::exists(path));
}

TEST(Files, LinesOfAText)
{
    struct Case {
        char const* text;
        std::vector<std::string> lines;
    };
    // A line feed ends a line and does not start another, so "one\n" is one line, not two. Blank
    // lines count: "\n\nthird\n" gives two empty strings and then "third".
    Case const cases[] = {
        { "", {} },
        { "one", { "one" } },
        { "one\n", { "one" } },
        { "one\ntwo", { "one", "two" } },
        { "\n\nthird\n", { "", "", "third" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(lines_of(c.text), c.lines);
    }
}

TEST(Leftovers, FindsTheFilesThatHoldASecret)
{
    TempDir dir("leftovers");
    fs::create_directories(dir / "deep" / "er");
    write_file(dir / "deep" / "er" / "log", "token=s3cret-value;");
    write_file(dir / "clean", "nothing here");
    // The secret sits in the middle of a longer text two directories down, so the search must look
    // inside lines and descend; the file without it is not named.
    EXPECT_EQ(files_holding(dir.path(), { "s3cret-value" }), std::vector<std::string> { (dir / "deep" / "er" / "log").string() });
    // An empty secret would be in every file.
    EXPECT_EQ(files_holding(dir.path(), { "", "absent" }), std::vector<std::string> {});
}

} // namespace
} // namespace zorv::testing
