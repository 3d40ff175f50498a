// The update of an installed Debian package in real processes, as a user meets it: this dev
// tree's package installed with dpkg, the installed program run as an unprivileged user the test
// creates (a session bus of its own, the test's display, the accessibility bus through which the
// test presses the page's buttons), the next version's package, which CPack made from this
// checkout, on the dev server's channel, and polkitd and packagekitd (Debian's apt backend) on a
// private system bus in a mount namespace of the test's own (system_bus.sh).
//
// In order: without PackageKit on the bus, then without a polkit rule for the user (standing in
// for an authentication agent whose dialog was cancelled), the install fails with its text and the
// installed version stays; packages refused before PackageKit is asked to install anything (a
// tampered one, validly signed ones of another name, version or architecture, one changed between
// its verification and the hand-off); then the good
// case: the program comes back, in the same process, as the next version at its installed path.
// The package is removed at the end, whatever happened.
//
// Root only: it installs into this machine's package database. A lock file keeps runs of the
// suite in other checkouts from installing the same package at the same time.
#include "atspi_testing/atspi_testing.h"
#include "devserver/devserver.h"
#include "platform/package_system.h"
#include "system_testing/eventually.h"
#include "system_testing/files.h"
#include "system_testing/process.h"
#include "system_testing/temp_dir.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>
#include <atomic>
#include <csignal>
#include <map>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/fanotify.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string const installed_version = ZORV_INSTALLED_VERSION;
std::string const next_version = ZORV_NEXT_VERSION;
fs::path const packages = ZORV_PACKAGES_DIR;
fs::path const program_path = "/usr/bin/zorv-desktop";

constexpr char const* install_failed = "Установка не завершена. Перезапустите ZORV и проверьте версию перед повторной попыткой.";
constexpr char const* not_verified = "Подпись или версия пакета не подтверждена. Установка запрещена.";

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::string architecture() { return trimmed(output_of("dpkg --print-architecture")); }

// The version dpkg has installed, or "" for none.
std::string installed() { return trimmed(output_of("dpkg-query -W -f='${Status} ${Version}' zorv-desktop 2>/dev/null | sed -n 's/^install ok installed //p'")); }

// A small package dpkg-deb builds in `dir`: a control file and one file of its own.
fs::path make_deb(fs::path const& dir, std::string const& name, std::string const& version, std::string const& package_arch)
{
    auto const tree = dir / (name + "-" + version + "-" + package_arch);
    fs::create_directories(tree / "DEBIAN");
    fs::create_directories(tree / "usr" / "share" / name);
    write_file(tree / "usr" / "share" / name / "version", version + "\n");
    write_file(tree / "DEBIAN" / "control",
        "Package: " + name + "\nVersion: " + version + "\nArchitecture: " + package_arch
            + "\nMaintainer: ZORV Desktop <desktop@zorv.example>\nDescription: a test package\n a package the tests make\n");
    auto const deb = fs::path(tree.string() + ".deb");
    EXPECT_TRUE(run("dpkg-deb --root-owner-group --build " + shell_quoted(tree.string()) + " " + shell_quoted(deb.string()) + " >/dev/null").ok());
    return deb;
}

// The machine-wide lock of this test, waited for up to ten minutes.
class MachineLock {
public:
    MachineLock()
        : m_fd(::open("/run/lock/zorv-package-update-e2e.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        m_held = m_fd >= 0 && eventually([&] { return ::flock(m_fd, LOCK_EX | LOCK_NB) == 0; }, 10min);
    }
    ~MachineLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool held() const { return m_held; }

private:
    int m_fd;
    bool m_held { false };
};

// A user of this run alone, removed with its group at the end.
class TestUser {
public:
    explicit TestUser(fs::path home)
        : m_name("zorvupd" + std::to_string(::getpid()))
        , m_home(std::move(home))
    {
        m_created = run("useradd --no-create-home --user-group --shell /usr/sbin/nologin --home-dir " + shell_quoted(m_home.string()) + " " + m_name).ok();
        if (!m_created)
            return;
        m_uid = trimmed(output_of("id -u " + m_name));
        m_gid = trimmed(output_of("id -g " + m_name));
        fs::create_directories(m_home / "run");
        run("chown -R " + m_name + ": " + shell_quoted(m_home.string()) + " && chmod 0700 " + shell_quoted((m_home / "run").string()));
    }
    ~TestUser()
    {
        if (m_created)
            run("userdel " + m_name + " 2>/dev/null");
    }
    bool created() const { return m_created; }
    std::string const& name() const { return m_name; }
    fs::path const& home() const { return m_home; }

