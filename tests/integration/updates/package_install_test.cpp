// Debian packages as dpkg-deb builds them: their control fields read from the bytes, malformed
// ones refused, and the install's private file, checked again after it is closed, handed over
// only when it is this program's package at the verified version for this architecture.
#include "debian_packages.h"
#include "system_testing/files.h"
#include "system_testing/process.h"
#include "system_testing/temp_dir.h"
#include "updates/debian_package.h"
#include "updates/installed.h"
#include "updates/package_install.h"
#include "updates/texts.h"

#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>

namespace zorv::updates {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using zorv::testing::read_file;
using zorv::testing::run;
using zorv::testing::shell_quoted;
using zorv::testing::TempDir;
using zorv::testing::write_file;

// Packages the tests expect to be accepted carry this architecture. When running_architecture()
// gives no value the packages are built for amd64, so make_debian_package still gets a usable
// field.
std::string const arch = std::string(running_architecture().value_or("amd64"));

// Gives the permission bits, including setuid, setgid and sticky. lstat does not follow a symbolic
// link, so a link would show its own mode and not that of its target. A path that cannot be
// examined gives 0, which matches neither 0600 nor 0700, so the mode checks fail on it.
unsigned mode_of(fs::path const& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

Bytes bytes_of(fs::path const& path)
{
    auto const text = read_file(path);
    return Bytes(text.begin(), text.end());
}

// The same fields must come out whatever the compression, since that changes only how the members
// are stored.
TEST(DebianPackage, TheControlFieldsOfWhatDpkgDebBuilds)
{
    TempDir work("deb");
    for (auto const* compression : { "gzip", "xz", "zstd", "none" }) {
        SCOPED_TRACE(compression);
        auto const package = make_debian_package(work.path(), { .version = "1.4.0", .architecture = arch, .compression = compression });
        ASSERT_FALSE(package.empty());
        EXPECT_EQ(read_control(package), (ControlFields { "zorv-desktop", "1.4.0", arch }));
    }
    // The reader reports what the package says and does not judge it: a different name, a foreign
    // architecture and additional control fields are all read without an error. Refusing such a
    // package is left to install_package.
    auto const other = make_debian_package(work.path(),
        { .package = "zorv-desktop-other", .version = "2.0.0", .architecture = "arm64", .compression = "gzip",
            .extra_control = "Section: net\nDepends: libc6\n" });
    EXPECT_EQ(read_control(other), (ControlFields { "zorv-desktop-other", "2.0.0", "arm64" }));
}

// A package put together by hand from its members, as `ar` stores them in the order given.
Bytes assemble(fs::path const& dir, std::vector<std::pair<std::string, std::string>> const& members)
{
    std::string list;
    for (auto const& [name, data] : members) {
        write_file(dir / name, data);
        list += " " + shell_quoted(name);
    }
    auto const deb = dir / "assembled.deb";
    // `ar rc` replaces members inside an existing archive and keeps their old places, so without
    // this removal a second call would inherit the members and the order of the first.
    fs::remove(deb);
    // The member names are relative to `dir`, hence the cd. The check is an EXPECT because gtest's
    // ASSERT macros return without a value and do not compile in a function that returns one.
    EXPECT_TRUE(run("cd " + shell_quoted(dir.string()) + " && ar rc assembled.deb" + list).ok());
    return bytes_of(deb);
}

// A gzip-compressed tar of the files, each named as given.
std::string control_tar(fs::path const& dir, std::vector<std::pair<std::string, std::string>> const& files)
{
    auto const root = dir / "control-root";
    // Each call starts from an empty tree, so no file of an earlier call can be picked up.
    fs::remove_all(root);
    std::string names;
    // Names are passed to tar exactly as given. For "./control" and "control" the second write
    // lands on the same file on disk, but tar is given both names and stores two entries, which is
    // how the case with two control files comes about.
    for (auto const& [name, data] : files) {
        fs::create_directories((root / name).parent_path());
        write_file(root / name, data);
        names += " " + shell_quoted(name);
    }
    EXPECT_TRUE(run("tar -C " + shell_quoted(root.string()) + " -czf " + shell_quoted((dir / "control.tar.gz").string()) + names).ok());
    return read_file(dir / "control.tar.gz");
}

TEST(DebianPackage, MalformedPackagesAreRefused)
{
    TempDir work("deb");
    auto const dir = work.path();
    std::string const control = "Package: zorv-desktop\nVersion: 1.4.0\nArchitecture: " + arch + "\n";
    auto const good_control = control_tar(dir, { { "./control", control } });
    auto const data = read_file(dir / "control.tar.gz"); // any tar will do as the data member
    auto const valid = make_debian_package(dir, { .version = "1.4.0", .architecture = arch });
    // Shows that a package assembled by hand can be read when its members are right and in order.
    // The cases below with another format number or another order are therefore not refused merely
    // for being put together with ar.
    ASSERT_TRUE(read_control(assemble(dir, { { "debian-binary", "2.0\n" }, { "control.tar.gz", good_control }, { "data.tar.gz", data } })));

    // A fixed seed gives the same bytes in every run. Random bytes do not shrink under gzip, so
    // the 5 MiB (5,242,880 bytes) put into the filler keep the compressed control member at about
    // that size.
    std::mt19937 random(7);
    std::string incompressible(5 << 20, '\0');
    for (auto& c : incompressible)
        c = char(random());
    struct Case {
        char const* name;
        Bytes package;
    };
    // The cut at 100 bytes falls inside the second member's header: 8 bytes of archive magic, a
    // 60-byte header and the 4 bytes "2.0\n" make 72, and the next header would run to 132. The
    // two size cases differ in kind: the random filler makes the compressed member large, while
    // the 70,000 equal characters compress to very little and are large only once unpacked.
    Case const cases[] = {
        { "not an archive", Bytes(4096, 0x5a) },
        { "empty", Bytes() },
        { "cut short", Bytes(valid.begin(), valid.begin() + 100) },
        { "format 3.0", assemble(dir, { { "debian-binary", "3.0\n" }, { "control.tar.gz", good_control }, { "data.tar.gz", data } }) },
        { "data before control", assemble(dir, { { "debian-binary", "2.0\n" }, { "data.tar.gz", data }, { "control.tar.gz", good_control } }) },
        { "control first", assemble(dir, { { "control.tar.gz", good_control }, { "debian-binary", "2.0\n" }, { "data.tar.gz", data } }) },
        { "a control member of another compression", assemble(dir, { { "debian-binary", "2.0\n" }, { "control.tar.bz2", good_control } }) },
        { "two control files",
            assemble(dir, { { "debian-binary", "2.0\n" }, { "control.tar.gz", control_tar(dir, { { "./control", control }, { "control", control } }) } }) },
        { "no control file",
            assemble(dir, { { "debian-binary", "2.0\n" }, { "control.tar.gz", control_tar(dir, { { "./md5sums", control } }) } }) },
        { "a control member past its bound",
            assemble(dir, { { "debian-binary", "2.0\n" },
                              { "control.tar.gz", control_tar(dir, { { "./control", control }, { "./filler", incompressible } }) } }) },
        { "a control file past its bound",
            assemble(dir, { { "debian-binary", "2.0\n" },
                              { "control.tar.gz", control_tar(dir, { { "./control", control + "Description: x\n" + std::string(70000, 'x') + "\n" } }) } }) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A refused package gives no fields at all, not the ones read before the fault was met.
        EXPECT_EQ(read_control(c.package), std::nullopt);
    }
}

// gtest makes a new fixture object for each test, so every test has its own temporary directory
// and its own build of the verified package. SetUp's ASSERT keeps a test body from running when
// dpkg-deb could not build that package.
class PackageInstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_verified = make_debian_package(m_dir.path(), { .version = "1.4.0", .architecture = arch });
        ASSERT_FALSE(m_verified.empty());
    }

    // The install's directories left below the parent.
    std::vector<std::string> left() const
    {
        std::vector<std::string> names;
        // With an error_code the iterator over a missing directory is simply at its end, so left()
        // returns an empty list instead of throwing when the parent was never made.
        std::error_code error;
        for (auto const& entry : fs::directory_iterator(m_parent, error))
            names.push_back(entry.path().filename().string());
        return names;
    }

    TempDir m_dir { "package-install" };
    // Initialised from m_dir, which must stay declared before it because members are initialised
    // in order of declaration. The fixture does not create these directories; a test that needs
    // them beforehand makes them itself.
    fs::path const m_parent { m_dir.path() / "data" / "com.zorv.desktop" / "updates" };
    Bytes m_verified;
};

TEST_F(PackageInstallTest, ThePrivateFileIsHandedOverAndRemovedAfterwards)
{
    // An install cut short earlier left its directory.
    fs::create_directories(m_parent / "install-Ab12Cd");
    // The leftover holds a file, so clearing it takes a recursive removal. The final check of
    // left() covers this directory as well as the one made by the install under test.
    write_file(m_parent / "install-Ab12Cd" / "zorv-desktop_1.3.0_amd64.deb", "old");

    std::optional<fs::path> handed;
    unsigned file_mode = 0, directory_mode = 0, parent_mode = 0;
    Bytes seen;
    // Everything about the file is recorded inside the callback, because the file and its
    // directory are gone once install_package returns. The parent already exists here, made with
    // whatever mode the umask left, so the 0700 seen during the hand-over shows that an existing
    // directory is narrowed too.
    PackageInstall const install { .directory = m_parent,
        .hand_over = [&](fs::path const& file) -> Result<void> {
            handed = file;
            file_mode = mode_of(file);
            directory_mode = mode_of(file.parent_path());
            parent_mode = mode_of(m_parent);
            seen = bytes_of(file);
            return {};
        },
        .written = {} };
    ASSERT_TRUE(install_package(m_verified, "1.4.0", install).ok());
    ASSERT_TRUE(handed.has_value());
    EXPECT_TRUE(handed->is_absolute());
    EXPECT_EQ(handed->filename(), "zorv-desktop_1.4.0_" + arch + ".deb");
    // The file lies two levels below the parent: each install gets a directory of its own, and
    // that directory is what left() would list.
    EXPECT_EQ(handed->parent_path().parent_path(), m_parent);
    EXPECT_EQ(file_mode, 0600u);
    EXPECT_EQ(directory_mode, 0700u);
    EXPECT_EQ(parent_mode, 0700u);
    EXPECT_EQ(seen, m_verified);
    EXPECT_EQ(left(), std::vector<std::string> {});
}

TEST_F(PackageInstallTest, AnythingButThisProgramAtTheVerifiedVersionNeverReachesTheHandOff)
{
    // Name, version and architecture equal those of the verified package and only the bytes
    // differ. When this build is swapped in, the control fields cannot give it away; the file has
    // to be compared with the verified bytes.
    auto const other_build = make_debian_package(m_dir.path(), { .version = "1.4.0", .architecture = arch, .compression = "gzip" });
    // Must differ from the running architecture: amd64 is paired with arm64, and anything else
    // with amd64.
    auto const other_arch = arch == "amd64" ? "arm64" : "amd64";
    struct Case {
        char const* name;
        Bytes package;
        std::function<void(fs::path const&)> written; // what happens to the file once it is closed
    };
    // The first five cases hand in an unsuitable package and leave the file alone. The rest hand
    // in the verified package and change the file on disk through `written`, so they depend on the
    // second check, made after the file is closed.
    Case const cases[] = {
        { "another package", make_debian_package(m_dir.path(), { .package = "zorv-desktop-other", .version = "1.4.0", .architecture = arch }), {} },
        { "another version", make_debian_package(m_dir.path(), { .version = "1.4.1", .architecture = arch }), {} },
        { "another architecture", make_debian_package(m_dir.path(), { .version = "1.4.0", .architecture = other_arch }), {} },
        { "architecture all", make_debian_package(m_dir.path(), { .version = "1.4.0", .architecture = "all" }), {} },
        { "not a package", Bytes(1000, 0x41), {} },
        { "swapped for another build after it was written", m_verified,
            [&](fs::path const& file) { write_file(file, std::string(other_build.begin(), other_build.end())); } },
        { "one byte added", m_verified, [](fs::path const& file) { run("printf x >> " + shell_quoted(file.string())); } },
        { "replaced by a link to the same bytes", m_verified,
            [&](fs::path const& file) {
                // Reading through the link yields exactly the verified bytes, so a comparison of
                // contents would pass. The refusal has to come from looking at the path itself and
                // finding a link there.
                auto const copy = m_dir.path() / "copy.deb";
                write_file(copy, std::string(m_verified.begin(), m_verified.end()));
                fs::remove(file);
                fs::create_symlink(copy, file);
            } },
        { "removed", m_verified, [](fs::path const& file) { fs::remove(file); } },
    };
    // The cases share one parent directory, so each must clean up fully or the next one's check of
    // left() fails as well.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.package.empty());
        bool handed = false;
        PackageInstall const install { .directory = m_parent,
            .hand_over = [&](fs::path const&) -> Result<void> {
                handed = true;
                return {};
            },
            .written = c.written };
        auto const result = install_package(c.package, "1.4.0", install);
        ASSERT_FALSE(result.ok());
        // Whatever the cause, the caller sees the same text, so the reason for a refusal cannot be
        // told from the error.
        EXPECT_EQ(result.error(), texts::install_failed);
        EXPECT_FALSE(handed);
        EXPECT_EQ(left(), std::vector<std::string> {});
    }
}

