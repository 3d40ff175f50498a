// A fresh directory of a test's own under the system's temporary directory.
#pragma once

#include <filesystem>
#include <string_view>

namespace zorv::testing {

// Made by the constructor (mode 0700, named "zorv-NAME-XXXXXX"), removed with everything in it by
// the destructor, also the parts a test made unreadable or read-only. A directory that cannot be
// made ends the test process: nothing can be tested on such a machine.
class TempDir {
public:
    explicit TempDir(std::string_view name = "test");
    ~TempDir();
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;

    std::filesystem::path const& path() const { return m_path; }
    std::filesystem::path operator/(std::filesystem::path const& relative) const { return m_path / relative; }

private:
    std::filesystem::path m_path;
};

} // namespace zorv::testing
