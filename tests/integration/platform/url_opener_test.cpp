// The default-URL opener through GIO, with a scripted https handler registered the freedesktop
// way (mimeapps.list and a .desktop file) in private XDG directories.
//
// Each case sets the XDG directories before GLib first reads them; CTest runs every case in a
// process of its own.
#include "platform/texts.h"
#include "platform/url_opener.h"
#include "system_testing/eventually.h"
#include "system_testing/files.h"
#include "system_testing/temp_dir.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace zorv::platform {
namespace {

using namespace std::chrono_literals;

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
        std::ofstream(script) << "#!/bin/sh\n{ printf '%s\\n' \"$1\"; printf 'drop=%s keep=%s\\n' \"${ZORV_DROP-unset}\" \"${ZORV_KEEP-unset}\"; } > '"
                              << (m_directory / "opened").string() << ".tmp' && mv '" << (m_directory / "opened").string() << ".tmp' '"
                              << (m_directory / "opened").string() << "'\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        std::ofstream(m_directory / "data/applications/zorv-test-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << script.string()
            << " %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n";
        std::ofstream(m_directory / "config/mimeapps.list") << "[Default Applications]\nx-scheme-handler/https=zorv-test-browser.desktop\n";
    }

    std::string opened()
    {
        testing::eventually([&] { return std::filesystem::exists(m_directory / "opened"); }, 5s);
        return testing::read_file(m_directory / "opened");
    }

    testing::TempDir m_directory { "opener" };
};

TEST_F(UrlOpener, HandsTheUrlToTheDefaultHandlerWithoutTheDroppedVariables)
{
    register_handler();
    ::setenv("ZORV_DROP", "1", 1);
    ::setenv("ZORV_KEEP", "1", 1);
    std::string const drop[] = { "ZORV_DROP" };
    auto const url = "https://localhost:18443/desktop/authorize?client_id=zorv-desktop&state=a%2Bb";
    auto const result = open_default_url(url, drop);
    ASSERT_TRUE(result.ok()) << result.error().text();
    EXPECT_EQ(opened(), std::string(url) + "\ndrop=unset keep=1\n");
}

TEST_F(UrlOpener, NoHandlerFails)
{
    auto const result = open_default_url("https://localhost:18443/desktop/authorize");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), texts::browser_failed);
}

} // namespace
} // namespace zorv::platform
