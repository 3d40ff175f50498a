/*
 * Validates a tray icon's options, has the backend build it on the main thread, and then registers
 * it. Validation comes first and touches no shared state, so bad options are refused without a
 * trip to the main thread. The backend later reports through tray_host_changed whether a host
 * shows the icon, and tray_shown reads that flag from any thread.
 */
#include "shell/tray.h"

#include "shell/app.h"
#include "shell/app_state.h"
#include "shell/menu.h"
#include "shell/texts.h"

#include <algorithm>
#include <set>

namespace zorv::shell {

namespace {

// Larger than any panel draws an icon; keeps the pixel arithmetic of every backend small.
constexpr int max_icon_side = 1024;

bool valid_icon(Icon const& icon)
{
    if (icon.width <= 0 || icon.height <= 0 || icon.width > max_icon_side || icon.height > max_icon_side)
        return false;
    // The sides are bounded above, so the product cannot overflow: a 32 by 32 icon needs exactly
    // 4096 bytes.
    return icon.rgba.size() == std::size_t(icon.width) * std::size_t(icon.height) * 4;
}

// Entries with an id need a label; separators carry none; ids are unique in the menu.
bool valid_menu(std::vector<TrayMenuEntry> const& menu)
{
    // The views point into the menu's own strings, which outlive the set.
    std::set<std::string_view> ids;
    for (auto const& entry : menu) {
        if (entry.id.empty()) {
            if (!entry.label.empty())
                return false;
            continue;
        }
        if (!valid_menu_id(entry.id) || entry.label.empty() || !ids.insert(entry.id).second)
            return false;
    }
    return true;
}

} // namespace

Result<void> add_tray(App const& app, TrayOptions options)
{
    if (!valid_menu_id(options.id) || !valid_icon(options.icon) || !valid_menu(options.menu))
        return texts::tray_unavailable;
    auto state = app.shared_state();
    auto added = app.on_main([state, options = std::move(options)]() mutable -> Result<void> {
        // Looked up before the backend builds anything, so a taken id costs no platform icon.
        if (state->trays.find(options.id))
            return texts::tray_exists;
        auto tray = std::make_shared<TrayState>();
        // Copied before the options are moved from below.
        tray->id = options.id;
        tray->app = state;
        tray->options = std::move(options);
        // A backend failure returns here, leaving the registry untouched.
        TRY(backend::add_tray(*state, tray));
        return state->trays.add(std::move(tray));
    });
    // An empty outer result means the main thread gave no answer; the inner one carries the
    // outcome of the work itself.
    if (!added)
        return texts::shell_gone;
    return *added;
}

void tray_host_changed(TrayState& tray, bool shown)
{
    // The exchange yields the previous value, so only a change from shown to hidden calls the
    // handler; a repeated false, or a false before any host appeared, does not.
    bool const was_shown = tray.shown.exchange(shown, std::memory_order_acq_rel);
    if (!was_shown || shown || !tray.options.on_host_lost)
        return;
    // The reference to the shell is weak because the shell's registry owns the tray; once the
    // shell is gone nobody is told.
    if (auto state = tray.app.lock())
        tray.options.on_host_lost(App(std::move(state)));
}

Result<void> TrayRegistry::add(std::shared_ptr<TrayState> tray)
{
    MutexLock lock(m_mutex);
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
    return m_trays;
}

bool tray_shown(App const& app, std::string_view id)
{
    auto tray = app.shared_state()->trays.find(id);
    return tray && tray->shown.load(std::memory_order_acquire);
}

} // namespace zorv::shell
