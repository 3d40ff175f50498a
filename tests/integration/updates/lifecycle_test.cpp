// The update lifecycle against a local HTTPS update channel with packages signed by the minisign
// tool, installed into a throwaway bundle. The sign-in service's hand-off is simulated.
#include "dev_fetch_settings.h"
#include "http_testing/test_server.h"
#include "minisign_key_pair.h"
#include "system_testing/snapshot.h"
#include "test_packages.h"
#include "updates/install.h"
#include "updates/texts.h"
#include "updates/updates.h"

#include <future>
#include <gtest/gtest.h>
#include <map>
#include <mutex>

namespace zorv::updates {
namespace {

using namespace testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// The same path is registered on the server, put into the configuration and used for the manifest
// URL, so these three must agree.
constexpr char const* manifest_path = "/updates/preview/latest.json";
// Given to the service as the key to reject. When the configuration carries this same key, the
// service must report the channel as disabled.
constexpr char const* rejected_key = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMDAwMDAwMDAwMDAwMDAwMApSV1FBQUFBQUFB"
                                     "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQQo=";
// The error that the simulated hand-off returns for a signed-in user. The tests expect the service
// to pass it on unchanged, both as the result and as the status message.
constexpr Error signed_in { "Сначала выйдите из аккаунта и завершите вход перед обновлением." };

// For "1.4.0" this gives "/releases/1.4.0/ZORV-Desktop-1.4.0-macos-arm64.app.tar.gz". The last
// part is the file name passed when the packages are signed, so changing one without the other
// breaks verification.
std::string package_path(std::string const& version)
{
    return "/releases/" + version + "/ZORV-Desktop-" + version + "-macos-arm64.app.tar.gz";
}

// What the update channel serves; the test changes it between cases.
struct Channel {
    // Guards the fields below, which the test thread changes while the server's handlers read
    // them. It is not recursive, so code holding it must not call offer(), which locks it too.
    std::mutex mutex;
    int manifest_status { 200 };
    std::string manifest;
    // When true, the manifest handler waits at the server's gate before it answers, which keeps a
    // check in progress for as long as a test needs.
    bool hold_manifest { false };
    int package_status { 200 };
    // Archive bytes by request path; a path that is not in the map answers 404.
    std::map<std::string, std::string> packages;
};

struct Signed {
    std::string package;
    std::string signature;
};

// Runs the real update service against a local server and a throwaway bundle. Tests change what
// the channel offers, call the service, and compare its status, the callback counters and the
// bundle on disk.
class Lifecycle : public ::testing::Test {
public:
    // Keys and signed packages are made once for the whole suite and shared by its tests, which
    // only read them. They vary one thing at a time: who signed, which file name was signed, and
    // whether the content is a bundle.
    static void SetUpTestSuite()
    {
        s_ours = new KeyPair;
        s_theirs = new KeyPair;
        auto const bundle_140 = make_package(bundle_entries("1.4.0"));
        std::string const bytes(bundle_140.begin(), bundle_140.end());
        s_good = new Signed { bytes, s_ours->sign(bytes, "ZORV-Desktop-1.4.0-macos-arm64.app.tar.gz") };
        s_foreign = new Signed { bytes, s_theirs->sign(bytes, "ZORV-Desktop-1.4.0-macos-arm64.app.tar.gz") };
        // The bytes and the key are right and only the signed name says 1.3.0. A check of the
        // signature over the bytes alone would accept this when it is offered as 1.4.0.
        s_replay = new Signed { bytes, s_ours->sign(bytes, "ZORV-Desktop-1.3.0-macos-arm64.app.tar.gz") };
        std::string const garbage = "not an archive at all";
        // Properly signed under the right name, so it passes verification and fails only when it
        // is unpacked during the install.
        s_not_a_bundle = new Signed { garbage, s_ours->sign(garbage, "ZORV-Desktop-1.4.0-macos-arm64.app.tar.gz") };
    }
    static void TearDownTestSuite()
    {
        delete s_ours;
        delete s_theirs;
        delete s_good;
        delete s_foreign;
        delete s_replay;
        delete s_not_a_bundle;
    }

