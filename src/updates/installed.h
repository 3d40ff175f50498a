// The installed application an update replaces: a bundle directory ("ZORV Preview.app") with its
// executable in Contents/MacOS. Plain values and pure functions, safe on any thread.
#pragma once

#include <filesystem>
#include <optional>

namespace zorv::updates {

// The bundle an executable lies in, for ".../Name.app/Contents/MacOS/program"; nullopt for any
// other path.
std::optional<std::filesystem::path> bundle_of(std::filesystem::path const& executable);

// The bundle of the running program where the program updates itself (macOS); nullopt elsewhere
// (on Linux the package manager updates it).
std::optional<std::filesystem::path> running_bundle();

} // namespace zorv::updates
