// The plug-in input table on the in-memory backend.
#include "memory_shell/memory_shell.h"
#include "plugin_inputs.h"

#include <gtest/gtest.h>

namespace zorv::testing {

shell::App const& tested_app()
{
    static shell::memory::Harness harness([] {
        auto config = shell::load_config();
        EXPECT_TRUE(config.ok());
        return config.ok() ? std::move(*config) : shell::Config {};
    }());
    return harness.app();
}

} // namespace zorv::testing
