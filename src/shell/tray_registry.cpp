/*
 * Keeps tray icons in a mutex-guarded list searched by id, and answers whether one is shown by a
 * lookup followed by an atomic read outside the lock.
 */
#include "shell/app.h"
#include "shell/app_state.h"
#include "shell/texts.h"
#include "shell/tray.h"

#include <algorithm>

namespace zorv::shell {

Result<void> TrayRegistry::add(std::shared_ptr<TrayState> tray)
{
    MutexLock lock(m_mutex);
    // Check and insertion share one lock, so two callers cannot both register the same id.
    if (std::any_of(m_trays.begin(), m_trays.end(), [&](auto const& t) { return t->id == tray->id; }))
        return texts::tray_exists;
    m_trays.push_back(std::move(tray));
    return {};
}

std::shared_ptr<TrayState> TrayRegistry::find(std::string_view id) const
{
    MutexLock lock(m_mutex);
    for (auto const& tray : m_trays)
        if (tray->id == id)
            return tray;
    return nullptr;
}

std::vector<std::shared_ptr<TrayState>> TrayRegistry::all() const
{
    MutexLock lock(m_mutex);
    // The copy is a snapshot: its icons stay alive for the caller even if the list changes.
    return m_trays;
}

bool tray_shown(App const& app, std::string_view id)
{
    auto tray = app.shared_state()->trays.find(id);
    return tray && tray->shown.load(std::memory_order_acquire);
}

} // namespace zorv::shell