    // setpriv's prefix that runs a command as this user, in a clean environment of its own.
    std::string as_user() const
    {
        auto const* display = std::getenv("DISPLAY");
        return "setpriv --reuid=" + m_uid + " --regid=" + m_gid + " --clear-groups --inh-caps=-all -- env -i HOME=" + shell_quoted(m_home.string())
            + " USER=" + m_name + " LOGNAME=" + m_name + " PATH=/usr/bin:/bin LANG=C.UTF-8 DISPLAY=" + shell_quoted(display ? display : "")
            + " XDG_RUNTIME_DIR=" + shell_quoted((m_home / "run").string()) + " NO_AT_BRIDGE=0";
    }

private:
    std::string m_name;
    fs::path m_home;
    std::string m_uid;
    std::string m_gid;
    bool m_created { false };
};

// Left while the test's package is installed, so that a run killed half-way is told from a
// package someone installed on this machine for real, which the test must not replace.
fs::path const installed_marker = "/var/tmp/zorv-package-update-e2e.installed";

// Whether a zorv-desktop package is installed that this test did not install.
bool someone_elses_package() { return !installed().empty() && !fs::exists(installed_marker); }

// The package installed with dpkg for the test, and purged afterwards however the test ends.
class InstalledPackage {
public:
    explicit InstalledPackage(fs::path const& deb)
    {
        write_file(installed_marker, "");
        m_installed = run("dpkg -i " + shell_quoted(deb.string()) + " >/dev/null").ok();
    }
    ~InstalledPackage()
    {
        if (run("dpkg --purge zorv-desktop >/dev/null 2>&1").ok())
            fs::remove(installed_marker);
    }
    bool ok() const { return m_installed; }

private:
    bool m_installed { false };
};

// A daemon of the private system bus, its output in a log file; stopped when it goes.
class Daemon {
public:
    Daemon(std::string command, fs::path log)
        : m_command(std::move(command))
        , m_log(std::move(log))
    {
        start();
    }
    ~Daemon() { stop(); }
    void start() { m_pid = spawn({ "/bin/sh", "-c", "exec " + m_command + " >>" + shell_quoted(m_log.string()) + " 2>&1" }); }
    void stop()
    {
        testing::stop(m_pid);
        m_pid = -1;
    }
    pid_t pid() const { return m_pid; }
    std::string log() const { return read_file(m_log); }

private:
    std::string m_command;
    fs::path m_log;
    pid_t m_pid { -1 };
};

bool on_system_bus(std::string const& name)
{
    return eventually([&] { return run("gdbus call --system --dest org.freedesktop.DBus --object-path / --method org.freedesktop.DBus.NameHasOwner " + name + " | grep -q true").ok(); }, 20s);
}

// The installed program as the test user runs it, and the page as a screen reader sees it.
class Program {
public:
    // `probe_dir` holds the probe's wrapper: outside the home, where an open can be held (a file
    // another process holds open for writing cannot be executed).
    Program(TestUser const& user, fs::path const& probe_dir)
        : m_probe(probe_dir / "probe")
    {
        auto const bus = user.home() / "bus";
        auto const pid = user.home() / "pid";
        // The probe, as the same user on the same session bus.
        write_file(m_probe, "#!/bin/sh\nexec " + user.as_user() + " DBUS_SESSION_BUS_ADDRESS=\"$(cat " + shell_quoted(bus.string()) + ")\" "
                + shell_quoted(ZORV_ATSPI_PROBE) + " \"$@\"\n");
        fs::permissions(m_probe, fs::perms::owner_all);
        m_session = spawn({ "/bin/sh", "-c",
            user.as_user() + " dbus-run-session -- sh -c 'printf %s \"$DBUS_SESSION_BUS_ADDRESS\" > " + shell_quoted(bus.string()) + "; echo $$ > "
                + shell_quoted(pid.string()) + "; exec " + program_path.string() + "' >" + shell_quoted((user.home() / "program.log").string()) + " 2>&1" });
        eventually([&] { return !trimmed(read_file(pid)).empty(); }, 20s);
        auto const text = trimmed(read_file(pid));
        m_pid = text.empty() ? -1 : std::stoi(text);
    }
    ~Program()
    {
        if (m_pid > 0)
            ::kill(m_pid, SIGTERM);
        testing::stop(m_session);
    }

