/*
 * Keeps the sign-in in two places: the credential item holds the record, and the marker file
 * forbids resuming it. save writes the item and then removes the marker; block_resume puts the
 * marker back. Sign-out blocks before it deletes the item, so an item that could not be deleted is
 * still not resumed.
 */
#include "auth/stored_sign_in.h"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "auth/stored.h"
#include "auth/texts.h"
#include "base/replace_file.h"
#include "platform/texts.h"

namespace zorv::auth {

namespace {

// The file's presence is what blocks; resume_blocked does not read this content.
constexpr std::string_view marker_content = "signed-out\n";

} // namespace

// Decided by exclusion: a store failure other than store_unavailable counts as an answer.
bool store_answered(Error store_failure) { return store_failure != platform::texts::store_unavailable; }

StoredSignIn::StoredSignIn(std::filesystem::path marker, std::shared_ptr<platform::CredentialStore> store, std::string origin)
    : m_marker(std::move(marker))
    , m_store(std::move(store))
    , m_origin(std::move(origin))
{
}

Result<std::unique_ptr<platform::CredentialEntry>> StoredSignIn::entry() const
{
    // The store fails to give a handle only when it cannot be reached at all.
    auto entry = m_store->entry(credential_service, credential_account);
    if (!entry.ok())
        return texts::store_unavailable.as_transient();
    return std::move(entry).value();
}

Result<void> StoredSignIn::save(Tokens const& tokens, std::uint64_t now) const
{
    Stored stored;
    stored.origin = Secret(m_origin);
    stored.user_id = tokens.user_id;
    stored.refresh_token = tokens.refresh_token;
    // The lifetime is relative and the record absolute: saved at 1000 with a lifetime of 3600, it
    // expires at 4600.
    stored.expires = now + tokens.refresh_expires_in;
    auto const json = write_stored(stored);
    // Nothing has been touched yet, so the previous item and the marker stay as they were.
    if (!json)
        return texts::save_failed;

    auto entry = TRY(this->entry());
    if (auto const written = entry->write(json->view()); !written.ok())
        return store_answered(written.error()) ? texts::store_write_failed : texts::store_write_failed.as_transient();

    // The item is written first: should the marker stay, the new sign-in is stored but blocked.
    std::error_code error;
    // Links are not followed, so a dangling symlink of the marker's name is found and removed too,
    // just as resume_blocked counts it.
    auto const status = std::filesystem::symlink_status(m_marker, error);
    if (!error && std::filesystem::exists(status)) {
        if (::unlink(m_marker.c_str()) != 0)
            return texts::unblock_failed;
    }
    return {};
}

Result<void> StoredSignIn::block_resume() const
{
    auto const directory = m_marker.parent_path();
    if (directory.empty())
        return texts::storage_unavailable;
    std::error_code error;
    // libstdc++ reports no error when the path exists as something other than a directory.
    std::filesystem::create_directories(directory, error);
    if (error || !std::filesystem::is_directory(directory, error))
        return texts::storage_unavailable;
    // Needed for a directory that already existed as well, since create_directories leaves its
    // mode alone.
    if (::chmod(directory.c_str(), 0700) != 0)
        return texts::storage_unavailable;
    if (!replace_file(m_marker, marker_content, 0600).ok())
        return texts::block_failed;
    return {};
}

bool StoredSignIn::resume_blocked() const
{
    std::error_code error;
    auto const status = std::filesystem::symlink_status(m_marker, error);
    // A missing marker may be reported as this error or as a not-found status, and both mean not
    // blocked. Another error, such as denied access, blocks.
    if (error)
        return error != std::errc::no_such_file_or_directory;
    return std::filesystem::exists(status);
}

void StoredSignIn::forget() const
{
    if (auto item = entry(); item.ok())
        (void)(*item)->remove();
}

} // namespace zorv::auth
