// A program set up on the in-memory shell, with its data directory in a temporary folder.
#pragma once

#include "main/commands.h"
#include "main/events.h"
#include "main/menu.h"
#include "main/setup.h"
#include "memory_shell/memory_shell.h"
#include "system_testing/temp_dir.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace zorv::testing {

// Base of the program tests: it points the data home at a temporary directory and supplies the
// real configuration and handlers.
class ProgramTest : public ::testing::Test {
protected:
    // Runs before each test body, so it also overwrites a value that an earlier test left behind.
    void SetUp() override { setenv("XDG_DATA_HOME", m_data_home.path().c_str(), 1); }

    static shell::Config test_config()
    {
        auto config = shell::load_config();
        EXPECT_TRUE(config.ok());
        // ASSERT cannot be used in a function that returns a value, so a failed load is recorded
        // and the test goes on with an empty configuration.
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

    TempDir m_data_home { "program" };
};

} // namespace zorv::testing
