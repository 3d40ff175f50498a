// The system credential store: one secret text per (service, account) item.
//
// CredentialStore is the interface; system_credential_store() is the desktop's own store (the
// freedesktop Secret Service). Tests use the in-process one of memory_credential_store.h.
//
// Threading: every call may block, so none may be made on the main thread (the system store
// asserts this). Calls are bounded: a store that does not answer fails within a few seconds.
// Instances are thread-safe.
//
// Failures are the texts in platform/texts.h. Reading or deleting a missing item is not a failure.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/secret.h"

namespace zorv::platform {

enum class Removal {
    Deleted,
    Missing,
};

class CredentialEntry {
public:
    virtual ~CredentialEntry() = default;

    // Creates the item or replaces its secret.
    virtual Result<void> write(std::string_view secret) = 0;
    // The item's secret; nullopt when there is no item.
    virtual Result<std::optional<Secret>> read() = 0;
    virtual Result<Removal> remove() = 0;
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // A handle to the item (service, account), whether or not the item exists. Fails when the
    // store itself cannot be reached.
    virtual Result<std::unique_ptr<CredentialEntry>> entry(std::string_view service, std::string_view account) = 0;
};

// The Secret Service of the session bus. Each call waits at most secret_service_bound. A locked
// collection is treated as unreachable: no unlock prompt is ever raised. Every store of the
// process shares one connection and one session with the service, opened by the first call.
std::shared_ptr<CredentialStore> system_credential_store();

// Closes the process's Secret Service session, if one is open, without waiting for the service:
// for the end of the process, also on the main thread. Skipped while a call is in progress (the
// end of the process's bus connection closes the session then). A later call opens a new one.
void close_system_credential_store();

} // namespace zorv::platform
