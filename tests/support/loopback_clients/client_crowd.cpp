#include "client_crowd.h"

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace zorv::testing {

namespace {

char const* mode_name(ClientCrowd::Mode mode)
{
    switch (mode) {
    case ClientCrowd::Mode::Silent:
        return "silent";
    case ClientCrowd::Mode::Slow:
        return "slow";
    case ClientCrowd::Mode::Eager:
        return "eager";
    case ClientCrowd::Mode::Flood:
        return "flood";
    }
    return "silent";
}

} // namespace

ClientCrowd::ClientCrowd(unsigned port, std::size_t count, Mode mode, bool other_user, std::chrono::seconds hold)
    : m_count(count)
{
    std::filesystem::path program = ZORV_LOOPBACK_CLIENTS;
    OtherUser nobody;
    if (other_user) {
        nobody = testing::other_user();
        if (nobody.prefix.empty())
            throw std::runtime_error("client crowd: " + nobody.unavailable);
        m_shared.emplace("loopback-clients", TempDir::Access::everyone);
        auto const copy = *m_shared / program.filename();
        std::filesystem::copy_file(program, copy);
        ::chmod(copy.c_str(), 0755);
        program = copy;
    }
    m_child.emplace(nobody.command({ program.string(), std::to_string(port), std::to_string(count), mode_name(mode), std::to_string(hold.count()) }),
        Setup {}, Child::Output::pipe);
}

bool ClientCrowd::connected(std::chrono::milliseconds limit)
{
    return m_child->read_line(limit) == "connected " + std::to_string(m_count);
}

std::vector<ClientCrowd::Ended> ClientCrowd::ended()
{
    std::vector<Ended> result;
    for (auto const& line : m_child->read_lines(std::chrono::minutes(2))) {
        std::istringstream fields(line);
        std::size_t index = 0;
        long long ms = 0;
        Ended ended;
        fields >> index >> ended.outcome >> ms;
        std::getline(fields >> std::ws, ended.status_line);
        ended.after = std::chrono::milliseconds(ms);
        result.push_back(std::move(ended));
    }
    m_child->wait(std::chrono::seconds(10));
    return result;
}

std::size_t ClientCrowd::flooded()
{
    std::size_t made = 0;
    for (auto const& line : m_child->read_lines(std::chrono::minutes(2))) {
        if (line.starts_with("flooded "))
            made = std::stoul(line.substr(8));
    }
    m_child->wait(std::chrono::seconds(10));
    return made;
}

} // namespace zorv::testing
