// The update's last step in real processes: the shell's restart replaces the process and the new
// one is the only running copy; and, in a test build with the platform text "darwin-aarch64",
// the program checks the dev server's channel, downloads and verifies a package signed by the
// minisign tool, installs it over a throwaway bundle and restarts into the new bundle's program,
// which reports its version.
#include "devserver/devserver.h"
#include "system_testing/files.h"
#include "system_testing/process.h"
#include "system_testing/temp_dir.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write(fs::path const& path, std::string const& text, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write)
{
    fs::create_directories(path.parent_path());
    write_file(path, text);
    fs::permissions(path, perms);
}

// Starts the driver with the test's environment, less the variable the program sets for WebKit
// itself and with `data_home` as its data directory.
pid_t start_driver(std::vector<std::string> arguments, fs::path const& data_home)
{
    arguments.insert(arguments.begin(), ZORV_UPDATE_DRIVER);
    return spawn(arguments, { .environment = { { "WEBKIT_DISABLE_DMABUF_RENDERER", std::nullopt }, { "XDG_DATA_HOME", data_home.string() } } });
}

// The exit status, or nullopt if the process is still running after `deadline` (it is then stopped).
std::optional<int> finish(pid_t pid, std::chrono::milliseconds deadline)
{
    auto const status = wait_exit(pid, deadline);
    if (!status)
        stop(pid);
    return status;
}

TEST(Restart, TheProgramStartsAgainInItsPlaceAsTheOnlyCopy)
{
    TempDir dir("updates-e2e");
    auto const report = dir.path() / "report";
    pid_t const pid = start_driver({ "restart", report.string() }, dir.path() / "data");
    ASSERT_GT(pid, 0);
    auto const status = finish(pid, 60s);
    auto const started = lines_of(read_file(report));
    ASSERT_EQ(status, std::optional<int>(0)) << read_file(report);

    // The same process (exec keeps the id) started twice with its original arguments, and the
    // second start owned the application's name instead of handing over to the first. The second
    // got the user's environment, not the variable the first set for WebKit.
    std::string const expected = "start " + std::to_string(pid) + " primary user-environment " ZORV_UPDATE_DRIVER " restart " + report.string();
    ASSERT_EQ(started.size(), 2u) << read_file(report);
    EXPECT_EQ(started[0], expected);
    EXPECT_EQ(started[1], expected);
}

// The new bundle's program: it records its version, its process id and arguments, and whether the
// old copy still owned the application's name on the session bus when it started.
std::string reporting_program(std::string const& version)
{
    return "#!/bin/sh\n"
           "owner=$(gdbus call --session --dest org.freedesktop.DBus --object-path / --method org.freedesktop.DBus.NameHasOwner "
           "com.zorv.desktop)\n"
           "printf 'version "
        + version + " %s %s %s\\n' \"$$\" \"$owner\" \"$*\" >> \"$2\"\n";
}

std::string const installed_version_file = "Contents/Resources/version";

void make_bundle(fs::path const& bundle, std::string const& version)
{
    auto const exec = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    write(bundle / "Contents" / "MacOS" / "zorv-desktop", reporting_program(version), exec);
    write(bundle / installed_version_file, version);
    write(bundle / "Contents" / "Info.plist", "<plist>" + version + "</plist>");
}

TEST(EndToEnd, CheckDownloadInstallAndTheRestartedProgramReportsTheNewVersion)
{
    TempDir dir("updates-e2e");
    auto const installed = dir.path() / "Applications" / "ZORV Preview.app";
    make_bundle(installed, "0.6.0");
    // What an install killed half-way would have left beside the bundle.
    auto const leftover = dir.path() / "Applications" / ".ZORV Preview.app.update-Ab12Cd";
    write(leftover / "ZORV Preview.app" / installed_version_file, "0.5.0");

    // The release: a bundle packed, signed with the dev key by minisign and published with its
    // manifest by the dev channel script.
    auto const release = dir.path() / "release" / "ZORV Preview.app";
    make_bundle(release, "1.4.0");
    auto const channel = dir.path() / "channel";
    std::string const publish = "'" ZORV_DEV_CHANNEL "' '" + channel.string() + "' 1.4.0 --key '" ZORV_DEV_KEY "' --bundle '" + release.string()
        + "'";
    ASSERT_TRUE(run(publish).ok());

    DevServer server({ .auto_user = "dev-user", .updates_dir = channel, .arguments = {} });
    auto const report = dir.path() / "report";
    pid_t const pid = start_driver({ "update", report.string(), installed.string() }, dir.path() / "data");
    ASSERT_GT(pid, 0);
    auto const status = finish(pid, 120s);
    ASSERT_EQ(status, std::optional<int>(0)) << read_file(report);

    // The process that ran the program became the new bundle's program, with the program's
    // arguments, after the old copy had given up the application's name.
    auto const reported = lines_of(read_file(report));
    ASSERT_EQ(reported.size(), 1u) << read_file(report);
    EXPECT_EQ(reported[0], "version 1.4.0 " + std::to_string(pid) + " (false,) update " + report.string() + " " + installed.string());

    EXPECT_EQ(read_file(installed / installed_version_file), "1.4.0");
    EXPECT_EQ(read_file(installed / "Contents" / "MacOS" / "zorv-desktop"), reporting_program("1.4.0"));
    EXPECT_FALSE(fs::exists(leftover));
    std::vector<std::string> beside;
    for (auto const& entry : fs::directory_iterator(installed.parent_path()))
        beside.push_back(entry.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string> { "ZORV Preview.app" });

    // The exit was requested like any other: the run-event handler recorded it.
    auto const audit = read_file(dir.path() / "data" / "com.zorv.desktop" / "qa-runtime.jsonl");
    EXPECT_NE(audit.find("\"event\":\"quit_requested\""), std::string::npos) << audit;

    // One manifest and one package fetched from the channel, both answered.
    auto const manifests = server.log_of("manifest");
    auto const packages = server.log_of("releases");
    ASSERT_EQ(manifests.size(), 1u);
    ASSERT_EQ(packages.size(), 1u);
    EXPECT_EQ(manifests[0]["status"], 200);
    EXPECT_EQ(packages[0]["path"], "/releases/1.4.0/ZORV-Desktop-1.4.0-macos-arm64.app.tar.gz");
    EXPECT_EQ(packages[0]["status"], 200);
}

} // namespace
} // namespace zorv::testing
