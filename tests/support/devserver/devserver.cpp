/*
 * Spawns the dev server as a child and polls its admin port until the reply carries that child's
 * pid, so a constructed object always refers to its own server. After that, each public operation
 * is one blocking JSON request through admin(), which turns transport errors and statuses other
 * than 200 into exceptions. The helpers for counts, log entries and tokens fetch a fresh reply on
 * each call and pick from it, so nothing but the pid is kept here.
 */
#include "devserver.h"

#include "system_testing/process.h"

#include <chrono>
#include <httplib.h>
#include <stdexcept>
#include <thread>

namespace zorv::testing {

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// The timeout error below spells this value out in its text, so change both together.
constexpr auto start_limit = 10s;

} // namespace

DevServer::DevServer(DevServerOptions const& options)
{
    std::vector<std::string> arguments { ZORV_DEVSERVER_PROGRAM, "--quiet" };
    if (!options.auto_user.empty())
        arguments.push_back("--auto-approve=" + options.auto_user);
    if (!options.updates_dir.empty())
        arguments.insert(arguments.end(), { "--updates-dir", options.updates_dir.string() });
    // The caller's flags go last, after those derived from the other options.
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    m_pid = spawn(arguments);
    if (m_pid < 0)
        throw std::runtime_error("devserver: fork failed");

    auto const deadline = Steady::now() + start_limit;
    httplib::Client client("127.0.0.1", admin_port);
    client.set_connection_timeout(1s);
    client.set_read_timeout(2s);
    for (;;) {
        // Checked before each request, so a child that dies early is reported with its status at
        // once instead of after the full wait.
        if (auto const status = wait_exit(m_pid, 0ms)) {
            m_pid = -1;
            throw std::runtime_error("devserver: " ZORV_DEVSERVER_PROGRAM " exited while starting (status "
                + std::to_string(*status) + "); is another dev server holding its ports outside scripts/with-session?");
        }
        if (auto const answer = client.Get("/admin/ready"); answer && answer->status == 200) {
            auto const ready = nlohmann::json::parse(answer->body, nullptr, false);
            // A body that is not JSON parses to a discarded value, which is no object, and a
            // missing pid reads as -1, which never equals the child's.
            if (!ready.is_object() || ready.value("pid", -1) != m_pid) {
                // A constructor that throws gets no destructor call, so the child has to be
                // stopped here.
                stop();
                throw std::runtime_error("devserver: another dev server answers on its admin port");
            }
            return;
        }
        // Looked at only after a failed try, so the wait can overrun the limit by about one
        // request.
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
    // The qualification picks the free function; a plain stop would find this member.
    testing::stop(m_pid);
    m_pid = -1;
}

nlohmann::json DevServer::admin(std::string const& method, std::string const& path, nlohmann::json const& body)
{
    httplib::Client client("127.0.0.1", admin_port);
    client.set_connection_timeout(2s);
    client.set_read_timeout(5s);
    // A POST without a body sends an empty JSON object; a GET ignores the body altogether.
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
    // An endpoint missing from the counters throws rather than reading as 0.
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

std::set<std::string> DevServer::tokens_in_log()
{
    // The set folds repeats: a bearer sent with five requests appears once.
    std::set<std::string> tokens;
    for (auto const& entry : log())
        for (auto const* name : { "bearer", "refresh_token" })
            if (entry.contains(name) && entry[name].is_string() && !entry[name].get<std::string>().empty())
                tokens.insert(entry[name].get<std::string>());
    return tokens;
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
