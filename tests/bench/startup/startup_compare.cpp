// Start-up and idle of the program against a bare WebKitGTK window showing the same page, and
// against Chromium's --app window when Chromium is installed, in one run, alternating; then the
// program with its cabinet open against Chromium with a second app window. Prints figures; asserts
// nothing. Run it inside the private session, which gives the program its own HOME, XDG
// directories, display and bus:
//
//   scripts/with-session build/dev/tests/bench/startup/startup_compare [--rounds N] [--warmup N]
//       [--idle-seconds S] [--program PATH] [--bare PATH] [--no-chromium]
//       [--also NAME bare|program|PATH [VAR=VALUE | -VAR]...]...
//
// The subjects: "bare", the bare window with WebKit's DMA-BUF renderer probe off, as the program
// runs it (the baseline of every ratio); "program"; "bare-probe-on", the bare window with WebKit's
// defaults; "chromium", /usr/bin/chromium --app on the same page files (from a directory, as
// file: URLs), in a fresh profile of its own at every start, with the GPU off (its software
// compositing against the program's compositing off), background networking and component
// updates off. Each round starts every subject once, one at a time (the program is
// single-instance on the bus), in alternating order, and measures:
//   - first paint: from fork() until the left margin of the window, a column of pixels read back
//     from the X server every millisecond, shows the page's background colour;
//   - idle CPU: utime+stime of the whole process tree (WebKit's web and network processes included)
//     over the idle period after the paint;
//   - footprint, at the end of that period: the tree's resident pages, each physical page counted
//     once (from /proc/PID/pagemap; needs root), which other processes of the machine do not move;
//     beside it USS (Private_Clean+Private_Dirty summed from /proc/PID/smaps_rollup) and PSS, which
//     both do: a library page is "private" only while no process outside the tree maps it. The
//     program's own process is not dumpable, so its USS and PSS need root as well.
// Then, for the program and Chromium only, a second window of 1440x960 showing the dev server's
// cabinet page: the program signs in through its own button (the session's scripted browser
// approving at the dev server, which the run starts), Chromium opens a second --app window on the
// same page in the same profile (certificate errors ignored from its start: it does not know the
// dev CA, and the running browser keeps the flags it started with) that is then sized so that its
// page, below the browser's own title bar, is the cabinet's 1440x960. After the same idle period
// after that window's paint the tree is measured again, the same way.
// --also adds a subject: the bare window, or the program (or any executable, started without
// arguments), with environment variables set (VAR=VALUE) or removed (-VAR); a changed program
// opens its cabinet too.
#include "devserver/default_browser.h"
#include "devserver/devserver.h"
#include "shell/assets.h"
#include "shell/config.h"
#include "shell/window.h"
#include "zorv/embedded.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr unsigned long page_background = 0x0d1017;
constexpr int margin_column = 4; // inside the page's left padding at any window width
constexpr auto paint_timeout = 30s;
constexpr auto stop_timeout = 5s;

constexpr unsigned long cabinet_background = zorv::testing::DevServer::cabinet_background;
constexpr int cabinet_width = 1440;
constexpr int cabinet_height = 960;

struct Subject {
    std::string name;
    std::string path;
    std::vector<std::string> args;
    std::vector<std::string> set;   // VAR=VALUE
    std::vector<std::string> unset; // VAR
    // Opens the subject's second window, the cabinet, once its first window (`first`) has been
    // measured; false when it could not. Unset: the subject has no second window.
    std::function<bool(Display*, pid_t, Window first)> second;
    // Runs before each start of the subject. Unset: nothing to do.
    std::function<void()> before;
};

struct Figures {
    double paint_ms = 0;
    double idle_cpu_s = 0;
    double distinct_mib = -1; // unknown without frame numbers
    double uss_mib = 0;
    double pss_mib = 0;
    double processes = 0;
    // With the second window, after the same idle period; -1: not measured.
    double second_paint_ms = -1;
    double two_distinct_mib = -1;
    double two_pss_mib = -1;
    double two_processes = -1;
};

struct Options {
    int rounds = 7;
    int warmup = 1;
    int idle_seconds = 10;
};

// --- the process tree -----------------------------------------------------------------------

