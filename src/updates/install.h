// Installation of an application bundle from a .app.tar.gz package.
//
// The package is unpacked into a temporary directory beside the installed bundle, then the new
// bundle and the installed one trade places in one atomic exchange of two directory entries
// (Linux renameat2 RENAME_EXCHANGE; macOS renamex_np RENAME_SWAP), and the old bundle, now in the
// temporary directory, is removed. A process that dies at any point leaves the whole old or the
// whole new bundle at the installed path; at worst a temporary directory is left behind, which
// recover_leftovers removes.
//
// Unpacking is strict: every entry lies under one top-level "*.app" directory; no absolute path,
// no "..", no entry below a symbolic link, no path twice; only directories, regular files, hard
// links to files already unpacked, and symbolic links whose relative target stays inside the
// bundle (".." only as leading components); no device, FIFO or socket nodes. Entry sizes, the
// total size and the number of entries are bounded, counted as the data is unpacked, so sparse
// and highly compressed entries cannot exceed them. Nothing is written outside the temporary
// directory. Setuid, setgid and sticky bits, owners, ACLs and extended attributes are dropped.
//
// Blocking disk work: never on the main thread. Not for two installs of one bundle at once.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

namespace zorv::updates {

struct InstallLimits {
    std::uint64_t entry_bytes { std::uint64_t(512) << 20 };
    std::uint64_t total_bytes { std::uint64_t(1) << 30 };
    std::uint64_t entries { 100'000 };
};

// The moments an install passes, in order; TemporaryCreated and EntryWritten come before the
// exchange, Swapped and Removed after it.
enum class InstallStep {
    TemporaryCreated,
    EntryWritten,
    Unpacked,
    Swapped,
    Removed,
};

// Called at each step; tests use it to end the process there.
using InstallHook = std::function<void(InstallStep)>;

// Replaces the directory `bundle` (which must exist) with the package's bundle. Fails with the
// install text; the installed bundle is then untouched and the temporary directory removed.
Result<void> install_bundle(std::span<std::uint8_t const> package, std::filesystem::path const& bundle,
    InstallLimits const& limits = {}, InstallHook const& hook = {});

// Removes the temporary directories an interrupted install of `bundle` left beside it.
void recover_leftovers(std::filesystem::path const& bundle);

// Exchanges two directory entries of one file system atomically. False when the system refuses.
bool swap_entries(std::filesystem::path const& a, std::filesystem::path const& b);

} // namespace zorv::updates
