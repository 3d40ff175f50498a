#include "desktop/audit.h"

#include "base/unique_fd.h"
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
    // Read and write: the last byte tells whether the log ends on a line's end.
    int flags = O_RDWR | O_CREAT | O_CLOEXEC;
    struct stat info {};
    if (::stat(file.c_str(), &info) == 0 && std::uintmax_t(info.st_size) > audit_size_limit)
        flags |= O_TRUNC;
    else
        flags |= O_APPEND;
    UniqueFd const fd(::open(file.c_str(), flags, 0666));
    if (!fd.open())
        return;
    std::string bytes;
    // A log that does not end on a line feed (a writer that died mid-record, a record of another
    // tool) gets one first, so that this record starts on a line of its own.
    char last = '\n';
    if (::fstat(fd.get(), &info) == 0 && info.st_size > 0 && ::pread(fd.get(), &last, 1, info.st_size - 1) == 1 && last != '\n')
        bytes += '\n';
    bytes += line;
    bytes += '\n';
    // One write, whole or not at all: a short one (a full disk, a file size limit) is taken back,
    // so no part of a record stays for the next one to run into.
    ssize_t written = -1;
    do
        written = ::write(fd.get(), bytes.data(), bytes.size());
    while (written < 0 && errno == EINTR);
    if (written > 0 && std::size_t(written) < bytes.size()) {
        // With O_APPEND the offset is the end of what this write put there.
        auto const end = ::lseek(fd.get(), 0, SEEK_CUR);
        // Should that fail too, the part stays, and the next record still starts a line of its own.
        if (end >= written && ::ftruncate(fd.get(), end - written) != 0)
            return;
    }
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
