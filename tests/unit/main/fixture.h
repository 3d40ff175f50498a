// A program set up on the in-memory shell, with its data directory in a temporary folder.
#pragma once

#include "main/commands.h"
#include "main/events.h"
#include "main/menu.h"
#include "main/setup.h"
#include "memory_shell/memory_shell.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace zorv::testing {

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_data_home = std::filesystem::temp_directory_path() / ("zorv-program-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_data_home);
        setenv("XDG_DATA_HOME", m_data_home.c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(m_data_home); }

    static shell::Config test_config()
    {
        auto config = shell::load_config();
        EXPECT_TRUE(config.ok());
        return config.ok() ? std::move(*config) : shell::Config {};
    }

    static shell::Hooks program_hooks()
    {
        shell::Hooks hooks;
        hooks.invoke = app::dispatch;
        hooks.setup = app::setup;
        hooks.on_window_event = app::on_window_event;
        hooks.on_menu_event = app::on_menu_event;
        hooks.on_second_launch = app::on_second_launch;
        return hooks;
    }

    std::filesystem::path m_data_home;
};

} // namespace zorv::testing
