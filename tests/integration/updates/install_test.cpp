// Installing a bundle from hostile and from valid packages, and ending the installer at each step.
#include "system_testing/files.h"
#include "system_testing/process.h"
#include "system_testing/snapshot.h"
#include "system_testing/temp_dir.h"
#include "test_packages.h"
#include "updates/install.h"
#include "updates/texts.h"

#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>

namespace zorv::updates {
namespace {

using namespace testing;
using namespace zorv::testing;
namespace fs = std::filesystem;

// The package entries and the installed bundle share this name, so paths inside an archive start
// with the same directory that the tests replace on disk.
constexpr char const* app = "ZORV Preview.app";

// Turns a path inside the bundle into an archive path: "a" gives "ZORV Preview.app/a". An empty
// path gives "ZORV Preview.app/" with its trailing slash, which the tests use as the entry for the
// bundle directory itself.
std::string in_app(std::string const& path) { return std::string(app) + "/" + path; }

// Builds a directory with exactly two children: "Applications", which holds only the bundle, and
// "outside", which stands for files an install must not reach. The checks count directory entries,
// so anything extra created here breaks them.
class Install : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_parent = m_dir.path() / "Applications";
        m_bundle = m_parent / app;
        m_outside = m_dir.path() / "outside";
        fs::create_directories(m_bundle / "Contents" / "Resources");
        fs::create_directories(m_outside);
        write_file(m_bundle / "Contents" / "Resources" / "version", "0.6.0");
        write_file(m_outside / "file", "outside");
        // Both snapshots are taken after the files are written. They are the baseline that later
        // trees are compared with, so code that rebuilds the trees must write the same files and
        // contents.
        m_old_tree = snapshot(m_bundle);
        m_outside_tree = snapshot(m_outside);
    }

    // Everything beside and around the bundle is as it was.
    void expect_untouched_surroundings()
    {
        EXPECT_EQ(snapshot(m_outside), m_outside_tree);
        // The bundle must be the only entry in its parent. A staging directory or an old copy left
        // beside it would make the count 2.
        EXPECT_EQ(std::distance(fs::directory_iterator(m_parent), fs::directory_iterator()), 1);
        // The two entries are "Applications" and "outside"; an archive path that climbs too far
        // and creates something here raises the count.
        EXPECT_EQ(std::distance(fs::directory_iterator(m_dir.path()), fs::directory_iterator()), 2);
    }

    TempDir m_dir;
    fs::path m_parent;
    fs::path m_bundle;
    fs::path m_outside;
    std::map<std::string, std::string> m_old_tree;
    std::map<std::string, std::string> m_outside_tree;
};

