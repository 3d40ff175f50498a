// The program's update commands against the dev server's channel over real HTTPS: the program's
// own setup (built-in origin, manifest URL, key and trusted authority of the dev build) on the
// in-memory shell, releases published by the dev channel script and signed by the minisign tool,
// and the dev server's switches for what a channel can answer.
#include "main/commands.h"
#include "main/events.h"
#include "main/setup.h"
#include "memory_shell/memory_shell.h"
#include "devserver/devserver.h"
#include "system_testing/files.h"
#include "system_testing/process.h"
#include "system_testing/snapshot.h"
#include "system_testing/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zorv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using shell::memory::Harness;
using testing::DevServer;
using testing::run;
using testing::TempDir;

// The result is compared with the program's reply as text, so the order of the keys counts.
// ordered_json keeps them as written here; the plain json type would sort them and put "busy"
// first. A null `version` becomes a JSON null, the state in which no release is on offer.
std::string status_json(char const* phase, char const* version, std::string_view message)
{
    return nlohmann::ordered_json { { "enabled", true }, { "busy", false }, { "phase", phase },
        { "version", version ? nlohmann::ordered_json(version) : nlohmann::ordered_json(nullptr) },
        { "message", message } }
        .dump();
}

// These texts are spelled out instead of being taken from the program's constants, so a change of
// wording there shows up as a failure here.
constexpr std::string_view available = "Новая версия доступна. Сначала скачайте и проверьте подпись.";
constexpr std::string_view verified = "Подпись и версия подтверждены. Выйдите из аккаунта перед установкой.";
constexpr std::string_view nothing_new = "Новых обновлений нет или канал приостановлен.";
constexpr std::string_view not_verified = "Подпись или версия пакета не подтверждена. Установка запрещена.";
constexpr std::string_view not_allowed = "Адрес или платформа обновления не разрешены.";
constexpr std::string_view bad_answer = "Недопустимый ответ сервера обновлений.";
constexpr std::string_view too_large = "Пакет обновления превышает допустимый размер.";

// The channel directory and the server are made once and shared by the tests, while each test gets
// a data directory and a bundle directory of its own.
class DevChannel : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_root = new TempDir("dev-channel");
        auto const channel = (*s_root / "channel").string();
        // The two macros are string literals that the compiler joins to their neighbours. The
        // paths stand in single quotes for the shell, so none of them may contain a single quote.
        auto const publish = [&](std::string const& arguments) {
            return run("'" ZORV_DEV_CHANNEL "' '" + channel + "' " + arguments + " --key '" ZORV_DEV_KEY "'").ok();
        };
        std::string const at = " --manifest updates/preview/";
        // The chain stops at the first command that fails. The first one publishes the ordinary
        // 1.4.0, which the manifest-only commands then offer again. Each command after it names a
        // manifest of its own, so the default manifest goes on offering the plain 1.4.0 that
        // several cases rely on.
        s_published = publish("1.4.0")
            // The same bytes, signed under the name of 1.3.0 and offered as 1.4.0.
            && publish("1.4.0 --manifest-only --signed-as 1.3.0" + at + "replay.json")
            && publish("1.4.0 --manifest-only --url 'https://localhost:18444/releases/1.4.0/ZORV-Desktop-1.4.0-macos-arm64.app.tar.gz?x=1'" + at
                + "query.json")
            && publish("1.4.0-beta.1" + at + "prerelease.json") && publish("0.5.0" + at + "older.json")
            && publish("0.6.0" + at + "running.json");
        s_server = new DevServer({ .auto_user = "dev-user", .updates_dir = *s_root / "channel", .arguments = {} });
    }
    static void TearDownTestSuite()
    {
        // The server goes first, because it serves files out of the directory that the second
        // delete removes.
        delete s_server;
        delete s_root;
    }

    void SetUp() override
    {
        // A failed assertion in SetUp keeps the test body from running, so a channel that could
        // not be published is reported as such and not as wrong update answers.
        ASSERT_TRUE(s_published);
        s_server->reset();
        // The counter is raised here and only read for the bundle below, so both directories of
        // one test carry the same number: data-1 goes with Applications-1.
        m_data_home = *s_root / ("data-" + std::to_string(++s_runs));
        fs::create_directories(m_data_home);
        // The environment belongs to the whole process; the last argument lets this value replace
        // the one a previous test left. It has to be set before start() runs the program's setup.
        setenv("XDG_DATA_HOME", m_data_home.c_str(), 1);
        // Only the Contents directory is created. The executable that start() names for the
        // relaunch does not exist, which is enough while no case gets as far as a restart.
        m_bundle = *s_root / ("Applications-" + std::to_string(s_runs)) / "ZORV Preview.app";
        fs::create_directories(m_bundle / "Contents");
    }

    // The program's setup, as the test build with the darwin platform text runs it, or as this
    // Linux build ships.
    std::unique_ptr<Harness> start(bool darwin = true)
    {
        auto config = shell::load_config();
        EXPECT_TRUE(config.ok());
        shell::Hooks hooks;
        hooks.invoke = app::dispatch;
        if (darwin) {
            app::UpdatePlatform const platform { .platform = []() -> std::optional<std::string> { return "darwin-aarch64"; },
                .bundle = m_bundle,
                .package_executable = std::nullopt,
                .relaunch = m_bundle / "Contents" / "MacOS" / "zorv-desktop" };
            // The hook captures the platform by copy, since the local it comes from ends with this
            // block, before the harness is even built. A reference would dangle.
            hooks.setup = [platform](shell::App const& app) { return app::setup_for(app, platform); };
        } else {
            hooks.setup = app::setup;
        }
        auto harness = std::make_unique<Harness>(std::move(*config), std::move(hooks));
        // The harness is returned even when the start failed; the expectation only records the
        // failure.
        EXPECT_TRUE(harness->start(app::on_run_event).ok());
        return harness;
    }

    // "null", or "rejected: " and the text.
    static std::string call(Harness& harness, std::string const& command)
    {
        // Every command is sent from the "control" window with an empty argument object. The
        // prefix on errors keeps them apart from results, as no JSON value begins with that word.
        auto const outcome = harness.call_and_wait(*harness.app().window("control"), json { { "cmd", command }, { "args", json::object() } }.dump());
        return outcome.resolved() ? outcome.value_json() : "rejected: " + outcome.error();
    }

    static inline TempDir* s_root = nullptr;
    static inline DevServer* s_server = nullptr;
    static inline bool s_published = false;
    static inline int s_runs = 0;
    fs::path m_data_home;
    fs::path m_bundle;
};

