// A fresh temporary directory per test, removed afterwards.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace zorv::testing {

class TempDir {
public:
    TempDir()
    {
        static std::atomic<int> counter { 0 };
        // The process id separates test programs running side by side, and the atomic counter
        // separates instances within one process.
        m_path = std::filesystem::temp_directory_path() / ("zorv-desktop-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
        // A process id can come round again, so a leftover directory of the same name is cleared
        // first.
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~TempDir()
    {
        std::error_code ignored;
        // A test may have taken away access to the directory; without this, removal could fail.
        std::filesystem::permissions(m_path, std::filesystem::perms::all, ignored);
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;

    std::filesystem::path const& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

} // namespace zorv::testing