    void SetUp() override
    {
        // The suite setup has no checks of its own, so a failure to make keys or signatures shows
        // up here. A fatal failure in SetUp keeps the test body from running.
        ASSERT_TRUE(s_ours->made && s_theirs->made && !s_good->signature.empty());
        auto& server = m_server.server();
        server.Get(manifest_path, [this](httplib::Request const&, httplib::Response& res) {
            bool hold;
            {
                // The flag is copied under the lock and the lock is dropped before waiting.
                // Holding it at the gate would block any test code that wants to change the
                // channel meanwhile.
                std::lock_guard lock(m_channel.mutex);
                hold = m_channel.hold_manifest;
            }
            if (hold)
                m_server.gate.wait(20s);
            // Locked again after the wait, so the answer reflects the channel as it is when the
            // gate opens, not as it was when the request came in.
            std::lock_guard lock(m_channel.mutex);
            res.status = m_channel.manifest_status;
            // A redirect gets a Location and no body, and 204 gets no body at all; other statuses
            // send the stored manifest, even when it is empty.
            if (res.status == 302)
                res.set_header("Location", "/elsewhere");
            else if (res.status != 204)
                res.set_content(m_channel.manifest, "application/json");
        });
        server.Get(R"(/releases/.*)", [this](httplib::Request const& req, httplib::Response& res) {
            std::lock_guard lock(m_channel.mutex);
            auto const found = m_channel.packages.find(req.path);
            // An unknown path gives 404 whatever package_status says. The entry is read only for
            // status 200, which cannot happen when nothing was found.
            res.status = found == m_channel.packages.end() ? 404 : m_channel.package_status;
            if (res.status == 200)
                res.set_content(found->second, "application/gzip");
        });
        // The routes are registered before the server starts, so no request can arrive before its
        // handler exists.
        ASSERT_TRUE(m_server.start());
        // The bundle lies directly in the temporary directory as its only entry, which lets a test
        // detect leftovers by counting.
        m_bundle = m_dir.path() / "ZORV Preview.app";
        fs::create_directories(m_bundle / "Contents" / "Resources");
        write_file(m_bundle / "Contents" / "Resources" / "version", "0.6.0");
        m_old_tree = snapshot(m_bundle);
    }

    // The updater's configuration as the application would supply it. Only the public key varies
    // between tests, which is enough to get a working, an unreadable or a switched-off channel.
    json plugins(std::string const& key) const
    {
        auto const origin = m_server.origin();
        return {
            { "desktopDistribution", { { "channel", "preview" }, { "enabled", true }, { "origin", origin } } },
            { "updater",
                { { "allowDowngrades", false }, { "endpoints", { origin + manifest_path } }, { "pubkey", key },
                    { "requireSignedVersion", true }, { "windows", { { "installMode", "basicUi" } } } } },
        };
    }

    // Makes a new service with an empty history, so a test never inherits a selected update or a
    // downloaded package. Without the last argument the installable callback stays empty.
    std::shared_ptr<Updates> updates(std::string const& key, bool has_platform = true, std::function<Result<void>()> installable = {})
    {
        Options options;
        options.installable = std::move(installable);
        options.origin = m_server.origin();
        options.manifest_url = m_server.origin() + manifest_path;
        options.rejected_key = rejected_key;
        // An empty answer stands for a system that has no packages. The other value must equal the
        // key under "platforms" in manifest(), or a check would find no package for it.
        options.platform = [has_platform]() -> std::optional<std::string> {
            if (!has_platform)
                return std::nullopt;
            return "darwin-aarch64";
        };
        options.fetch = dev_fetch_settings();
        // Runs the real installer on the throwaway bundle. The path is captured by value, so the
        // callback does not depend on the fixture for it.
        options.install = [bundle = m_bundle](Bytes const& package, Update const&) { return install_bundle(package, bundle); };
        // Only counts, so the process lives on after an install and the tests can look at the
        // state the service is left in.
        options.restart = [this] { ++m_restarts; };
        return Updates::create(plugins(key), std::move(options));
    }

