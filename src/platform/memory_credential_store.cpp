/*
 * Keeps secrets in one map keyed by service and account, and hands out entries that hold just a
 * key and a shared pointer to the store. Entries for the same key therefore see each other's
 * writes and removals, and an entry keeps the store alive. Their calls read the switches anew
 * under the store's lock, so flipping one also affects entries handed out earlier.
 */
#include "platform/memory_credential_store.h"

#include "platform/texts.h"

namespace zorv::platform {

class MemoryEntry final : public CredentialEntry {
public:
    MemoryEntry(std::shared_ptr<MemoryCredentialStore> store, MemoryCredentialStore::Key key)
        : m_store(std::move(store))
        , m_key(std::move(key))
    {
    }

    Result<void> write(std::string_view secret) override
    {
        MutexLock lock(m_store->m_lock);
        if (!m_store->m_reachable)
            return texts::store_unavailable;
        // Tested after reachability, so an unreachable store that also refuses writes reports
        // store_unavailable. Reads and removals ignore this switch.
        if (m_store->m_refuse_writes)
            return texts::store_failed;
        m_store->m_items[m_key] = Secret(secret);
        // Replacements count too: two writes to one key leave one item and a count of 2.
        ++m_store->m_writes;
        return {};
    }

    Result<std::optional<Secret>> read() override
    {
        MutexLock lock(m_store->m_lock);
        if (!m_store->m_reachable)
            return texts::store_unavailable;
        auto const found = m_store->m_items.find(m_key);
        // A missing item is a success holding an empty optional, not a failure.
        if (found == m_store->m_items.end())
            return std::optional<Secret>();
        return std::optional<Secret>(found->second);
    }

    Result<Removal> remove() override
    {
        MutexLock lock(m_store->m_lock);
        if (!m_store->m_reachable)
            return texts::store_unavailable;
        auto const found = m_store->m_items.find(m_key);
        if (found == m_store->m_items.end())
            return Removal::Missing;
        m_store->m_items.erase(found);
        return Removal::Deleted;
    }

private:
    std::shared_ptr<MemoryCredentialStore> m_store;
    MemoryCredentialStore::Key m_key;
};

Result<std::unique_ptr<CredentialEntry>> MemoryCredentialStore::entry(std::string_view service, std::string_view account)
{
    {
        MutexLock lock(m_lock);
        if (!m_reachable)
            return texts::store_unavailable;
    }
    // shared_from_this needs a store already owned by a shared_ptr, as memory_credential_store()
    // makes it; otherwise it throws std::bad_weak_ptr.
    return std::unique_ptr<CredentialEntry>(std::make_unique<MemoryEntry>(shared_from_this(), Key(service, account)));
}

void MemoryCredentialStore::set_reachable(bool reachable)
{
    MutexLock lock(m_lock);
    m_reachable = reachable;
}

void MemoryCredentialStore::set_refuse_writes(bool refuse)
{
    MutexLock lock(m_lock);
    m_refuse_writes = refuse;
}

std::optional<Secret> MemoryCredentialStore::peek(std::string_view service, std::string_view account) const
{
    MutexLock lock(m_lock);
    // Reachability is not consulted, so a test can look while entries fail.
    auto const found = m_items.find(Key(service, account));
    if (found == m_items.end())
        return std::nullopt;
    return found->second;
}

std::size_t MemoryCredentialStore::writes() const
{
    MutexLock lock(m_lock);
    return m_writes;
}

std::shared_ptr<MemoryCredentialStore> memory_credential_store()
{
    return std::make_shared<MemoryCredentialStore>();
}

} // namespace zorv::platform