// Each case must fail with the same general error and leave the bundle, its parent and the outside
// directory as they were.
TEST_F(Install, HostilePackagesAreRefused)
{
    // No code here creates this path, so its existence after an install means that an absolute
    // entry was written as given. The process id keeps parallel runs from seeing each other's
    // path.
    auto const escape = "/tmp/zorv-escape-" + std::to_string(::getpid());
    auto const outside = m_outside.string();
    std::string const zeros(4 << 20, '\0');
    // Limits small enough to exceed cheaply. The 4 MiB of zeros is over the 1 MiB entry limit
    // although it packs into very little, so a check on the package size alone would not stop it.
    InstallLimits const small { .entry_bytes = 1 << 20, .total_bytes = 2 << 20, .entries = 10 };

    struct Case {
        char const* name;
        std::vector<Entry> entries;
    };
    // One directory and 20 one-byte files make 21 entries, over the limit of 10, while their size
    // stays far below both byte limits.
    std::vector<Entry> many;
    many.push_back({ in_app(""), 'd', "" });
    for (int i = 0; i < 20; ++i)
        many.push_back({ in_app("f" + std::to_string(i)), 'f', "x" });
    // Five files of 512 KiB add up to 2.5 MiB, over the 2 MiB total. Each is half the entry limit
    // and there are only six entries, so just the total can refuse this package.
    std::vector<Entry> bulky;
    bulky.push_back({ in_app(""), 'd', "" });
    for (int i = 0; i < 5; ++i)
        bulky.push_back({ in_app("part" + std::to_string(i)), 'f', std::string(512 << 10, 'a' + i) });

    // Entries give a path, a type letter, then the content or link target. In the link chain,
    // "a/B" points to "..", which is the bundle itself. "C" points to "a/B/..", which as text
    // looks like "a" but, followed through the link, is the bundle's parent. Checking targets only
    // as text would let it pass. Similarly, "Contents/../../../outside/file" climbs from the
    // bundle to the real outside file.
    Case const cases[] = {
        // Paths.
        { "absolute path", { { in_app(""), 'd', "" }, { escape + "/x", 'f', "x" } } },
        { "absolute path into the outside", { { in_app(""), 'd', "" }, { outside + "/file", 'f', "overwritten" } } },
        { "dot-dot out of the bundle", { { in_app(""), 'd', "" }, { in_app("../evil"), 'f', "x" } } },
        { "dot-dot out of the parent", { { in_app(""), 'd', "" }, { in_app("Contents/../../../outside/file"), 'f', "x" } } },
        { "dot-dot that stays inside", { { in_app(""), 'd', "" }, { in_app("Contents/../x"), 'f', "x" } } },
        { "leading dot-dot", { { "../outside/file", 'f', "x" } } },
        { "two top-level directories", { { in_app("a"), 'f', "x" }, { "Other.app/b", 'f', "x" } } },
        { "top level is not a bundle", { { "payload/a", 'f', "x" } } },
        { "a file at the top level", { { "a", 'f', "x" } } },
        { "no entries", {} },
        // Symbolic links.
        { "link to an absolute path", { { in_app(""), 'd', "" }, { in_app("l"), 'l', "/etc" } } },
        { "link out of the bundle", { { in_app(""), 'd', "" }, { in_app("Contents/l"), 'l', "../../outside" } } },
        { "link out, then a file through it", { { in_app(""), 'd', "" }, { in_app("l"), 'l', "../../outside" }, { in_app("l/file"), 'f', "x" } } },
        { "file through a link inside", { { in_app(""), 'd', "" }, { in_app("Contents/"), 'd', "" }, { in_app("l"), 'l', "Contents" }, { in_app("l/x"), 'f', "x" } } },
        { "link chain climbing through another link",
            { { in_app(""), 'd', "" }, { in_app("a/"), 'd', "" }, { in_app("a/B"), 'l', ".." }, { in_app("C"), 'l', "a/B/.." } } },
        { "link to the bundle's parent by dot-dot", { { in_app(""), 'd', "" }, { in_app("l"), 'l', ".." } } },
        { "link with a dot", { { in_app(""), 'd', "" }, { in_app("l"), 'l', "./x" } } },
        { "empty link", { { in_app(""), 'd', "" }, { in_app("l"), 'l', "" } } },
        // Hard links.
        { "hard link to an absolute path", { { in_app(""), 'd', "" }, { in_app("h"), 'h', outside + "/file" } } },
        { "hard link out by dot-dot", { { in_app(""), 'd', "" }, { in_app("h"), 'h', "../outside/file" } } },
        { "hard link to an entry not yet unpacked", { { in_app(""), 'd', "" }, { in_app("h"), 'h', in_app("later") }, { in_app("later"), 'f', "x" } } },
        { "hard link to a symbolic link", { { in_app(""), 'd', "" }, { in_app("l"), 'l', "x" }, { in_app("h"), 'h', in_app("l") } } },
        { "hard link to a directory", { { in_app(""), 'd', "" }, { in_app("d/"), 'd', "" }, { in_app("h"), 'h', in_app("d") } } },
        // Nodes.
        { "character device", { { in_app(""), 'd', "" }, { in_app("null"), 'c', "" } } },
        { "FIFO", { { in_app(""), 'd', "" }, { in_app("fifo"), 'p', "" } } },
        // The same path twice.
        { "a file twice", { { in_app(""), 'd', "" }, { in_app("a"), 'f', "1" }, { in_app("a"), 'f', "2" } } },
        { "a link, then a file in its place", { { in_app(""), 'd', "" }, { in_app("a"), 'l', "b" }, { in_app("a"), 'f', "2" } } },
        { "a file, then a directory in its place", { { in_app(""), 'd', "" }, { in_app("a"), 'f', "1" }, { in_app("a/"), 'd', "" } } },
        // Sizes.
        { "huge sparse entry", { { in_app(""), 'd', "" }, { in_app("sparse"), 'f', "", 64 << 20 } } },
        { "highly compressed entry", { { in_app(""), 'd', "" }, { in_app("zeros"), 'f', zeros } } },
        { "total above the bound", bulky },
        { "too many entries", many },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const package = make_package(c.entries);
        // The small limits apply to all cases in the table, including those about paths and links,
        // whose entries stay well under them.
        auto const result = install_bundle(package, m_bundle, small);
        EXPECT_FALSE(result.ok());
        // The error is read only when there is one, so an install that wrongly succeeds is
        // reported by the line above and the loop goes on.
        if (!result.ok()) {
            EXPECT_EQ(result.error(), texts::install_failed);
        }
        EXPECT_EQ(snapshot(m_bundle), m_old_tree);
        expect_untouched_surroundings();
        EXPECT_FALSE(fs::exists(escape));
        // Put things back for the next case should this one have got through.
        fs::remove_all(m_bundle);
        fs::remove_all(m_outside);
        fs::create_directories(m_bundle / "Contents" / "Resources");
        fs::create_directories(m_outside);
        write_file(m_bundle / "Contents" / "Resources" / "version", "0.6.0");
        write_file(m_outside / "file", "outside");
        // Clears what an install may have left beside the bundle; otherwise the next case would
        // fail its count of one entry in the parent.
        recover_leftovers(m_bundle);
    }

    // Not a package, and a package cut short.
    auto const valid = make_package(bundle_entries("1.4.0"));
    // The first half of a good package, so its beginning is valid and the failure comes only once
    // unpacking runs out of data.
    Bytes const cut(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(valid.size() / 2));
    // These inputs use the default limits, so a refusal comes from the bytes themselves. The trees
    // are not rebuilt between them, as each must leave everything unchanged.
    for (auto const& bytes : { to_bytes("plain text"), cut, Bytes {} }) {
        EXPECT_FALSE(install_bundle(bytes, m_bundle).ok());
        EXPECT_EQ(snapshot(m_bundle), m_old_tree);
        expect_untouched_surroundings();
    }
}

