// The operating system's cryptographic random source.
//
// Thread-safe. Cannot fail: without a random source the process aborts.
#pragma once

#include <span>

namespace zorv {

// Fills `out` with random bytes.
void random_bytes(std::span<unsigned char> out);

} // namespace zorv