    // A manifest in the "platforms" form offering `version` at `path`.
    std::string manifest(std::string const& version, std::string const& path, std::string const& signature) const
    {
        return json { { "version", version }, { "notes", "Исправления" }, { "pub_date", "2026-12-30T08:00:00Z" },
            { "platforms", { { "darwin-aarch64", { { "url", m_server.origin() + path }, { "signature", signature } } } } } }
            .dump();
    }

    // Replaces the manifest but adds to the stored packages. The suffix goes only into the URL in
    // the manifest, while the package stays under its plain path. Takes the channel lock itself,
    // so the caller must not hold it.
    void offer(std::string const& version, Signed const& package, std::string const& path_suffix = {})
    {
        std::lock_guard lock(m_channel.mutex);
        m_channel.manifest = manifest(version, package_path(version) + path_suffix, package.signature);
        m_channel.packages[package_path(version)] = package.package;
    }

    // Each call to prepare is counted, even one that refuses, so a count of zero proves the
    // service never got as far as the hand-off.
    Handoff handoff(bool signed_out)
    {
        return {
            .prepare = [this, signed_out]() -> Result<void> {
                ++m_prepared;
                if (!signed_out)
                    return signed_in;
                return {};
            },
            .release = [this] { ++m_released; },
        };
    }

    static inline KeyPair* s_ours = nullptr;
    static inline KeyPair* s_theirs = nullptr;
    static inline Signed* s_good = nullptr;
    static inline Signed* s_foreign = nullptr;
    static inline Signed* s_replay = nullptr;
    static inline Signed* s_not_a_bundle = nullptr;

