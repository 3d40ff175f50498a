#include "devserver.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <httplib.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zorv::testing {

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr auto start_limit = 10s;
constexpr auto stop_limit = 5s;

// The child's exit status, once it has ended.
std::optional<int> ended(pid_t pid)
{
    int status = 0;
    auto const result = ::waitpid(pid, &status, WNOHANG);
    if (result == pid)
        return status;
    if (result < 0 && errno == ECHILD)
        return -1;
    return std::nullopt;
}

} // namespace

std::filesystem::path DevServer::tls_dir()
{
    return ZORV_DEV_TLS_DIR;
}

DevServer::DevServer(DevServerOptions const& options)
{
    std::vector<std::string> arguments { ZORV_DEVSERVER_PROGRAM, "--quiet" };
    if (!options.auto_user.empty())
        arguments.push_back("--auto-approve=" + options.auto_user);
    if (!options.updates_dir.empty())
        arguments.insert(arguments.end(), { "--updates-dir", options.updates_dir.string() });
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    auto const parent = ::getpid();
    m_pid = ::fork();
    if (m_pid < 0)
        throw std::runtime_error("devserver: fork failed");
    if (m_pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(127);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }

    auto const deadline = Steady::now() + start_limit;
    httplib::Client client("127.0.0.1", admin_port);
    client.set_connection_timeout(1s);
    client.set_read_timeout(2s);
    for (;;) {
        if (auto const status = ended(m_pid)) {
            m_pid = -1;
            throw std::runtime_error("devserver: " ZORV_DEVSERVER_PROGRAM " exited while starting (status "
                + std::to_string(*status) + "); is another dev server holding its ports outside scripts/with-session?");
        }
        if (auto const answer = client.Get("/admin/ready"); answer && answer->status == 200) {
            auto const ready = nlohmann::json::parse(answer->body, nullptr, false);
            if (!ready.is_object() || ready.value("pid", -1) != m_pid) {
                stop();
                throw std::runtime_error("devserver: another dev server answers on its admin port");
            }
            return;
        }
        if (Steady::now() > deadline) {
            stop();
            throw std::runtime_error("devserver: no answer on the admin port within 10 s");
        }
        std::this_thread::sleep_for(20ms);
    }
}

DevServer::~DevServer()
{
    stop();
}

void DevServer::stop()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    auto const deadline = Steady::now() + stop_limit;
    while (!ended(m_pid)) {
        if (Steady::now() > deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    m_pid = -1;
}

nlohmann::json DevServer::admin(std::string const& method, std::string const& path, nlohmann::json const& body)
{
    httplib::Client client("127.0.0.1", admin_port);
    client.set_connection_timeout(2s);
    client.set_read_timeout(5s);
    auto const answer = method == "GET" ? client.Get(path.c_str())
                                        : client.Post(path.c_str(), body.is_null() ? "{}" : body.dump(), "application/json");
    if (!answer)
        throw std::runtime_error("devserver: admin " + path + " failed: " + httplib::to_string(answer.error()));
    if (answer->status != 200)
        throw std::runtime_error("devserver: admin " + path + " answered " + std::to_string(answer->status) + ": " + answer->body);
    return nlohmann::json::parse(answer->body);
}

void DevServer::set_fault(std::string_view endpoint, nlohmann::json const& fault)
{
    admin("POST", "/admin/fault/" + std::string(endpoint), fault);
}

nlohmann::json DevServer::settings(nlohmann::json const& changes)
{
    return admin("POST", "/admin/settings", changes);
}

void DevServer::reset()
{
    admin("POST", "/admin/reset");
}

std::uint64_t DevServer::count(std::string_view endpoint)
{
    return counters().at(std::string(endpoint)).get<std::uint64_t>();
}

nlohmann::json DevServer::counters()
{
    return admin("GET", "/admin/counters");
}

nlohmann::json DevServer::log()
{
    return admin("GET", "/admin/log");
}

std::vector<nlohmann::json> DevServer::log_of(std::string_view endpoint)
{
    std::vector<nlohmann::json> entries;
    for (auto const& entry : log()) {
        if (entry.at("endpoint") == endpoint)
            entries.push_back(entry);
    }
    return entries;
}

nlohmann::json DevServer::token_state(std::string_view token)
{
    return admin("POST", "/admin/token", { { "token", std::string(token) } });
}

bool DevServer::token_valid(std::string_view token)
{
    return token_state(token).at("valid").get<bool>();
}

nlohmann::json DevServer::issue(std::string_view user_id)
{
    return admin("POST", "/admin/issue", { { "user_id", std::string(user_id) } });
}

} // namespace zorv::testing
