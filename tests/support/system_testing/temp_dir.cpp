#include "system_testing/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace zorv::testing {

namespace fs = std::filesystem;

namespace {

// Gives the owner every right on each directory below `directory`, so that remove_all can list and
// empty it; links are not followed.
void make_removable(fs::path const& directory)
{
    std::error_code ignored;
    fs::permissions(directory, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto const& entry : fs::directory_iterator(directory, ignored))
        if (entry.is_directory(ignored) && !entry.is_symlink(ignored))
            make_removable(entry.path());
}

} // namespace

TempDir::TempDir(std::string_view name, Access access)
{
    auto const parent = access == Access::owner ? fs::temp_directory_path() : fs::path("/tmp");
    std::string pattern = (parent / ("zorv-" + std::string(name) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()) || (access == Access::everyone && ::chmod(pattern.c_str(), 0755) != 0)) {
        std::perror("temporary directory");
        std::abort();
    }
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    make_removable(m_path);
    fs::remove_all(m_path, ignored);
}

} // namespace zorv::testing