    // Members are destroyed in reverse order, so the channel outlives the server whose handlers
    // use it.
    Channel m_channel;
    TestServer m_server;
    TempDir m_dir;
    fs::path m_bundle;
    std::map<std::string, std::string> m_old_tree;
    std::atomic<int> m_restarts { 0 };
    std::atomic<int> m_prepared { 0 };
    std::atomic<int> m_released { 0 };
};

// Both installs call the same method; they differ only in whether the simulated hand-off agrees or
// returns the signed-in error.
enum class Op {
    Check,
    Download,
    InstallSignedOut,
    InstallSignedIn,
};

// One operation and the status expected right after it. When an error is given, it must be both
// the returned error and the status message.
struct Step {
    Op op;
    std::optional<Error> error; // nullopt: succeeds
    char const* phase;
    char const* version; // nullptr: none
};

TEST_F(Lifecycle, SequencesOfOperations)
{
    using Setup = std::function<void(Lifecycle&)>;
    // The two flags come last and have defaults, so only cases that need a missing platform or an
    // unreadable key mention them.
    struct Case {
        char const* name;
        Setup setup;
        std::vector<Step> steps;
        bool has_platform { true };
        bool broken_key { false };
    };
    auto const offer_good = [](Lifecycle& t) { t.offer("1.4.0", *s_good); };
    // The text is captured by value because the returned function runs later, when the parameter
    // no longer exists.
    auto const offer_manifest = [](std::string text) {
        return [text](Lifecycle& t) {
            std::lock_guard lock(t.m_channel.mutex);
            t.m_channel.manifest = text;
        };
    };
    // Steps share one service, so a case can show what is kept between calls. In "install while
    // signed in", the refused install uses up the package, so the next install asks for a
    // download. That download works without a new check, because the selected update is kept, and
    // the last install succeeds.
    Case const cases[] = {
        { "nothing newer", [](Lifecycle& t) { t.offer("0.6.0", *s_good); }, { { Op::Check, {}, "idle", nullptr } } },
        { "an older version", [](Lifecycle& t) { t.offer("0.5.0", *s_good); }, { { Op::Check, {}, "idle", nullptr } } },
        { "204 from the manifest URL",
            [](Lifecycle& t) {
                std::lock_guard lock(t.m_channel.mutex);
                t.m_channel.manifest_status = 204;
            },
            { { Op::Check, {}, "idle", nullptr } } },
        { "a redirect from the manifest URL",
            [](Lifecycle& t) {
                // The offer comes first because it takes the same lock. It stays valid here, so
                // only the redirect can be the reason for the refusal.
                t.offer("1.4.0", *s_good);
                std::lock_guard lock(t.m_channel.mutex);
                t.m_channel.manifest_status = 302;
            },
            { { Op::Check, texts::bad_answer, "error", nullptr } } },
        { "a pre-release", [](Lifecycle& t) { t.offer("1.4.0-beta.1", *s_good); },
            { { Op::Check, texts::update_not_allowed, "error", nullptr } } },
        { "a package URL with a query", [](Lifecycle& t) { t.offer("1.4.0", *s_good, "?x=1"); },
            { { Op::Check, texts::update_not_allowed, "error", nullptr } } },
        { "a manifest that is not JSON", offer_manifest("{\"version\":"), { { Op::Check, texts::manifest_not_json, "error", nullptr } } },
        { "a manifest without our platform", offer_manifest(R"({"version":"1.4.0","platforms":{"windows-x86_64":{"url":"https://x/","signature":"s"}}})"),
            { { Op::Check, texts::manifest_rejected, "error", nullptr } } },
        { "no platform", offer_good, { { Op::Check, texts::platform_unsupported, "error", nullptr } }, false },
        { "a key the updater cannot read", offer_good, { { Op::Check, texts::bad_configuration, "error", nullptr } }, true, true },
        { "download before any check", offer_good, { { Op::Download, texts::check_first, "error", nullptr } } },
        { "install before any check", offer_good, { { Op::InstallSignedOut, texts::nothing_selected, "error", nullptr } } },
        { "install right after a check", offer_good,
            { { Op::Check, {}, "available", "1.4.0" }, { Op::InstallSignedOut, texts::download_first, "error", "1.4.0" } } },
        { "install while signed in", offer_good,
            { { Op::Check, {}, "available", "1.4.0" }, { Op::Download, {}, "verified", "1.4.0" },
                { Op::InstallSignedIn, signed_in, "error", "1.4.0" },
                // The package was taken out; the update is still held.
                { Op::InstallSignedOut, texts::download_first, "error", "1.4.0" }, { Op::Download, {}, "verified", "1.4.0" },
                { Op::InstallSignedOut, {}, "installing", "1.4.0" } } },
        { "signed by another key", [](Lifecycle& t) { t.offer("1.4.0", *s_foreign); },
            { { Op::Check, {}, "available", "1.4.0" }, { Op::Download, texts::not_verified, "error", "1.4.0" },
                { Op::InstallSignedOut, texts::download_first, "error", "1.4.0" } } },
        { "a package signed for 1.3.0 offered as 1.4.0", [](Lifecycle& t) { t.offer("1.4.0", *s_replay); },
            { { Op::Check, {}, "available", "1.4.0" }, { Op::Download, texts::not_verified, "error", "1.4.0" } } },
        { "the package URL answers 204",
            [](Lifecycle& t) {
                // The manifest still answers 200, so the check succeeds and the 204 is met only by
                // the download, which has its own error for it.
                t.offer("1.4.0", *s_good);
                std::lock_guard lock(t.m_channel.mutex);
                t.m_channel.package_status = 204;
            },
            { { Op::Check, {}, "available", "1.4.0" }, { Op::Download, texts::package_unavailable, "error", "1.4.0" } } },
        { "the package is missing",
            [](Lifecycle& t) {
                t.offer("1.4.0", *s_good);
                std::lock_guard lock(t.m_channel.mutex);
                // The manifest goes on offering a path that now answers 404, so the check passes
                // and the download fails.
                t.m_channel.packages.clear();
            },
            { { Op::Check, {}, "available", "1.4.0" }, { Op::Download, texts::bad_answer, "error", "1.4.0" } } },
        { "a new check drops the verified package", offer_good,
            { { Op::Check, {}, "available", "1.4.0" }, { Op::Download, {}, "verified", "1.4.0" }, { Op::Check, {}, "available", "1.4.0" },
                { Op::InstallSignedOut, texts::download_first, "error", "1.4.0" } } },
        { "a validly signed package that is no bundle", [](Lifecycle& t) { t.offer("1.4.0", *s_not_a_bundle); },
            { { Op::Check, {}, "available", "1.4.0" }, { Op::Download, {}, "verified", "1.4.0" },
                { Op::InstallSignedOut, texts::install_failed, "error", "1.4.0" } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(m_channel.mutex);
            // Undoes what the previous case changed, before this case's setup runs. The gate flag
            // is not reset, as no case here sets it.
            m_channel.manifest_status = 200;
            m_channel.manifest.clear();
            m_channel.package_status = 200;
            m_channel.packages.clear();
        }
        m_restarts = m_prepared = m_released = 0;
        c.setup(*this);
        // A new service for each case; reusing one would carry over its selected update, or stay
        // busy after a successful install.
        auto service = updates(c.broken_key ? std::string("bm90IGEga2V5") : s_ours->config_key, c.has_platform);
        int expected_prepared = 0;
        int expected_released = 0;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            auto const& step = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i + 1));
            Result<void> result;
            switch (step.op) {
            case Op::Check:
                result = service->check();
                break;
            case Op::Download:
                result = service->download();
                break;
            case Op::InstallSignedOut:
            case Op::InstallSignedIn: {
                // These two errors are found before the hand-off, so prepare must not have been
                // called. An empty optional differs from both, so a successful install counts as
                // reaching it. For "install while signed in" the installs add 1, 0 and 1, giving
                // 2.
                bool const reaches_handoff = step.error != texts::nothing_selected && step.error != texts::download_first;
                expected_prepared += reaches_handoff ? 1 : 0;
                // Release is expected only where prepare succeeded and the install then failed. A
                // refusal by prepare itself leaves nothing to release, and a successful install
                // goes on to the restart.
                expected_released += step.error == texts::install_failed ? 1 : 0;
                result = service->install(handoff(step.op == Op::InstallSignedOut));
                break;
            }
            }
            if (step.error) {
                ASSERT_FALSE(result.ok());
                EXPECT_EQ(result.error(), *step.error);
            } else {
                ASSERT_TRUE(result.ok()) << result.error().text();
            }
            auto const status = service->status();
            EXPECT_TRUE(status.enabled);
            EXPECT_EQ(status.phase, step.phase);
            // A null version means that the status must hold no version, which is different from
            // an empty string.
            EXPECT_EQ(status.version, step.version ? std::optional<std::string>(step.version) : std::nullopt);
            // Successful steps are not checked for their message here; the tests that compare the
            // whole JSON cover those texts.
            if (step.error) {
                EXPECT_EQ(status.message, step.error->text());
            }
            // After a successful install the service stays busy and one restart has been asked
            // for. The expected restart count is per step, not a running total, so such an install
            // has to be the last step of its case.
            bool const installed = step.op == Op::InstallSignedOut && !step.error;
            EXPECT_EQ(status.busy, installed);
            EXPECT_EQ(m_restarts, installed ? 1 : 0);
            // Checked after every step, so a check, a download or a failed install that touches
            // the bundle is caught where it happens.
            EXPECT_EQ(snapshot(m_bundle).at("Contents/Resources/version"), std::string("file:") + (installed ? "1.4.0" : "0.6.0"));
        }
        // Compared once per case, because the counters add up over all its steps.
        EXPECT_EQ(m_prepared, expected_prepared);
        EXPECT_EQ(m_released, expected_released);
        // Leave the old bundle in place for the next case.
        fs::remove_all(m_bundle);
        // Rebuilds version 0.6.0, since a case that ended in an install leaves 1.4.0 behind and
        // the next one expects the old version.
        fs::create_directories(m_bundle / "Contents" / "Resources");
        write_file(m_bundle / "Contents" / "Resources" / "version", "0.6.0");
    }
}

// With a verified package and a willing hand-off, the installable callback is the only thing that
// can stop this install. It must do so before prepare is called.
TEST_F(Lifecycle, ACopyThatCannotBeUpdatedInPlaceRefusesBeforeTheHandOff)
{
    offer("1.4.0", *s_good);
    auto service = updates(s_ours->config_key, true, []() -> Result<void> { return texts::not_from_package; });
    ASSERT_TRUE(service->check().ok());
    ASSERT_TRUE(service->download().ok());
    auto const result = service->install(handoff(true));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), texts::not_from_package);
    auto const status = service->status();
    EXPECT_EQ(status.phase, "error");
    EXPECT_EQ(status.message, texts::not_from_package.text());
    EXPECT_EQ(status.version, std::optional<std::string>("1.4.0"));
    EXPECT_FALSE(status.busy);
    // Nobody was signed out for it, nothing was installed, and the package is gone as after any install.
    EXPECT_EQ(m_prepared, 0);
    EXPECT_EQ(m_restarts, 0);
    EXPECT_EQ(snapshot(m_bundle).at("Contents/Resources/version"), "file:0.6.0");
    // The callback would still refuse, yet the answer is now that a download is needed, so the
    // service looks for a package before it asks the callback.
    EXPECT_EQ(service->install(handoff(true)).error(), texts::download_first);
}