// The cases run on one bundle, so the second replaces what the first installed. Since snapshots
// must match exactly, files surviving from the earlier bundle would fail it.
TEST_F(Install, ValidPackagesReplaceTheBundle)
{
    struct Case {
        char const* name;
        std::vector<Entry> entries;
        std::map<std::string, std::string> expected;
    };
    // A snapshot maps each relative path to "dir", "file:" with the content, or "link:" with the
    // unresolved target. The second package lists no directories, yet "Contents" and
    // "Contents/MacOS" must appear.
    Case const cases[] = {
        { "a framework bundle", bundle_entries("1.4.0"),
            {
                { "Contents", "dir" },
                { "Contents/Frameworks", "dir" },
                { "Contents/Frameworks/Z.framework", "dir" },
                { "Contents/Frameworks/Z.framework/Versions", "dir" },
                { "Contents/Frameworks/Z.framework/Versions/A", "dir" },
                { "Contents/Frameworks/Z.framework/Versions/A/Z", "file:framework 1.4.0" },
                { "Contents/Frameworks/Z.framework/Versions/Current", "link:A" },
                { "Contents/Frameworks/Z.framework/Z", "link:Versions/Current/Z" },
                { "Contents/Info.plist", "file:<plist>1.4.0</plist>" },
                { "Contents/MacOS", "dir" },
                { "Contents/MacOS/zorv-desktop", "file:binary 1.4.0" },
                { "Contents/Resources", "dir" },
                { "Contents/Resources/version", "file:1.4.0" },
                { "Contents/Resources/version-link", "file:1.4.0" },
            } },
        { "paths starting with ./ and implied directories",
            { { "./" + in_app("Contents/MacOS/run"), 'f', "r", -1, 06755 }, { "./" + in_app("Contents/MacOS/up"), 'l', "../Info" } },
            { { "Contents", "dir" }, { "Contents/MacOS", "dir" }, { "Contents/MacOS/run", "file:r" }, { "Contents/MacOS/up", "link:../Info" } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const package = make_package(c.entries);
        auto const result = install_bundle(package, m_bundle);
        ASSERT_TRUE(result.ok()) << result.error().text();
        EXPECT_EQ(snapshot(m_bundle), c.expected);
        expect_untouched_surroundings();
    }
    // Set-user-id and set-group-id bits are dropped; the execute bits stay.
    struct stat info {};
    // Reads the file installed by the last case of the table, so that case has to stay last. It
    // was packed with mode 06755.
    ASSERT_EQ(::stat((m_bundle / "Contents/MacOS/run").c_str(), &info), 0);
    // The mask keeps the permission and special bits and leaves out the file type, so 06755 must
    // have become exactly 0755.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
}

// Counts the installer's steps in one full run, then repeats the install once per step in a child
// process that ends at that step. After each, the bundle must be wholly old or wholly new.
TEST_F(Install, AKillAtAnyStepLeavesAWholeBundle)
{
    auto const package = make_package(bundle_entries("1.4.0"));
    TempDir reference;
    auto const new_bundle = reference.path() / app;
    fs::create_directory(new_bundle);
    // Installing into an empty bundle elsewhere gives the tree of a finished install. The
    // directory is created first because an install needs a bundle to replace.
    ASSERT_TRUE(install_bundle(package, new_bundle).ok());
    auto const new_tree = snapshot(new_bundle);

    int steps = 0;
    {
        TempDir counting;
        auto const bundle = counting.path() / app;
        fs::create_directory(bundle);
        ASSERT_TRUE(install_bundle(package, bundle, {}, [&](InstallStep) { ++steps; }).ok());
    }
    ASSERT_GT(steps, 4);

    int whole_old = 0;
    int whole_new = 0;
    for (int kill_at = 1; kill_at <= steps; ++kill_at) {
        SCOPED_TRACE("killed at step " + std::to_string(kill_at));
        pid_t const child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Each child has its own copy of memory, so its count starts at zero and does not
            // touch the parent's variables.
            int seen = 0;
            auto const result = install_bundle(package, m_bundle, {}, [&](InstallStep) {
                // _exit runs no destructors or exit handlers, so the installer gets no chance to
                // tidy up, much as with a real kill. The child also leaves through _exit if the
                // install returns; otherwise it would carry on running the test loop as a second
                // process.
                if (++seen == kill_at)
                    ::_exit(17);
            });
            ::_exit(result.ok() ? 0 : 1);
        }
        auto const status = wait_exit(child, std::chrono::minutes(1));
        ASSERT_TRUE(status.has_value());
        // 0 or 1 would mean the install returned before reaching this step, so the step count no
        // longer matched.
        EXPECT_EQ(*status, 17) << "ended otherwise than by the kill at this step";

        // Taken before the recovery, so it shows the bundle exactly as the killed install left it;
        // the recovery must then leave it unchanged.
        auto const now = snapshot(m_bundle);
        bool const is_old = now == m_old_tree;
        bool const is_new = now == new_tree;
        EXPECT_TRUE(is_old || is_new);
        whole_old += is_old;
        whole_new += is_new;

        // The next start clears what the killed install left beside the bundle.
        recover_leftovers(m_bundle);
        expect_untouched_surroundings();
        EXPECT_EQ(snapshot(m_bundle), now);

        // Restores the old bundle, as a kill after the exchange leaves the new one and the next
        // round compares with the old tree.
        fs::remove_all(m_bundle);
        fs::create_directories(m_bundle / "Contents" / "Resources");
        write_file(m_bundle / "Contents" / "Resources" / "version", "0.6.0");
    }
    // Kills landed on both sides of the exchange.
    EXPECT_GT(whole_old, 0);
    // Without both counts, an installer that never exchanged anything, or did so before its first
    // step, could pass the loop.
    EXPECT_GT(whole_new, 0);
}

// Each directory holds a differently named child, so finding the names on opposite sides proves
// that the contents changed places. A missing second path must make the call return false.
TEST_F(Install, TheExchangeSwapsTwoDirectories)
{
    auto const a = m_dir.path() / "a";
    auto const b = m_dir.path() / "b";
    fs::create_directories(a / "only-in-a");
    fs::create_directories(b / "only-in-b");
    ASSERT_TRUE(swap_entries(a, b));
    EXPECT_TRUE(fs::exists(a / "only-in-b"));
    EXPECT_TRUE(fs::exists(b / "only-in-a"));
    EXPECT_FALSE(swap_entries(a, m_dir.path() / "missing"));
    // An install needs a bundle to replace.
    auto const package = make_package(bundle_entries("1.4.0"));
    EXPECT_FALSE(install_bundle(package, m_parent / "Missing.app").ok());
}

} // namespace
} // namespace zorv::updates
