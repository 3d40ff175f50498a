// The installed application an update replaces: on macOS a bundle directory ("ZORV Preview.app")
// with its executable in Contents/MacOS; on Linux the executable a Debian package installed.
// Plain values and functions, safe on any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace zorv::updates {

// The bundle an executable lies in, for ".../Name.app/Contents/MacOS/program"; nullopt for any
// other path.
std::optional<std::filesystem::path> bundle_of(std::filesystem::path const& executable);

// The bundle of the running program where the program updates itself (macOS); nullopt elsewhere
// (on Linux the package manager updates it).
std::optional<std::filesystem::path> running_bundle();

// The running program's executable as the system named it when the process started; read at
// start-up, since once the package system has replaced the file the name reads "... (deleted)".
// nullopt where it cannot be told.
std::optional<std::filesystem::path> running_executable();

// Whether dpkg lists `executable` among the files of `package` (its info/PACKAGE.list under
// `admin`, dpkg's administrative directory). Reads the disk: off the main thread.
bool owned_by_package(std::filesystem::path const& executable, std::string_view package,
    std::filesystem::path const& admin = "/var/lib/dpkg");

} // namespace zorv::updates