// Follows one update from offer to restart and compares the whole status as JSON, which fixes the
// field order and the message texts as well as the values.
TEST_F(Lifecycle, CheckDownloadInstallReplacesTheBundle)
{
    offer("1.4.0", *s_good);
    auto service = updates(s_ours->config_key);
    ASSERT_TRUE(service->check().ok());
    EXPECT_EQ(to_json(service->status()),
        R"({"enabled":true,"busy":false,"phase":"available","version":"1.4.0","message":"Новая версия доступна. Сначала скачайте и проверьте подпись."})");
    ASSERT_TRUE(service->download().ok());
    EXPECT_EQ(to_json(service->status()),
        R"({"enabled":true,"busy":false,"phase":"verified","version":"1.4.0","message":"Подпись и версия подтверждены. Выйдите из аккаунта перед установкой."})");
    ASSERT_TRUE(service->install(handoff(true)).ok());
    EXPECT_EQ(m_restarts, 1);
    // After success the hand-off is not released, unlike after a failed install.
    EXPECT_EQ(m_released, 0);
    // The status is never updated again in this process.
    EXPECT_EQ(to_json(service->status()),
        R"({"enabled":true,"busy":true,"phase":"installing","version":"1.4.0","message":"Установка и перезапуск ZORV…"})");
    // The service stays busy after the install, so even a check is refused until the process is
    // replaced.
    EXPECT_EQ(service->check().error(), texts::already_running);

    TempDir expected_dir;
    fs::create_directories(expected_dir.path() / "reference");
    auto const expected_bundle = expected_dir.path() / "reference" / "ZORV Preview.app";
    fs::create_directory(expected_bundle);
    auto const package = to_bytes(s_good->package);
    // Installing the same bytes directly gives the expected tree, so the comparison shows that the
    // service handed the package over intact.
    ASSERT_TRUE(install_bundle(package, expected_bundle).ok());
    EXPECT_EQ(snapshot(m_bundle), snapshot(expected_bundle));
    // Two entries are also checked by value, because a fault in the installer would change both
    // trees alike and the comparison alone would not show it.
    EXPECT_EQ(snapshot(m_bundle).at("Contents/Frameworks/Z.framework/Z"), "link:Versions/Current/Z");
    EXPECT_EQ(snapshot(m_bundle).at("Contents/Resources/version-link"), "file:1.4.0");
    // Nothing is left beside the bundle.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir.path()), fs::directory_iterator()), 1);
}

