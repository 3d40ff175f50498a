// The default-URL opener's tests: a scripted https handler registered the freedesktop way
// (mimeapps.list and a .desktop file) in private XDG directories, which records the URL and the
// variables it was started with. Each case sets the XDG directories before GLib first reads them,
// so each runs in a process of its own (CTest's way).
#pragma once

#include "system_testing/eventually.h"
#include "system_testing/files.h"
#include "system_testing/temp_dir.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace zorv::platform {

class UrlOpener : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_directory / "config");
        std::filesystem::create_directories(m_directory / "data/applications");
        std::filesystem::create_directories(m_directory / "system");
        ::setenv("XDG_CONFIG_HOME", (m_directory / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_directory / "data").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (m_directory / "system").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (m_directory / "system").c_str(), 1);
    }
    void register_handler()
    {
        auto const script = m_directory / "browser.sh";
        std::ofstream(script) << "#!/bin/sh\n{ printf '%s\\n' \"$1\"; printf 'drop=%s keep=%s\\n' \"${ZORV_DROP-unset}\" \"${ZORV_KEEP-unset}\";"
                                 " printf 'token=%s startup=%s\\n' \"${XDG_ACTIVATION_TOKEN-unset}\" \"${DESKTOP_STARTUP_ID-unset}\"; } > '"
                              << (m_directory / "opened").string() << ".tmp' && mv '" << (m_directory / "opened").string() << ".tmp' '"
                              << (m_directory / "opened").string() << "'\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        std::ofstream(m_directory / "data/applications/zorv-test-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << script.string()
            << " %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\nStartupNotify=true\n";
        std::ofstream(m_directory / "config/mimeapps.list") << "[Default Applications]\nx-scheme-handler/https=zorv-test-browser.desktop\n";
    }

    std::string opened()
    {
        testing::eventually([&] { return std::filesystem::exists(m_directory / "opened"); }, std::chrono::seconds(5));
        return testing::read_file(m_directory / "opened");
    }

    testing::TempDir m_directory { "opener" };
};

} // namespace zorv::platform