    pid_t pid() const { return m_pid; }
    std::string executable() const
    {
        std::error_code error;
        return fs::read_symlink("/proc/" + std::to_string(m_pid) + "/exe", error).string();
    }

    std::string status()
    {
        return atspi_testing::text_with_id(atspi_testing::tree_of(m_probe.string(), m_pid), "update-status");
    }
    // Waits for the page's update line to read `text`; the last one seen.
    std::string await_status(std::string const& text, std::chrono::milliseconds deadline = 60s)
    {
        std::string seen;
        eventually([&] { return (seen = status()) == text; }, deadline);
        return seen;
    }
    bool press(std::string const& name) { return atspi_testing::press(m_probe.string(), m_pid, "push button", name); }
    bool has_window(std::string const& title)
    {
        return !atspi_testing::window_titled(atspi_testing::tree_of(m_probe.string(), m_pid), title).is_null();
    }

private:
    fs::path m_probe;
    pid_t m_session { -1 };
    pid_t m_pid { -1 };
};

// Changes the install's package file between its close and the program's reading it back. A
// fanotify permission watch on a mount of the user's home alone (the home bound onto itself in this
// namespace) holds each open there until it is answered; the second open of an install's file is
// the read after close, and it is let through only once the file holds `replacement`.
class SwapBeforeReread {
public:
    SwapBeforeReread(fs::path home, std::string replacement)
        : m_home(std::move(home))
        , m_replacement(std::move(replacement))
    {
        m_bound = run("mount --bind " + shell_quoted(m_home.string()) + " " + shell_quoted(m_home.string())).ok();
        m_fd = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDWR | O_LARGEFILE);
        m_watching = m_bound && m_fd >= 0 && ::fanotify_mark(m_fd, FAN_MARK_ADD | FAN_MARK_MOUNT, FAN_OPEN_PERM, AT_FDCWD, m_home.c_str()) == 0;
        if (m_watching)
            m_thread = std::thread([this] { serve(); });
    }
    ~SwapBeforeReread()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd); // answers whatever is still held
        if (m_bound)
            run("umount -l " + shell_quoted(m_home.string()));
    }
    bool watching() const { return m_watching; }
    bool swapped() const { return m_swapped; }

private:
    void serve()
    {
        std::map<std::string, int> opens;
        alignas(fanotify_event_metadata) char buffer[8192];
        while (!m_stop) {
            pollfd ready { .fd = m_fd, .events = POLLIN, .revents = 0 };
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            auto length = ::read(m_fd, buffer, sizeof buffer);
            for (auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer); FAN_EVENT_OK(event, length); event = FAN_EVENT_NEXT(event, length)) {
                if (event->fd < 0)
                    continue;
                std::error_code error;
                auto const path = fs::read_symlink("/proc/self/fd/" + std::to_string(event->fd), error).string();
                if (path.find("/updates/install-") != std::string::npos && path.ends_with(".deb") && ++opens[path] == 2) {
                    m_swapped = ::ftruncate(event->fd, 0) == 0
                        && ::pwrite(event->fd, m_replacement.data(), m_replacement.size(), 0) == ssize_t(m_replacement.size());
                }
                fanotify_response const answer { .fd = event->fd, .response = FAN_ALLOW };
                [[maybe_unused]] auto const written = ::write(m_fd, &answer, sizeof answer);
                ::close(event->fd);
            }
        }
    }

    fs::path m_home;
    std::string m_replacement;
    int m_fd { -1 };
    bool m_bound { false };
    bool m_watching { false };
    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_swapped { false };
    std::thread m_thread;
};

std::string with_version(std::string const& version, std::string const& message) { return "Версия " + version + ". " + message; }

