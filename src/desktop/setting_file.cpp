/*
 * Loads and saves the on/off setting as a small text file. Reading turns every failure into "off",
 * while writing reports failures as fixed errors and leaves the swap of the content to
 * replace_file.
 */
#include "desktop/setting_file.h"

#include "base/replace_file.h"
#include "desktop/texts.h"

#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace zorv::desktop {

namespace {

// The line feed is part of the match: a file holding just "enabled" reads as off.
constexpr std::string_view on_content = "enabled\n";
constexpr std::string_view off_content = "disabled\n";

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
    // A read may return fewer bytes than asked, so it repeats until the end of the file or a full
    // buffer. A full buffer is already too long to match.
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
    // A bare file name has no parent path and is refused.
    if (directory.empty())
        return texts::settings_unavailable;
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error || !std::filesystem::is_directory(directory, error))
        return texts::settings_unavailable;

    // Through notifications.tmp beside it, which a failure removes again.
    if (!replace_file(path, enabled ? on_content : off_content, 0666).ok())
        return texts::save_failed;
    return {};
}

} // namespace zorv::desktop
