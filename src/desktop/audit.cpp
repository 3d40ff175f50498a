#include "desktop/audit.h"

#include "desktop/desktop.h"
#include "desktop/tray.h"

#include <cerrno>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace zorv::desktop {

namespace {

nlohmann::json answer(Result<bool> const& result) { return result.ok() ? nlohmann::json(*result) : nlohmann::json(nullptr); }

} // namespace

std::string audit_record(shell::App const& app, std::string_view event)
{
    // nlohmann::json keeps object keys in a std::map: ascending byte order at every level.
    nlohmann::json windows = nlohmann::json::array();
    for (auto const& window : app.windows()) {
        nlohmann::json element;
        element["window"] = window.label();
        element["visible"] = answer(window.is_visible());
        element["minimized"] = answer(window.is_minimized());
        windows.push_back(std::move(element));
    }
    nlohmann::json record;
    record["windows"] = std::move(windows);
    record["event"] = std::string(event);
    record["pid"] = std::uint64_t(::getpid());
    record["tray"] = tray_present(app);
    return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void append_audit_line(std::filesystem::path const& directory, std::string_view line)
{
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error)
        return;
    auto file = directory / audit_file_name;
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    struct stat info {};
    if (::stat(file.c_str(), &info) == 0 && std::uintmax_t(info.st_size) > audit_size_limit)
        flags |= O_TRUNC;
    else
        flags |= O_APPEND;
    int fd = ::open(file.c_str(), flags, 0666);
    if (fd < 0)
        return;
    std::string bytes(line);
    bytes += '\n';
    std::string_view rest = bytes;
    while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        rest.remove_prefix(std::size_t(n));
    }
    ::close(fd);
}

void Desktop::audit(shell::App const& app, std::string_view event)
{
    auto desktop = app.state().get<Desktop>();
    if (!desktop)
        return;
    auto directory = desktop->path().parent_path();
    if (directory.empty())
        return;
    append_audit_line(directory, audit_record(app, event));
}

} // namespace zorv::desktop
