/*
 * Searches directory trees for files that contain given byte strings. session_files_holding()
 * takes the directories from environment variables and passes them to files_holding(), which loads
 * a file whole before searching it.
 */
#include "system_testing/leftovers.h"

#include "system_testing/files.h"

#include <cstdlib>

namespace zorv::testing {

namespace fs = std::filesystem;

std::vector<std::string> files_holding(fs::path const& directory, std::set<std::string> const& secrets)
{
    std::vector<std::string> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(directory, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
        // A failing file_size() returns the largest value, so that file is skipped as too big;
        // increment() resets `error` before the loop tests it.
        if (!it->is_regular_file(error) || it->file_size(error) > (64u << 20))
            continue;
        auto const content = read_file(it->path());
        for (auto const& secret : secrets)
            if (!secret.empty() && content.find(secret) != std::string::npos)
                found.push_back(it->path().string());
    }
    return found;
}

std::vector<std::string> session_files_holding(std::set<std::string> const& secrets)
{
    std::vector<std::string> found;
    for (auto const* name : { "HOME", "TMPDIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR" }) {
        auto const* value = std::getenv(name);
        // A variable set to "/" would have the whole file system searched.
        if (!value || !*value || fs::path(value) == "/" || !fs::is_directory(value))
            continue;
        auto more = files_holding(value, secrets);
        found.insert(found.end(), more.begin(), more.end());
    }
    return found;
}

} // namespace zorv::testing
