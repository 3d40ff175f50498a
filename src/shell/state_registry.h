// A registry of shared values looked up by type.
//
// Thread-safety: every member may be called from any thread; one mutex guards the map. Values are
// held by shared_ptr, so a lookup hands its caller its own reference. A lookup before registration
// finds nothing. Registering a type twice keeps the first value (registration is once per type).
#pragma once

#include "base/mutex.h"

#include <map>
#include <memory>

namespace zorv::shell {

class StateRegistry {
public:
    // Returns false when a value of this type is already registered.
    template<typename T>
    bool manage(std::shared_ptr<T> value)
    {
        MutexLock lock(m_mutex);
        return m_values.try_emplace(key<T>(), std::move(value)).second;
    }

    template<typename T>
    std::shared_ptr<T> get() const
    {
        MutexLock lock(m_mutex);
        auto it = m_values.find(key<T>());
        if (it == m_values.end())
            return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

private:
    // One distinct address per type; works for incomplete types and without RTTI.
    template<typename T>
    static void const* key()
    {
        static char const tag = 0;
        return &tag;
    }

    mutable Mutex m_mutex;
    std::map<void const*, std::shared_ptr<void>> m_values GUARDED_BY(m_mutex);
};

} // namespace zorv::shell