struct Step {
    char const* command;
    std::string reply;  // "null" or "rejected: TEXT"
    std::string status; // update_status afterwards
};

// The prefix must stay the same as the one in call(), whose result it is compared with.
std::string rejected(std::string_view text) { return "rejected: " + std::string(text); }

TEST_F(DevChannel, WhatTheChannelAnswersIsWhatThePageSees)
{
    struct Case {
        char const* name;
        json fault; // the manifest's, for the first request
        std::vector<Step> steps;
    };
    // A null fault leaves the channel as published. The package signed for 1.3.0 passes the check,
    // since its manifest says 1.4.0, and is caught only at the download; the install after it then
    // finds nothing verified. The size limit is 65536 bytes. One byte more is a bad answer when
    // the length is announced, and too large when the body arrives in chunks and has to be
    // counted. Where the check itself fails, the status holds no version, so a download after it
    // has nothing to fetch.
    Case const cases[] = {
        { "a signed release", nullptr,
            { { "update_check", "null", status_json("available", "1.4.0", available) },
                { "update_download", "null", status_json("verified", "1.4.0", verified) } } },
        { "a package signed for 1.3.0 offered as 1.4.0", { { "serve", "updates/preview/replay.json" } },
            { { "update_check", "null", status_json("available", "1.4.0", available) },
                { "update_download", rejected(not_verified), status_json("error", "1.4.0", not_verified) },
                { "update_install", rejected("Сначала скачайте и проверьте обновление."),
                    status_json("error", "1.4.0", "Сначала скачайте и проверьте обновление.") } } },
        { "no content", { { "status", 204 } }, { { "update_check", "null", status_json("idle", nullptr, nothing_new) } } },
        { "a redirect to a manifest that would offer an update",
            { { "status", 302 }, { "location", "https://localhost:18444/updates/preview/latest.json" } },
            { { "update_check", rejected(bad_answer), status_json("error", nullptr, bad_answer) } } },
        { "a manifest of exactly the limit", { { "body_size", 65536 } },
            { { "update_check", "null", status_json("available", "1.4.0", available) } } },
        { "one byte over, announced", { { "body_size", 65537 } },
            { { "update_check", rejected(bad_answer), status_json("error", nullptr, bad_answer) } } },
        { "one byte over, not announced", { { "body_size", 65537 }, { "chunked", true } },
            { { "update_check", rejected(too_large), status_json("error", nullptr, too_large) } } },
        { "a pre-release", { { "serve", "updates/preview/prerelease.json" } },
            { { "update_check", rejected(not_allowed), status_json("error", nullptr, not_allowed) },
                { "update_download", rejected("Сначала проверьте обновления."),
                    status_json("error", nullptr, "Сначала проверьте обновления.") } } },
        { "a package URL with a query", { { "serve", "updates/preview/query.json" } },
            { { "update_check", rejected(not_allowed), status_json("error", nullptr, not_allowed) } } },
        { "an older version", { { "serve", "updates/preview/older.json" } },
            { { "update_check", "null", status_json("idle", nullptr, nothing_new) } } },
        { "the running version", { { "serve", "updates/preview/running.json" } },
            { { "update_check", "null", status_json("idle", nullptr, nothing_new) } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // This clears the request log, which is counted from zero below, and any fault still set
        // from the row before. The new harness starts again at the idle status, though the rows
        // share the data directory of the test.
        s_server->reset();
        if (!c.fault.is_null())
            s_server->set_fault("manifest", c.fault);
        auto harness = start();
        EXPECT_EQ(call(*harness, "update_status"),
            status_json("idle", nullptr, "Проверьте обновления вручную. Установка перезапустит ZORV."));
        std::size_t downloads = 0;
        for (auto const& step : c.steps) {
            SCOPED_TRACE(step.command);
            EXPECT_EQ(call(*harness, step.command), step.reply);
            EXPECT_EQ(call(*harness, "update_status"), step.status);
            // A download is counted when it should reach the server, whether or not the package is
            // then accepted: the 1.3.0 package counts as one request, and the pre-release, refused
            // for want of a successful check, as none.
            downloads += std::string_view(step.command) == "update_download" && step.reply != rejected("Сначала проверьте обновления.");
        }
        // One manifest request per check, a redirect not followed; packages only when downloaded.
        auto const manifests = s_server->log_of("manifest");
        // Each case runs exactly one check. The redirect points at the path that was asked for, so
        // following it would show here as a second entry. The assertion also guards the index
        // below.
        ASSERT_EQ(manifests.size(), 1u);
        EXPECT_EQ(manifests[0]["path"], "/updates/preview/latest.json");
        EXPECT_EQ(s_server->log_of("releases").size(), downloads);
        EXPECT_FALSE(harness->restart_requested());
    }
}

TEST_F(DevChannel, TheLinuxBuildChecksAndDownloadsButACopyNotFromItsPackageRefusesToInstall)
{
    // This build's own platform, as the build tree runs it: dpkg does not list its executable.
    std::string const linux_entry = "updates/preview/linux.json";
    auto const deb = *s_root / "zorv-desktop.deb";
    auto const tree = *s_root / "deb-tree";
    fs::create_directories(tree / "DEBIAN");
    // The architecture is asked of dpkg on this machine, and the tr strips the line break that
    // would otherwise end up inside the control file. The same question gives the file name
    // expected at the end of the test.
    testing::write_file(tree / "DEBIAN" / "control",
        "Package: zorv-desktop\nVersion: 1.4.0\nArchitecture: " + testing::output_of("dpkg --print-architecture | tr -d '\\n'")
            + "\nMaintainer: ZORV Desktop <desktop@zorv.example>\nDescription: test\n test\n");
    ASSERT_TRUE(run("dpkg-deb --root-owner-group --build '" + tree.string() + "' '" + deb.string() + "' >/dev/null").ok());
    // The package joins the shared channel under a manifest of its own, so the one that the other
    // test reads is left alone, whichever of them runs first.
    ASSERT_TRUE(run("'" ZORV_DEV_CHANNEL "' '" + (*s_root / "channel").string() + "' 1.4.0 --package '" + deb.string() + "' --manifest " + linux_entry
        + " --key '" ZORV_DEV_KEY "' >/dev/null")
                    .ok());
    // The program still asks for its usual manifest; the server answers that request with the
    // Linux one.
    s_server->set_fault("manifest", { { "serve", linux_entry } });

    auto harness = start(false);
    constexpr std::string_view not_from_package = "Эта копия ZORV установлена не из пакета. Установите новую версию тем же способом, каким установлена эта.";
    EXPECT_EQ(call(*harness, "update_check"), "null");
    EXPECT_EQ(call(*harness, "update_status"), status_json("available", "1.4.0", available));
    EXPECT_EQ(call(*harness, "update_download"), "null");
    EXPECT_EQ(call(*harness, "update_status"), status_json("verified", "1.4.0", verified));
    // Taken after the download, so that whatever the earlier steps wrote is already part of the
    // picture and only the install is measured.
    auto const before = testing::snapshot(m_data_home);
    EXPECT_EQ(call(*harness, "update_install"), rejected(not_from_package));
    // The refused install turns the verified status into an error but keeps the version.
    EXPECT_EQ(call(*harness, "update_status"), status_json("error", "1.4.0", not_from_package));
    EXPECT_FALSE(harness->restart_requested());
    auto const releases = s_server->log_of("releases");
    // Exactly one package request: the refused install did not fetch the package again.
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases[0]["path"], "/releases/1.4.0/ZORV-Desktop-1.4.0-linux-" + testing::output_of("dpkg --print-architecture | tr -d '\\n'") + ".deb");
    // The refusal touched no file: the data directory is as it was before the install.
    EXPECT_EQ(testing::snapshot(m_data_home), before);
}

} // namespace
} // namespace zorv
