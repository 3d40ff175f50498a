// Waiting for a condition that another thread or process brings about.
#pragma once

#include <chrono>
#include <functional>

namespace zorv::testing {

// Polls `predicate` until it holds or `deadline` passes; its last value. Sleeps between polls, so
// it suits conditions that other threads or processes make true, not ones that need this thread's
// main loop to run.
bool eventually(std::function<bool()> const& predicate, std::chrono::milliseconds deadline = std::chrono::seconds(10));

} // namespace zorv::testing
