// A fresh directory of a test's own.
#pragma once

#include <filesystem>
#include <string_view>

namespace zorv::testing {

// Made by the constructor (named "zorv-NAME-XXXXXX"), removed with everything in it by the
// destructor, also the parts a test made unreadable or read-only. A directory that cannot be made
// ends the test process: nothing can be tested on such a machine.
class TempDir {
public:
    // Who may enter it: this user alone (mode 0700, under the system's temporary directory), or every
    // user (mode 0755, under /tmp: TMPDIR may be private to this user, as scripts/with-session
    // makes it), for what another user runs or reads.
    enum class Access { owner, everyone };

    explicit TempDir(std::string_view name = "test", Access access = Access::owner);
    ~TempDir();
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;

    std::filesystem::path const& path() const { return m_path; }
    std::filesystem::path operator/(std::filesystem::path const& relative) const { return m_path / relative; }

private:
    std::filesystem::path m_path;
};

} // namespace zorv::testing
