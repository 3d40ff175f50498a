// An in-process credential store for tests: items live in this process's memory and are wiped
// when replaced or deleted.
//
// Thread-safe: one lock guards the items and the switches.
#pragma once

#include <map>
#include <utility>

#include "base/mutex.h"
#include "platform/credential_store.h"

namespace zorv::platform {

class MemoryCredentialStore final : public CredentialStore, public std::enable_shared_from_this<MemoryCredentialStore> {
public:
    Result<std::unique_ptr<CredentialEntry>> entry(std::string_view service, std::string_view account) override;

    // While false, every call fails as an unreachable store does.
    void set_reachable(bool reachable);
    // While set, writes fail (the store answers, but refuses the item).
    void set_refuse_writes(bool refuse);

    // The item's secret, if any, for a test to look at.
    std::optional<Secret> peek(std::string_view service, std::string_view account) const;
    // How many writes succeeded so far.
    std::size_t writes() const;

private:
    friend class MemoryEntry;
    using Key = std::pair<std::string, std::string>;

    mutable Mutex m_lock;
    std::map<Key, Secret> m_items GUARDED_BY(m_lock);
    bool m_reachable GUARDED_BY(m_lock) { true };
    bool m_refuse_writes GUARDED_BY(m_lock) { false };
    std::size_t m_writes GUARDED_BY(m_lock) { 0 };
};

std::shared_ptr<MemoryCredentialStore> memory_credential_store();

} // namespace zorv::platform