// The fields after the command name of /proc/PID/stat; field 3 (state) comes first.
std::vector<std::string> stat_fields(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), {});
    auto close = text.rfind(')');
    if (close == std::string::npos)
        return {};
    std::istringstream rest(text.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;)
        fields.push_back(field);
    return fields;
}

// The dev server the program's cabinet talks to: a child of the driver, but no subject's.
pid_t dev_server = -1;

// Every live process below this one but the dev server. The driver is a child subreaper, so
// WebKit's processes stay below it even when their parent has gone first.
std::vector<pid_t> tree()
{
    std::multimap<pid_t, pid_t> children;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0)
            continue;
        auto fields = stat_fields(pid_t(pid));
        if (fields.size() > 1 && fields[0] != "Z")
            children.emplace(pid_t(std::stol(fields[1])), pid_t(pid));
    }
    if (proc)
        closedir(proc);
    std::vector<pid_t> found;
    std::vector<pid_t> pending { getpid() };
    while (!pending.empty()) {
        pid_t parent = pending.back();
        pending.pop_back();
        auto [first, last] = children.equal_range(parent);
        for (auto it = first; it != last; ++it) {
            if (it->second == dev_server)
                continue;
            found.push_back(it->second);
            pending.push_back(it->second);
        }
    }
    return found;
}

// utime+stime of the processes, with what their reaped children used, in seconds.
double cpu_seconds(std::vector<pid_t> const& pids)
{
    long ticks = 0;
    for (pid_t pid : pids) {
        auto fields = stat_fields(pid);
        if (fields.size() > 14)
            ticks += std::stol(fields[11]) + std::stol(fields[12]) + std::stol(fields[13]) + std::stol(fields[14]);
    }
    return double(ticks) / double(sysconf(_SC_CLK_TCK));
}

// USS and PSS of the processes, in MiB; -1 when one of them is not readable (the program's own
// process is not dumpable, so only root reads its figures).
std::pair<double, double> memory_mib(std::vector<pid_t> const& pids)
{
    long uss_kib = 0, pss_kib = 0;
    for (pid_t pid : pids) {
        auto const path = "/proc/" + std::to_string(pid) + "/smaps_rollup";
        if (int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0)
            close(fd);
        else if (errno == EACCES)
            return { -1, -1 };
        std::ifstream file(path);
        // After the address-range header, one "Name:   VALUE kB" line a figure.
        for (std::string line; std::getline(file, line);) {
            std::istringstream fields(line);
            std::string key;
            long value = 0;
            if (!(fields >> key >> value))
                continue;
            if (key == "Private_Clean:" || key == "Private_Dirty:")
                uss_kib += value;
            else if (key == "Pss:")
                pss_kib += value;
        }
    }
    return { double(uss_kib) / 1024.0, double(pss_kib) / 1024.0 };
}