// Holds the first check at the server so that the other operations reliably meet a busy service,
// without depending on timing.
TEST_F(Lifecycle, ASecondCheckWhileTheFirstIsFetching)
{
    offer("1.4.0", *s_good);
    {
        std::lock_guard lock(m_channel.mutex);
        m_channel.hold_manifest = true;
    }
    auto service = updates(s_ours->config_key);
    // Runs on its own thread, as the call does not return until the gate opens. The future is
    // declared after the service, so it is destroyed first and waits for the check to end while
    // the service still exists.
    auto first = std::async(std::launch::async, [&] { return service->check(); });
    // Once the handler is waiting, the check is certain to be in the middle of its request.
    // Reading the status earlier could still catch the service idle.
    ASSERT_TRUE(m_server.gate.wait_for_waiter(10s));

    // Kept as text so that the same status can be compared after the three refusals.
    auto const running = to_json(service->status());
    EXPECT_EQ(running, R"({"enabled":true,"busy":true,"phase":"checking","version":null,"message":"Проверяем обновления…"})");
    EXPECT_EQ(service->check().error(), texts::already_running);
    EXPECT_EQ(service->download().error(), texts::already_running);
    EXPECT_EQ(service->install(handoff(true)).error(), texts::already_running);
    // Refusals change nothing.
    EXPECT_EQ(to_json(service->status()), running);
    EXPECT_EQ(m_prepared, 0);

    // Lets the held request finish. The first check must then succeed as usual, showing that the
    // refused calls did not disturb it.
    m_server.gate.open();
    auto const result = first.get();
    ASSERT_TRUE(result.ok()) << result.error().text();
    EXPECT_EQ(to_json(service->status()),
        R"({"enabled":true,"busy":false,"phase":"available","version":"1.4.0","message":"Новая версия доступна. Сначала скачайте и проверьте подпись."})");
}