std::string const idle = "Проверьте обновления вручную. Установка перезапустит ZORV.";
std::string const available = "Новая версия доступна. Сначала скачайте и проверьте подпись.";
std::string const verified = "Подпись и версия подтверждены. Выйдите из аккаунта перед установкой.";
std::string const nothing_new = "Новых обновлений нет или канал приостановлен.";

TEST(PackageUpdate, TheInstalledPackageUpdatesThroughPackageKitAndComesBackAsTheNextVersion)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "installs a package into this machine and runs the program as a user it creates: root only (CI runs it)";
    if (!std::getenv("ZORV_TEST_POLKIT_RULES"))
        GTEST_SKIP() << "needs the private system bus of system_bus.sh";
    auto const arch = architecture();
    auto const installed_deb = packages / "installed" / ("zorv-desktop_" + installed_version + "_" + arch + ".deb");
    auto const next_deb = packages / "channel" / "releases" / next_version / ("ZORV-Desktop-" + next_version + "-linux-" + arch + ".deb");
    ASSERT_TRUE(fs::exists(installed_deb) && fs::exists(next_deb)) << "make_packages.sh made no packages in " << packages;

    MachineLock lock;
    ASSERT_TRUE(lock.held()) << "another run held the package test's lock for ten minutes";
    if (someone_elses_package())
        GTEST_SKIP() << "zorv-desktop " << installed() << " is installed on this machine, and the test would replace it";
    TempDir dir("package-update", TempDir::Access::everyone);
    auto const logs = dir.path() / "logs";
    fs::create_directories(logs);
    // Whatever reached PackageKit's transactions, recorded as it happened.
    Daemon monitor("dbus-monitor --system \"interface='org.freedesktop.PackageKit.Transaction'\"", logs / "monitor.log");
    auto const install_calls = [&] {
        auto const log = read_file(logs / "monitor.log");
        std::size_t count = 0;
        for (std::size_t at = 0; (at = log.find("member=InstallFiles", at)) != std::string::npos; ++at)
            ++count;
        return count;
    };

    TestUser user(dir.path() / "home");
    ASSERT_TRUE(user.created());
    InstalledPackage package(installed_deb);
    ASSERT_TRUE(package.ok());
    ASSERT_EQ(installed(), installed_version);

    // The channel: each case publishes its release with the dev channel script, signed by the dev key.
    auto const channel = dir.path() / "channel";
    auto const publish = [&](fs::path const& deb, std::string const& extra = "") {
        return run(shell_quoted(ZORV_DEV_CHANNEL) + " " + shell_quoted(channel.string()) + " " + next_version + " --package " + shell_quoted(deb.string())
            + " --key " + shell_quoted(ZORV_DEV_KEY) + " " + extra + " >/dev/null")
            .ok();
    };
    ASSERT_TRUE(publish(next_deb));
    DevServer server({ .auto_user = "dev-user", .updates_dir = channel, .arguments = {} });

    Daemon polkit("/usr/lib/polkit-1/polkitd --no-debug", logs / "polkitd.log");
    ASSERT_TRUE(on_system_bus("org.freedesktop.PolicyKit1")) << read_file(logs / "polkitd.log");

    Program program(user, dir.path());
    ASSERT_GT(program.pid(), 0) << read_file(user.home() / "program.log");
    ASSERT_EQ(program.await_status(idle), idle) << read_file(user.home() / "program.log");

    // Check, download and verify, install: the texts the page shows on the way.
    auto const attempt = [&](std::string const& outcome) {
        EXPECT_TRUE(program.press("Проверить"));
        EXPECT_EQ(program.await_status(with_version(next_version, available)), with_version(next_version, available));
        EXPECT_TRUE(program.press("Скачать и проверить"));
        auto const downloaded = program.await_status(with_version(next_version, verified));
        if (outcome == not_verified) {
            EXPECT_EQ(program.await_status(with_version(next_version, not_verified)), with_version(next_version, not_verified));
            return;
        }
        EXPECT_EQ(downloaded, with_version(next_version, verified));
        EXPECT_TRUE(program.press("Установить и перезапустить"));
        EXPECT_EQ(program.await_status(with_version(next_version, outcome), 120s), with_version(next_version, outcome));
    };

    {
        SCOPED_TRACE("without PackageKit on the bus");
        attempt(install_failed);
        EXPECT_EQ(installed(), installed_version);
        EXPECT_EQ(install_calls(), 0u);
    }
    Daemon packagekit("/usr/libexec/packagekitd", logs / "packagekitd.log");
    ASSERT_TRUE(on_system_bus("org.freedesktop.PackageKit")) << read_file(logs / "packagekitd.log");
    {
        SCOPED_TRACE("without a polkit rule: nobody authorises the install");
        attempt(install_failed);
        EXPECT_EQ(installed(), installed_version);
        EXPECT_EQ(install_calls(), 1u) << "the request reached PackageKit, which polkit refused";
    }

    // The administrator's rule, in place of the desktop's agent asking for the password: the one
    // action a local package needs.
    write_file(fs::path(std::getenv("ZORV_TEST_POLKIT_RULES")) / "50-zorv-test.rules",
        "polkit.addRule(function(action, subject) {\n  if (action.id == \"org.freedesktop.packagekit.package-install-untrusted\" && subject.user == \""
            + user.name() + "\") return polkit.Result.YES;\n});\n");
    polkit.stop();
    polkit.start();
    ASSERT_TRUE(on_system_bus("org.freedesktop.PolicyKit1"));

    struct Refused {
        char const* name;
        fs::path deb;
        std::string outcome;
    };
    auto const tampered = dir.path() / "tampered.deb";
    fs::copy_file(next_deb, tampered);
    Refused const refused[] = {
        { "a package altered after it was signed", tampered, not_verified },
        { "a signed package of another name", make_deb(dir.path(), "zorv-desktop-tools", next_version, arch), install_failed },
        { "a signed package of another version", make_deb(dir.path(), "zorv-desktop", "9.9.9", arch), install_failed },
        { "a signed package of another architecture", make_deb(dir.path(), "zorv-desktop", next_version, arch == "amd64" ? "arm64" : "amd64"), install_failed },
    };
    for (auto const& c : refused) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(publish(c.deb));
        if (c.outcome == not_verified)
            run("printf 'tampered' | dd of=" + shell_quoted((channel / "releases" / next_version / next_deb.filename()).string()) + " bs=1 seek=4000 conv=notrunc 2>/dev/null");
        attempt(c.outcome);
        EXPECT_EQ(installed(), installed_version);
        EXPECT_EQ(install_calls(), 1u) << "no refused package reaches PackageKit";
    }

    {
        SCOPED_TRACE("the file changed after its verification, between its close and its reading back");
        ASSERT_TRUE(publish(next_deb));
        SwapBeforeReread swap(user.home(), read_file(refused[2].deb));
        ASSERT_TRUE(swap.watching());
        attempt(install_failed);
        EXPECT_TRUE(swap.swapped());
        EXPECT_EQ(installed(), installed_version);
        EXPECT_EQ(install_calls(), 1u) << "the changed file never reaches PackageKit";
    }

    // The good case.
    ASSERT_TRUE(publish(next_deb));
    pid_t const pid = program.pid();
    EXPECT_TRUE(program.press("Проверить"));
    ASSERT_EQ(program.await_status(with_version(next_version, available)), with_version(next_version, available));
    EXPECT_TRUE(program.press("Скачать и проверить"));
    ASSERT_EQ(program.await_status(with_version(next_version, verified)), with_version(next_version, verified));
    auto const pressed = std::chrono::steady_clock::now();
    EXPECT_TRUE(program.press("Установить и перезапустить"));
    ASSERT_TRUE(eventually([&] { return installed() == next_version; }, 120s)) << read_file(logs / "packagekitd.log");
    auto const installed_after = std::chrono::steady_clock::now() - pressed;
    // The same process becomes the installed file of the new package (not the deleted old one).
    ASSERT_TRUE(eventually([&] { return program.executable() == program_path.string(); }, 60s))
        << program.executable() << "\n" << read_file(user.home() / "program.log");
    ASSERT_TRUE(eventually([&] { return program.has_window("ZORV · вход и уведомления"); }, 60s)) << read_file(user.home() / "program.log");
    auto const window_after = std::chrono::steady_clock::now() - pressed;
    auto const ms = [](auto duration) { return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count(); };
    std::cout << "install pressed: package installed after " << ms(installed_after) << " ms, the new version's window after "
              << ms(window_after) << " ms\n";

    // Its page finds nothing newer than itself on the channel that offered it.
    EXPECT_EQ(program.pid(), pid);
    EXPECT_EQ(trimmed(output_of(program_path.string() + " --version")), "ZORV Preview " + next_version);
    EXPECT_EQ(program.await_status(idle), idle);
    EXPECT_TRUE(program.press("Проверить"));
    EXPECT_EQ(program.await_status(nothing_new), nothing_new);
    EXPECT_EQ(install_calls(), 2u);
    // No package file of the install is left in the user's directories.
    EXPECT_EQ(output_of("find " + shell_quoted(user.home().string()) + " -name '*.deb'"), "");
    // The good transaction as PackageKit told it on the bus: the request and its signals.
    auto const monitored = lines_of(read_file(logs / "monitor.log"));
    std::size_t from = 0;
    for (std::size_t i = 0; i < monitored.size(); ++i) {
        if (monitored[i].find("member=InstallFiles") != std::string::npos)
            from = i;
    }
    std::cout << "PackageKit's transaction for the good case:\n";
    for (std::size_t i = from; i < monitored.size(); ++i) {
        auto const at = monitored[i].find("member=");
        if (at == std::string::npos)
            continue;
        std::string arguments;
        for (std::size_t j = i + 1; j < monitored.size() && monitored[j].starts_with("   "); ++j)
            arguments += " " + trimmed(monitored[j].substr(monitored[j].find_first_not_of(' ')));
        std::cout << "  " << monitored[i].substr(at + 7) << arguments << "\n";
    }
    std::cout << std::flush;
}