// Physical pages mapped by the processes, each counted once however many of them map it, in MiB.
// Unlike USS and PSS this does not depend on what other processes of the machine map at the
// moment (a library page is "private" only while no one else maps it). Frame numbers need root;
// without them, nothing.
std::optional<double> distinct_mib(std::vector<pid_t> const& pids)
{
    auto page = std::uint64_t(sysconf(_SC_PAGESIZE));
    std::vector<std::uint64_t> frames;
    bool any_frame = false;
    for (pid_t pid : pids) {
        int pagemap = open(("/proc/" + std::to_string(pid) + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
        if (pagemap < 0)
            continue;
        // Only mappings with resident pages are read: JavaScriptCore reserves tens of GiB.
        std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
        std::uint64_t start = 0, end = 0;
        for (std::string line; std::getline(smaps, line);) {
            // A mapping's header starts with its address range in lower-case hex; its figures
            // follow as "Name: value" lines.
            unsigned long long low = 0, high = 0;
            bool header = !line.empty() && ((line[0] >= '0' && line[0] <= '9') || (line[0] >= 'a' && line[0] <= 'f'));
            if (header && std::sscanf(line.c_str(), "%llx-%llx", &low, &high) == 2) {
                start = low;
                end = high;
                continue;
            }
            long rss = 0;
            if (std::sscanf(line.c_str(), "Rss: %ld kB", &rss) != 1 || rss == 0)
                continue;
            std::vector<std::uint64_t> entries(65536);
            for (std::uint64_t address = start; address < end;) {
                auto count = std::min<std::uint64_t>(entries.size(), (end - address) / page);
                auto got = pread(pagemap, entries.data(), count * 8, off_t(address / page * 8));
                if (got <= 0)
                    break;
                for (std::size_t i = 0; i < std::size_t(got) / 8; ++i) {
                    if (!(entries[i] >> 63))
                        continue; // not present
                    auto frame = entries[i] & ((std::uint64_t(1) << 55) - 1);
                    any_frame = any_frame || frame != 0;
                    frames.push_back(frame);
                }
                address += std::uint64_t(got) / 8 * page;
            }
        }
        close(pagemap);
    }
    if (!any_frame)
        return std::nullopt;
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    return double(frames.size() * page) / (1024.0 * 1024.0);
}

void reap()
{
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// Ends the subject and everything it started, by PID: TERM to its main process, then whatever is
// left of the tree gets time to follow before KILL.
void stop(pid_t main)
{
    kill(main, SIGTERM);
    for (auto deadline = Clock::now() + stop_timeout; Clock::now() < deadline;) {
        reap();
        if (tree().empty())
            return;
        std::this_thread::sleep_for(10ms);
    }
    for (pid_t pid : tree())
        kill(pid, SIGKILL);
    for (auto deadline = Clock::now() + stop_timeout; !tree().empty() && Clock::now() < deadline;) {
        reap();
        std::this_thread::sleep_for(10ms);
    }
}

// --- the screen -------------------------------------------------------------------------------

bool x_error = false;

int on_x_error(Display*, XErrorEvent*)
{
    // A window that unmaps or goes between two requests is no reason to stop.
    x_error = true;
    return 0;
}

// The viewable top-level window that the process marked as its own.
// The viewable windows below `parent` that the process marked as its own, but `except`. A
// reparenting window manager (mutter) puts each top-level window into a frame of its own, so the
// frames are searched too, a few levels down.
void collect_windows(Display* display, Window parent, pid_t pid, Window except, int depth, std::vector<Window>& found)
{
    Atom wm_pid = XInternAtom(display, "_NET_WM_PID", False);
    Window root = 0, up = 0, *children = nullptr;
    unsigned count = 0;
    x_error = false;
    if (!XQueryTree(display, parent, &root, &up, &children, &count) || x_error)
        return;
    for (unsigned i = 0; i < count; ++i) {
        if (children[i] == except)
            continue;
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        x_error = false;
        bool const own = XGetWindowProperty(display, children[i], wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                             &after, &data) == Success &&
            !x_error && data && format == 32 && items == 1 && pid_t(*reinterpret_cast<unsigned long*>(data)) == pid;
        if (data)
            XFree(data);
        if (own) {
            XWindowAttributes attributes {};
            if (XGetWindowAttributes(display, children[i], &attributes) && !x_error && attributes.map_state == IsViewable)
                found.push_back(children[i]);
        } else if (depth > 0) {
            collect_windows(display, children[i], pid, except, depth - 1, found);
        }
    }
    if (children)
        XFree(children);
}

// The viewable top-level windows that the process marked as its own, but `except`.
std::vector<Window> windows_of(Display* display, pid_t pid, Window except)
{
    std::vector<Window> found;
    collect_windows(display, DefaultRootWindow(display), pid, except, 3, found);
    return found;
}

Window window_of(Display* display, pid_t pid)
{
    auto const found = windows_of(display, pid, 0);
    return found.empty() ? 0 : found.front();
}

// Where the window's left margin starts to show `background` all the way down: the height of
// what the window draws above its page (a menu bar, a browser's own title bar); nothing when the
// margin does not show it in all but the top eighth, as before the page's first paint.
std::optional<int> page_top(Display* display, Window window, unsigned long background)
{
    XWindowAttributes attributes {};
    x_error = false;
    if (!XGetWindowAttributes(display, window, &attributes) || x_error || attributes.map_state != IsViewable ||
        attributes.width <= margin_column)
        return std::nullopt;
    XImage* image = XGetImage(display, window, margin_column, 0, 1, unsigned(attributes.height), AllPlanes, ZPixmap);
    if (!image)
        return std::nullopt;
    int top = attributes.height;
    while (!x_error && top > 0 && (XGetPixel(image, 0, top - 1) & 0xffffff) == background)
        --top;
    XDestroyImage(image);
    if (x_error || top > attributes.height / 8)
        return std::nullopt;
    return top;
}

// True when the window's left margin shows `background` below any menu bar.
bool painted(Display* display, Window window, unsigned long background = page_background)
{
    return page_top(display, window, background).has_value();
}

// Runs a helper program to its end; true when it exits with 0.
bool run_tool(std::vector<std::string> argv)
{
    std::vector<char*> pointers;
    for (auto& argument : argv)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execvp(pointers[0], pointers.data());
        _exit(127);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The control page's "Войти в браузере" button in the window, found by its colours: the first
// primary-coloured row at the column's left edge below the status box.
std::optional<std::pair<int, int>> sign_in_button(Display* display, Window window)
{
    XWindowAttributes attributes {};
    x_error = false;
    if (!XGetWindowAttributes(display, window, &attributes) || x_error)
        return std::nullopt;
    XImage* image = XGetImage(display, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes, ZPixmap);
    if (!image)
        return std::nullopt;
    auto const at = [&](int x, int y) { return XGetPixel(image, x, y) & 0xffffff; };
    std::optional<std::pair<int, int>> found;
    int box_top = -1;
    for (int y = 0; y < attributes.height && box_top < 0; ++y)
        if (at(attributes.width / 2, y) == 0x182131)
            box_top = y;
    for (int y = box_top + 64; box_top >= 0 && y < attributes.height && !found; ++y)
        if (at(60, y) == 0xa8c3ff)
            found = std::pair { 70, y + 10 };
    XDestroyImage(image);
    return found;
}

// The program's second window: the cabinet, after a sign-in through the control page's button.
bool sign_in(Display* display, pid_t, Window control)
{
    std::optional<std::pair<int, int>> button;
    for (auto deadline = Clock::now() + paint_timeout; !button && Clock::now() < deadline;) {
        button = sign_in_button(display, control);
        if (!button)
            std::this_thread::sleep_for(10ms);
    }
    return button && run_tool({ "xdotool", "mousemove", "--window", std::to_string(control), std::to_string(button->first),
                         std::to_string(button->second), "click", "1" });
}

// --- one run ----------------------------------------------------------------------------------

std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    for (auto& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

std::vector<std::string> environment_for(Subject const& subject)
{
    std::vector<std::string> out;
    auto name_of = [](std::string const& entry) { return entry.substr(0, entry.find('=')); };
    for (char** entry = environ; *entry; ++entry) {
        std::string text(*entry);
        auto name = name_of(text);
        bool replaced = std::any_of(subject.set.begin(), subject.set.end(), [&](auto const& s) { return name_of(s) == name; });
        bool removed = std::find(subject.unset.begin(), subject.unset.end(), name) != subject.unset.end();
        if (!replaced && !removed)
            out.push_back(text);
    }
    out.insert(out.end(), subject.set.begin(), subject.set.end());
    return out;
}

std::optional<Figures> run(Display* display, Subject const& subject, Options const& options, std::string const& log_path)
{
    std::vector<std::string> argv { subject.path };
    argv.insert(argv.end(), subject.args.begin(), subject.args.end());
    auto env = environment_for(subject);
    auto argv_pointers = pointers(argv);
    auto env_pointers = pointers(env);
    int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int display_fd = ConnectionNumber(display);

    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        close(display_fd);
        if (log >= 0) {
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
        }
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        execve(argv_pointers[0], argv_pointers.data(), env_pointers.data());
        _exit(127);
    }
    if (log >= 0)
        close(log);
    if (pid < 0) {
        std::printf("  %s: fork failed: %s\n", subject.name.c_str(), std::strerror(errno));
        return std::nullopt;
    }

    std::optional<Clock::time_point> paint;
    Window window = 0;
    int status = 0;
    bool exited = false;
    while (!paint && Clock::now() - start < paint_timeout) {
        if (!window)
            window = window_of(display, pid);
        if (window && painted(display, window))
            paint = Clock::now();
        else if (waitpid(pid, &status, WNOHANG) == pid)
            exited = true;
        if (exited)
            break;
        if (!paint)
            std::this_thread::sleep_for(1ms);
    }
    if (!paint) {
        if (exited)
            std::printf("  %s exited before painting (status %d; another instance on this bus?); its output: %s\n",
                subject.name.c_str(), WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), log_path.c_str());
        else
            std::printf("  %s showed no page background within %lld s; its output: %s\n", subject.name.c_str(),
                (long long)std::chrono::duration_cast<std::chrono::seconds>(paint_timeout).count(), log_path.c_str());
        stop(pid);
        return std::nullopt;
    }

    Figures figures;
    figures.paint_ms = std::chrono::duration<double, std::milli>(*paint - start).count();
    double cpu_at_paint = cpu_seconds(tree());
    std::this_thread::sleep_until(*paint + std::chrono::seconds(options.idle_seconds));
    auto pids = tree();
    figures.idle_cpu_s = cpu_seconds(pids) - cpu_at_paint;
    std::tie(figures.uss_mib, figures.pss_mib) = memory_mib(pids);
    figures.distinct_mib = distinct_mib(pids).value_or(-1);
    figures.processes = double(pids.size());

    if (subject.second) {
        auto const second_start = Clock::now();
        std::optional<Clock::time_point> second_paint;
        if (subject.second(display, pid, window)) {
            while (!second_paint && Clock::now() - second_start < paint_timeout) {
                for (Window other : windows_of(display, pid, window))
                    if (painted(display, other, cabinet_background))
                        second_paint = Clock::now();
                if (!second_paint)
                    std::this_thread::sleep_for(1ms);
            }
        }
        if (second_paint) {
            figures.second_paint_ms = std::chrono::duration<double, std::milli>(*second_paint - second_start).count();
            std::this_thread::sleep_until(*second_paint + std::chrono::seconds(options.idle_seconds));
            auto both = tree();
            figures.two_pss_mib = memory_mib(both).second;
            figures.two_distinct_mib = distinct_mib(both).value_or(-1);
            figures.two_processes = double(both.size());
        } else {
            std::printf("  %s: no second window painted the cabinet page within %lld s; its output: %s\n", subject.name.c_str(),
                (long long)std::chrono::duration_cast<std::chrono::seconds>(paint_timeout).count(), log_path.c_str());
        }
    }
    stop(pid);
    return figures;
}

// --- figures ----------------------------------------------------------------------------------

struct Spread {
    double median, low, high;
};

Spread spread(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    auto n = values.size();
    double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return { median, values.front(), values.back() };
}

// One figure over `runs` as median (min-max) in `format`, followed by its ratio to the median over
// `baseline` when one is given and both medians are above zero.
std::string figure_column(std::vector<Figures> const& runs, std::vector<Figures> const* baseline, double Figures::* field, char const* format)
{
    auto values = [field](std::vector<Figures> const& of) {
        std::vector<double> taken;
        for (auto const& f : of)
            taken.push_back(f.*field);
        return taken;
    };
    auto const s = spread(values(runs));
    char text[64];
    int const n = std::snprintf(text, sizeof text, format, s.median, s.low, s.high);
    if (baseline && !baseline->empty()) {
        auto const base = spread(values(*baseline)).median;
        if (base > 0 && s.median > 0)
            std::snprintf(text + n, sizeof text - std::size_t(n), " %.2fx", s.median / base);
    }
    return text;
}

void print_run(char const* round, Subject const& subject, Figures const& f)
{
    std::printf("%-8s %-16s paint %5.0f ms  pages %6.1f MiB  USS %6.1f MiB  PSS %6.1f MiB  idle CPU %5.2f s  processes %.0f\n",
        round, subject.name.c_str(), f.paint_ms, f.distinct_mib, f.uss_mib, f.pss_mib, f.idle_cpu_s, f.processes);
    if (f.second_paint_ms >= 0)
        std::printf("%-8s %-16s + cabinet: painted %5.0f ms after the request  pages %6.1f MiB  PSS %6.1f MiB  processes %.0f\n", round,
            subject.name.c_str(), f.second_paint_ms, f.two_distinct_mib, f.two_pss_mib, f.two_processes);
    std::fflush(stdout);
}

std::string load_average()
{
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

int usage()
{
    std::fprintf(stderr, "usage: startup_compare [--rounds N] [--warmup N] [--idle-seconds S] [--program PATH] [--bare PATH] [--no-chromium]\n"
                         "                       [--also NAME bare|program|PATH [VAR=VALUE | -VAR]...]...\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    for (char const* name : { "DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR" }) {
        if (!std::getenv(name)) {
            std::fprintf(stderr, "startup_compare: %s is not set; run it inside scripts/with-session\n", name);
            return 2;
        }
    }

    auto config = zorv::shell::load_config();
    if (!config.ok()) {
        std::fprintf(stderr, "startup_compare: the embedded configuration does not load\n");
        return 1;
    }
    // The bare window gets the program's own page address and policy.
    std::vector<std::string> bare_args { zorv::shell::local_page_url("index.html"),
        zorv::shell::csp_for_local_pages(config->csp, zorv::embedded::control_script_hash()) };

    Options options;
    bool chromium_wanted = true;
    // The program skips the probe itself; the baseline does the same.
    Subject bare { "bare", ZORV_BARE_WINDOW, bare_args, { "WEBKIT_DISABLE_DMABUF_RENDERER=1" }, {}, {}, {} };
    Subject program { "program", ZORV_PROGRAM, {}, {}, {}, sign_in, {} };
    struct Extra {
        Subject subject;
        std::string target;
    };
    std::vector<Extra> extras;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        auto value = [&]() -> std::optional<std::string> {
            return i + 1 < args.size() ? std::optional(args[++i]) : std::nullopt;
        };
        auto number = [&](int& out) {
            auto text = value();
            out = text ? std::atoi(text->c_str()) : 0;
            return out > 0;
        };
        if (args[i] == "--rounds") {
            if (!number(options.rounds))
                return usage();
        } else if (args[i] == "--warmup") {
            auto text = value();
            if (!text)
                return usage();
            options.warmup = std::max(0, std::atoi(text->c_str()));
        } else if (args[i] == "--idle-seconds") {
            if (!number(options.idle_seconds))
                return usage();
        } else if (args[i] == "--program" || args[i] == "--bare") {
            // value() moves past the option's name.
            bool const for_program = args[i] == "--program";
            auto path = value();
            if (!path)
                return usage();
            (for_program ? program : bare).path = *path;
        } else if (args[i] == "--no-chromium") {
            chromium_wanted = false;
        } else if (args[i] == "--also") {
            auto name = value();
            auto target = value();
            if (!name || !target)
                return usage();
            Extra extra { { *name, *target, {}, {}, {}, {}, {} }, *target };
            while (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
                auto change = args[++i];
                if (change.size() > 1 && change[0] == '-')
                    extra.subject.unset.push_back(change.substr(1));
                else if (change.find('=') != std::string::npos)
                    extra.subject.set.push_back(change);
                else
                    return usage();
            }
            extras.push_back(std::move(extra));
        } else {
            return usage();
        }
    }

    // The page files for Chromium, and the place of its profile.
    namespace fs = std::filesystem;
    std::string scratch_pattern = (fs::temp_directory_path() / "zorv-startup-compare-XXXXXX").string();
    if (!mkdtemp(scratch_pattern.data())) {
        std::fprintf(stderr, "startup_compare: no temporary directory\n");
        return 1;
    }
    fs::path const scratch = scratch_pattern;
    fs::create_directories(scratch / "page");
    for (auto const& asset : zorv::embedded::assets()) {
        auto body = zorv::shell::read_asset(asset.path);
        if (body.ok())
            std::ofstream(scratch / "page" / std::string(asset.path).substr(1), std::ios::binary) << body->bytes;
    }
    std::string const chromium_path = "/usr/bin/chromium";
    // Without a GPU, Chromium's GPU process composites on its software GL (about 60 MiB here), as
    // WebKit would on Mesa's; the program and the bare window turn compositing off, and Chromium's
    // counterpart of that is --disable-gpu.
    std::vector<std::string> chromium_flags { "--user-data-dir=" + (scratch / "profile").string(), "--no-sandbox", "--no-first-run",
        "--no-default-browser-check", "--password-store=basic", "--disable-background-networking", "--disable-component-update",
        "--disable-sync", "--disable-gpu", "--ignore-certificate-errors" };
    auto chromium_args = chromium_flags;
    chromium_args.insert(chromium_args.end(), { "--window-size=800,840", "--app=file://" + (scratch / "page" / "index.html").string() });
    Subject chromium { "chromium", chromium_path, chromium_args, {}, {},
        [chromium_flags](Display* display, pid_t pid, Window first) {
            // A second --app window, handed to the running browser; then sized as the cabinet.
            auto second = chromium_flags;
            second.insert(second.begin(), "/usr/bin/chromium");
            second.insert(second.end(), { "--app=" + std::string(zorv::testing::DevServer::auth_origin) + "/app/" });
            // The browser draws its own title bar inside the window, as the first window shows above
            // its page: the second window gets that much more, so its page is the cabinet's size.
            auto const chrome = page_top(display, first, page_background);
            if (!chrome || !run_tool(second))
                return false;
            for (auto deadline = Clock::now() + paint_timeout; Clock::now() < deadline; std::this_thread::sleep_for(5ms)) {
                auto const others = windows_of(display, pid, first);
                if (!others.empty())
                    return run_tool({ "xdotool", "windowsize", std::to_string(others.front()), std::to_string(cabinet_width),
                        std::to_string(cabinet_height + *chrome) });
            }
            return false;
        },
        [profile = scratch / "profile"] {
            // A fresh profile for every start, as a new user's first: what a kept one holds from the
            // last round (caches, its databases, the last session) is not part of the figure.
            std::error_code ignored;
            fs::remove_all(profile, ignored);
        } };

    std::vector<Subject> subjects { bare, program };
    Subject probe_on = bare;
    probe_on.name = "bare-probe-on";
    probe_on.set.clear();
    probe_on.unset = { "WEBKIT_DISABLE_DMABUF_RENDERER" };
    subjects.push_back(probe_on);
    if (chromium_wanted && access(chromium_path.c_str(), X_OK) == 0)
        subjects.push_back(chromium);
    else
        std::printf("startup_compare: no Chromium at %s; it is left out\n", chromium_path.c_str());
    for (auto& extra : extras) {
        // The base subjects' paths are final only once all options are read.
        if (extra.target == "bare") {
            extra.subject.path = bare.path;
            extra.subject.args = bare.args;
        } else if (extra.target == "program") {
            extra.subject.path = program.path;
            extra.subject.second = program.second;
        }
        subjects.push_back(std::move(extra.subject));
    }
    for (auto const& subject : subjects) {
        if (access(subject.path.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "startup_compare: %s is not an executable\n", subject.path.c_str());
            return 2;
        }
    }

    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "startup_compare: cannot open display %s\n", std::getenv("DISPLAY"));
        return 1;
    }
    XSetErrorHandler(on_x_error);
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    // The peer of the second windows: the program's sign-in approves at once, through the session's
    // scripted default browser.
    zorv::testing::install_default_browser();
    zorv::testing::DevServer server;
    dev_server = server.pid();
    std::string log_dir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";

    std::printf("startup_compare: %d rounds after %d warm-up, %d s idle, %ld CPUs, WebKitGTK %s, load average at start %s\n",
        options.rounds, options.warmup, options.idle_seconds, sysconf(_SC_NPROCESSORS_ONLN), ZORV_WEBKIT_VERSION,
        load_average().c_str());
    for (auto const& subject : subjects) {
        std::printf("  %-16s %s", subject.name.c_str(), subject.path.c_str());
        for (auto const& s : subject.set)
            std::printf(" %s", s.c_str());
        for (auto const& u : subject.unset)
            std::printf(" -%s", u.c_str());
        std::printf("\n");
    }

    std::vector<std::vector<Figures>> results(subjects.size());
    int failures = 0;
    for (int round = -options.warmup; round < options.rounds; ++round) {
        std::vector<std::size_t> order(subjects.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        // Alternating order, so neither side always runs right after the other.
        if ((round + options.warmup) % 2)
            std::reverse(order.begin(), order.end());
        std::string label = round < 0 ? "warm-up" : "round " + std::to_string(round + 1);
        for (auto index : order) {
            auto const& subject = subjects[index];
            auto log_path = log_dir + "/startup_compare-" + subject.name + ".log";
            if (subject.before)
                subject.before();
            auto figures = run(display, subject, options, log_path);
            std::this_thread::sleep_for(500ms);
            if (!figures) {
                ++failures;
                continue;
            }
            print_run(label.c_str(), subject, *figures);
            if (round >= 0)
                results[index].push_back(*figures);
        }
    }
    XCloseDisplay(display);

    std::printf("\nmethod: pages = resident pages of the subject's whole process tree, each physical page counted once however\n"
                "many of its processes map it (/proc/PID/pagemap; -1 without root, and so are the program's USS and PSS); PSS = Pss\n"
                "summed over the tree (smaps_rollup); both %d s after the window's first paint, and again %d s after the second\n"
                "window's; idle CPU over the first of those periods; chromium --disable-gpu in a fresh profile at every start, its second window\n"
                "a second --app handed to the running browser, sized to a %dx%d page\n"
                "medians (min-max) over the rounds; ratios are medians against bare; load average at end %s\n",
        options.idle_seconds, options.idle_seconds, cabinet_width, cabinet_height, load_average().c_str());
    std::printf("%-16s %-24s %-26s %-26s %-26s %-24s %s\n", "", "first paint ms", "pages MiB", "USS MiB", "PSS MiB",
        "idle CPU s", "processes");
    auto const& base = results[0];
    for (std::size_t i = 0; i < subjects.size(); ++i) {
        if (results[i].empty() || base.empty()) {
            std::printf("%-16s no complete run\n", subjects[i].name.c_str());
            continue;
        }
        auto column = [&](double Figures::* field, char const* format, bool ratio) {
            return figure_column(results[i], ratio && i > 0 ? &base : nullptr, field, format);
        };
        std::printf("%-16s %-24s %-26s %-26s %-26s %-24s %s\n", subjects[i].name.c_str(),
            column(&Figures::paint_ms, "%.0f (%.0f-%.0f)", true).c_str(),
            column(&Figures::distinct_mib, "%.1f (%.1f-%.1f)", true).c_str(),
            column(&Figures::uss_mib, "%.1f (%.1f-%.1f)", true).c_str(),
            column(&Figures::pss_mib, "%.1f (%.1f-%.1f)", true).c_str(),
            column(&Figures::idle_cpu_s, "%.2f (%.2f-%.2f)", true).c_str(),
            column(&Figures::processes, "%.0f (%.0f-%.0f)", false).c_str());
    }

    // Two windows: the program, and every changed program, with its cabinet against Chromium with
    // a second app window.
    std::optional<std::size_t> chromium_index;
    std::vector<std::size_t> two_window_subjects;
    for (std::size_t i = 0; i < subjects.size(); ++i) {
        if (subjects[i].name == "chromium")
            chromium_index = i;
        else if (subjects[i].second)
            two_window_subjects.push_back(i);
    }
    if (chromium_index)
        two_window_subjects.push_back(*chromium_index);
    std::printf("\ntwo windows (the second %dx%d on the cabinet page), medians (min-max); ratios against chromium\n", cabinet_width,
        cabinet_height);
    std::printf("%-16s %-28s %-30s %-30s %s\n", "", "second window painted ms", "pages MiB", "PSS MiB", "processes");
    for (std::size_t index : two_window_subjects) {
        std::vector<Figures> measured;
        for (auto const& f : results[index])
            if (f.second_paint_ms >= 0)
                measured.push_back(f);
        std::vector<Figures> peer;
        if (chromium_index)
            for (auto const& f : results[*chromium_index])
                if (f.second_paint_ms >= 0)
                    peer.push_back(f);
        if (measured.empty()) {
            std::printf("%-16s no complete run\n", subjects[index].name.c_str());
            continue;
        }
        auto column = [&](double Figures::* field, char const* format, bool ratio) {
            return figure_column(measured, ratio && index != chromium_index ? &peer : nullptr, field, format);
        };
        std::printf("%-16s %-28s %-30s %-30s %s\n", subjects[index].name.c_str(),
            column(&Figures::second_paint_ms, "%.0f (%.0f-%.0f)", false).c_str(),
            column(&Figures::two_distinct_mib, "%.1f (%.1f-%.1f)", true).c_str(),
            column(&Figures::two_pss_mib, "%.1f (%.1f-%.1f)", true).c_str(),
            column(&Figures::two_processes, "%.0f (%.0f-%.0f)", false).c_str());
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    if (failures)
        std::printf("%d runs failed; see above\n", failures);
    return failures ? 1 : 0;
}