// A good update is on offer throughout, so the refusals can come only from the configured key,
// which is either the rejected one or empty.
TEST_F(Lifecycle, ChannelOffAnswersEveryOperation)
{
    offer("1.4.0", *s_good);
    constexpr char const* disabled =
        R"({"enabled":false,"busy":false,"phase":"disabled","version":null,"message":"Обновления QA отключены. Публичный канал ещё не активирован."})";
    for (auto const* key : { rejected_key, "" }) {
        SCOPED_TRACE(key);
        auto service = updates(key);
        EXPECT_EQ(to_json(service->status()), disabled);
        EXPECT_EQ(service->check().error(), texts::channel_off);
        // Here a refusal must not move the phase to "error", as other failures do, so the full
        // status is compared after every operation.
        EXPECT_EQ(to_json(service->status()), disabled);
        EXPECT_EQ(service->download().error(), texts::channel_off);
        EXPECT_EQ(to_json(service->status()), disabled);
        EXPECT_EQ(service->install(handoff(true)).error(), texts::channel_off);
        EXPECT_EQ(to_json(service->status()), disabled);
    }
    // An install on a disabled channel must not reach the hand-off, so nobody is signed out for
    // it.
    EXPECT_EQ(m_prepared, 0);
    EXPECT_EQ(snapshot(m_bundle), m_old_tree);
}

} // namespace
} // namespace zorv::updates