// The PackageKit client on its own, as root, whom polkit grants without asking: no PackageKit on
// the bus, a transaction whose authorisation never answers (polkitd stopped), and an install.
TEST(PackageSystem, InstallsThroughPackageKitAndGivesUpAtItsBound)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "installs a package into this machine: root only (CI runs it)";
    if (!std::getenv("ZORV_TEST_POLKIT_RULES"))
        GTEST_SKIP() << "needs the private system bus of system_bus.sh";
    MachineLock lock;
    ASSERT_TRUE(lock.held());
    TempDir dir("package-system", TempDir::Access::everyone);
    std::string const name = "zorv-packagekit-probe";
    auto const deb = make_deb(dir.path(), name, "1.0.0", architecture());
    struct Purge {
        std::string name;
        ~Purge() { run("dpkg --purge " + name + " >/dev/null 2>&1"); }
    } const purge { name };
    auto const probe_installed = [&] { return run("dpkg-query -W -f='${Status}' " + name + " 2>/dev/null | grep -q 'install ok installed'").ok(); };
    auto const ms = [](auto since) { return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count(); };

    Daemon polkit("/usr/lib/polkit-1/polkitd --no-debug", dir.path() / "polkitd.log");
    ASSERT_TRUE(on_system_bus("org.freedesktop.PolicyKit1"));
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(platform::install_package_file(deb, 10s).ok());
    std::cout << "no PackageKit: failed after " << ms(started) << " ms\n";

    Daemon packagekit("/usr/libexec/packagekitd", dir.path() / "packagekitd.log");
    ASSERT_TRUE(on_system_bus("org.freedesktop.PackageKit"));
    ASSERT_EQ(::kill(polkit.pid(), SIGSTOP), 0);
    started = std::chrono::steady_clock::now();
    EXPECT_FALSE(platform::install_package_file(deb, 3s).ok());
    std::cout << "authorisation never answered, bound 3000 ms: failed after " << ms(started) << " ms\n";
    ::kill(polkit.pid(), SIGCONT);
    // The cancelled request installs nothing once polkit answers it.
    std::this_thread::sleep_for(3s);
    EXPECT_FALSE(probe_installed());

    started = std::chrono::steady_clock::now();
    EXPECT_TRUE(platform::install_package_file(deb).ok()) << read_file(dir.path() / "packagekitd.log");
    std::cout << "installed through PackageKit in " << ms(started) << " ms\n";
    EXPECT_TRUE(probe_installed());
}

} // namespace
} // namespace zorv::testing
