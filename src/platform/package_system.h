// Installing a local Debian package through PackageKit on the system bus.
//
// PackageKit asks polkit whether the caller may install an unsigned local package; polkit asks
// the user for an administrator's password through the desktop's authentication agent, or follows
// a rule the administrator wrote. The transaction is followed to its end: success only when
// PackageKit reports it finished with success and without an error.
//
// Plain GDBus rather than libpackagekit-glib2: the install needs one method to create the
// transaction, two calls on it and two of its signals; the library would be one more dependency,
// loaded at every start-up for an action that happens rarely, and its client runs its own loop
// logic on top of the same GDBus calls.
//
// Blocking: never on the main thread. Every wait is within the bound.
#pragma once

#include "base/result.h"

#include <chrono>
#include <filesystem>

namespace zorv::platform {

// How long an install may take from the request to PackageKit's answer: the authentication
// dialog, which waits for a person to read it and type a password, and dpkg's run of a package of
// this size, which takes seconds. Past it the transaction is cancelled and the install failed.
inline constexpr std::chrono::milliseconds package_install_bound { std::chrono::minutes(5) };

// Installs the package file at `file` (an absolute path PackageKit, running as root, can read).
// Fails with package_not_installed: no system bus, no PackageKit on it, authorisation refused or
// cancelled, a failed or cancelled transaction, or no end within `bound`.
Result<void> install_package_file(std::filesystem::path const& file, std::chrono::milliseconds bound = package_install_bound);

} // namespace zorv::platform
