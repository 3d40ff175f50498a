#include "base/replace_file.h"

#include "base/unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace zorv {

namespace {

bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        auto const written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes.remove_prefix(std::size_t(written));
    }
    return true;
}

UniqueFd create_new(std::filesystem::path const& path, mode_t mode)
{
    return UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
}

} // namespace

std::filesystem::path replacement_of(std::filesystem::path const& path)
{
    auto temporary = path;
    temporary += ".tmp";
    return temporary;
}

Result<void> replace_file(std::filesystem::path const& path, std::string_view content, mode_t mode)
{
    auto const temporary = replacement_of(path);
    auto fd = create_new(temporary, mode);
    // Something has the name already: unlink removes it (a link itself, not what it points to),
    // and the name is taken new once more. Whoever plants it again in between wins a failure.
    if (!fd.open() && errno == EEXIST && ::unlink(temporary.c_str()) == 0)
        fd = create_new(temporary, mode);
    if (!fd.open())
        return replace_file_failed;

    bool const written = write_all(fd.get(), content) && ::fsync(fd.get()) == 0;
    bool const closed = ::close(fd.release()) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return replace_file_failed;
    }

    // The target has its new content now, whatever follows: a directory that cannot be synced
    // (some file systems refuse it) only leaves the rename to the kernel's own time.
    auto const directory = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    UniqueFd const dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.open())
        (void)::fsync(dir.get());
    return {};
}

} // namespace zorv
