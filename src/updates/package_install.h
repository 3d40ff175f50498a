// Installing a verified Debian package through the package system.
//
// The package system takes a file, so the verified bytes go to a new file (mode 0600) in a new
// directory (mode 0700) of the user's, made for this install. After the file is closed it is read
// back: its bytes must hash to the verified ones, so nothing written to it in between is installed,
// and its control fields must name this program, the verified version and the running
// architecture. Only then does the hand-off get the file's path. The directory is removed
// afterwards, whatever the outcome; one an interrupted install left behind is removed by the next.
//
// Blocking disk work and the package system's transaction: never on the main thread. Not for two
// installs at once.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace zorv::updates {

// The Debian package of this program.
inline constexpr std::string_view package_name = "zorv-desktop";

// The moment the file has been written and closed, before it is read back; tests change it there.
using PackageHook = std::function<void(std::filesystem::path const& file)>;

struct PackageInstall {
    // Where the install's own directory is made (created with mode 0700 when missing).
    std::filesystem::path directory;
    // Gives the checked file to the package system; succeeds only once the package is installed.
    std::function<Result<void>(std::filesystem::path const& file)> hand_over;
    PackageHook written;
};

// Installs `package`, verified for `version`. Fails with the install text; nothing reaches the
// hand-off then unless the hand-off itself failed.
Result<void> install_package(std::span<std::uint8_t const> package, std::string_view version, PackageInstall const& install);

} // namespace zorv::updates
