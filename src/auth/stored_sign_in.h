// StoredSignIn: the sign-in kept for a later start, and what blocks resuming it: the item in the
// credential store and the sign-out marker file.
//
// Thread safety. It has no lock of its own: Auth holds it GUARDED_BY its flow lock, so each call
// is made, and each decision on the stored sign-in taken, with that lock held. Every call may wait
// on the credential store or the disk, so none runs on the main thread.
//
// Failures are the fixed texts of auth/texts.h; those of a store that could not be reached are
// transient.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "auth/tokens.h"
#include "base/result.h"
#include "platform/credential_store.h"

namespace zorv::auth {

// Whether a failure of the credential store came from a store that answered (and refused), not
// from one that was not running, was locked or did not answer in time.
bool store_answered(Error store_failure);

// The credential-store item of the stored sign-in.
inline constexpr std::string_view credential_service = "com.zorv.desktop.auth";
inline constexpr std::string_view credential_account = "https-preview-refresh-v1";

class StoredSignIn {
public:
    // `marker` is the sign-out marker file; `origin` the auth server's, which the record names.
    StoredSignIn(std::filesystem::path marker, std::shared_ptr<platform::CredentialStore> store, std::string origin);

    // The credential-store item, whether or not it holds a sign-in.
    Result<std::unique_ptr<platform::CredentialEntry>> entry() const;
    // Stores the sign-in of `tokens`, its refresh token valid until `now` plus its lifetime (Unix
    // seconds), and then lifts the resume block.
    Result<void> save(Tokens const& tokens, std::uint64_t now) const;
    // Writes the sign-out marker, which forbids resume, in an owner-only directory.
    Result<void> block_resume() const;
    // Whether resume is forbidden: any file system object of the marker's name forbids it, and so
    // does a file system that cannot say.
    bool resume_blocked() const;
    // Deletes the item, outcome ignored.
    void forget() const;

private:
    std::filesystem::path const m_marker;
    std::shared_ptr<platform::CredentialStore> const m_store;
    std::string const m_origin;
};

} // namespace zorv::auth
