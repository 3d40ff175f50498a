#include "desktop/setting_file.h"

#include "desktop/texts.h"

#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace zorv::desktop {

namespace {

constexpr std::string_view on_content = "enabled\n";
constexpr std::string_view off_content = "disabled\n";

bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

} // namespace

bool read_setting(std::filesystem::path const& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // One byte more than the longest valid content tells "enabled\n" from "enabled\n\n".
    char buffer[16];
    std::size_t length = 0;
    bool failed = false;
    while (length < sizeof buffer) {
        ssize_t n = ::read(fd, buffer + length, sizeof buffer - length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failed = true;
        if (n <= 0)
            break;
        length += std::size_t(n);
    }
    ::close(fd);
    return !failed && std::string_view(buffer, length) == on_content;
}

Result<void> write_setting(std::filesystem::path const& path, bool enabled)
{
    auto directory = path.parent_path();
    if (directory.empty())
        return texts::settings_unavailable;
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error || !std::filesystem::is_directory(directory, error))
        return texts::settings_unavailable;

    auto temporary = path;
    temporary.replace_extension("tmp");
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return texts::save_failed;
    bool written = write_all(fd, enabled ? on_content : off_content);
    if (::close(fd) != 0)
        written = false;
    if (!written)
        return texts::save_failed;
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return texts::save_failed;
    return {};
}

} // namespace zorv::desktop
