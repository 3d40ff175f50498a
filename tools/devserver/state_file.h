// The dev server's sign-ins on disk (--state FILE), so that they outlive a restart of the server:
// every token family with its user and revocation, and every token with its kind, family, expiry
// (Unix milliseconds) and rotation, as one small JSON document. Authorization codes live for
// seconds and stay in memory.
//
// The file holds live tokens: it is replaced whole (base/replace_file.h) with mode 0600, through a
// temporary file of its own beside it, so a reader never sees half a document and a file or link
// planted at the temporary name is never written through.
//
// Free functions; callers serialise the writes to one file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "auth_state.h"

namespace zorv::devserver {

struct SavedFamily {
    std::uint64_t id { 0 };
    std::string user_id;
    bool revoked { false };
};

struct SavedGrant {
    std::string token;
    TokenKind kind { TokenKind::none };
    std::uint64_t family { 0 };
    std::int64_t expires_unix_ms { 0 };
    bool rotated { false };
};

struct SavedState {
    std::uint64_t next_family { 1 };
    std::vector<SavedFamily> families;
    std::vector<SavedGrant> grants;
};

// The saved state; an empty one when the file does not exist; an error message when it cannot be
// read or is not a document this server wrote.
std::variant<SavedState, std::string> read_state_file(std::filesystem::path const& path);

// Replaces the file with `state`; false when it could not be written.
bool write_state_file(std::filesystem::path const& path, SavedState const& state);

} // namespace zorv::devserver
