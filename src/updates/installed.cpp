/*
 * Tells where the running program lies and what it belongs to. bundle_of judges a path by its text
 * alone, and running_bundle feeds it the resolved path on macOS; owned_by_package looks a path up
 * in dpkg's file list.
 */
#include "updates/installed.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace zorv::updates {

namespace fs = std::filesystem;

std::optional<fs::path> bundle_of(fs::path const& executable)
{
    auto const macos = executable.parent_path();
    auto const contents = macos.parent_path();
    auto const bundle = contents.parent_path();
    if (!executable.is_absolute() || !executable.has_filename() || macos.filename() != "MacOS" || contents.filename() != "Contents"
        || bundle.extension() != ".app" || bundle.stem().empty())
        return std::nullopt;
    return bundle;
}

std::optional<fs::path> running_bundle()
{
#if defined(__APPLE__)
    std::uint32_t size = 0;
    // The call without a buffer only stores the needed length in `size`; the second call fills the
    // buffer.
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> path(size + 1, '\0');
    if (_NSGetExecutablePath(path.data(), &size) != 0)
        return std::nullopt;
    char resolved[PATH_MAX];
    // Links and ".." are resolved first, because bundle_of compares path components as text.
    if (!::realpath(path.data(), resolved))
        return std::nullopt;
    return bundle_of(resolved);
#else
    return std::nullopt;
#endif
}

std::optional<fs::path> running_executable()
{
#if defined(__linux__)
    std::error_code error;
    auto const path = fs::read_symlink("/proc/self/exe", error);
    if (error || !path.is_absolute())
        return std::nullopt;
    return path;
#else
    return std::nullopt;
#endif
}

bool owned_by_package(fs::path const& executable, std::string_view package, fs::path const& admin)
{
    if (!executable.is_absolute() || package.empty())
        return false;
    std::ifstream list(admin / "info" / (std::string(package) + ".list"));
    for (std::string line; std::getline(list, line);) {
        // Whole lines are compared, so another spelling of the same file does not match; a missing
        // list yields no lines and so false.
        if (line == executable.native())
            return true;
    }
    return false;
}

} // namespace zorv::updates