TEST_F(PackageInstallTest, AFailedHandOffFailsTheInstallAndLeavesNothing)
{
    // The callback's own error, "refused", does not reach the caller: it is replaced by the
    // general install error, and the private file is removed just as after a success.
    PackageInstall const install { .directory = m_parent,
        .hand_over = [](fs::path const&) -> Result<void> { return Error("refused"); },
        .written = {} };
    auto const result = install_package(m_verified, "1.4.0", install);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), texts::install_failed);
    EXPECT_EQ(left(), std::vector<std::string> {});
}

TEST(OwnedByPackage, DpkgsFileListOfThePackage)
{
    // A stand-alone copy of dpkg's layout, with one info/<package>.list per package and one path
    // per line. Passing it as the last argument keeps the result independent of what is installed
    // on the machine.
    TempDir admin("dpkg-admin");
    fs::create_directories(admin / "info");
    write_file(admin / "info" / "zorv-desktop.list", "/.\n/usr\n/usr/bin\n/usr/bin/zorv-desktop\n/usr/share/doc/zorv-desktop/copyright\n");
    write_file(admin / "info" / "other.list", "/usr/bin/other\n");
    struct Case {
        char const* executable;
        char const* package;
        bool owned;
    };
    // Only a whole line counts as a match: "/usr/bin/zorv" is the start of a listed path and
    // "/usr/bin/zorv-desktop-old" continues one, and neither is owned. A package without a list
    // file owns nothing, and a path without its leading slash is not completed.
    constexpr Case cases[] = {
        { "/usr/bin/zorv-desktop", "zorv-desktop", true },
        { "/usr/local/bin/zorv-desktop", "zorv-desktop", false },
        { "/home/dev/zorv/build/dev/src/main/zorv-desktop", "zorv-desktop", false },
        { "/usr/bin/zorv-desktop-old", "zorv-desktop", false },
        { "/usr/bin/zorv", "zorv-desktop", false },
        { "/usr/bin/other", "zorv-desktop", false },
        { "/usr/bin/other", "other", true },
        { "/usr/bin/zorv-desktop", "not-installed", false },
        { "usr/bin/zorv-desktop", "zorv-desktop", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.executable);
        EXPECT_EQ(owned_by_package(c.executable, c.package, admin.path()), c.owned);
    }
}

} // namespace
} // namespace zorv::updates
