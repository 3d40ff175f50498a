/*
 * Walks the tree under a root and turns each entry into one map item, so that two trees can be
 * compared with ==; the map sorts by path, which makes the order of the file system's listing
 * irrelevant.
 */
#include "system_testing/snapshot.h"

#include "system_testing/files.h"

namespace zorv::testing {

namespace fs = std::filesystem;

std::map<std::string, std::string> snapshot(fs::path const& root)
{
    std::map<std::string, std::string> result;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        auto const relative = it->path().lexically_relative(root).string();
        auto const status = it->symlink_status();
        if (fs::is_symlink(status))
            result[relative] = "link:" + fs::read_symlink(it->path()).string();
        else if (fs::is_directory(status))
            result[relative] = "dir";
        else
            result[relative] = "file:" + read_file(it->path());
    }
    return result;
}

} // namespace zorv::testing
