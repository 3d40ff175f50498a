/*
 * Holds the windows as label and record pairs in one vector and finds them by linear scan under
 * the mutex. Lookups return handles that share ownership of the record, so a handle stays valid as
 * an object after its entry is removed.
 */
#include "shell/window_registry.h"

#include "shell/texts.h"

#include <algorithm>

namespace zorv::shell {

Result<void> WindowRegistry::add(std::string label, std::shared_ptr<WindowState> window)
{
    MutexLock lock(m_mutex);
    // Check and append happen under one lock, so two threads adding the same label cannot both
    // succeed.
    if (std::any_of(m_entries.begin(), m_entries.end(), [&](auto const& e) { return e.label == label; }))
        return texts::window_exists;
    m_entries.push_back({ std::move(label), std::move(window) });
    return {};
}

std::shared_ptr<WindowState> WindowRegistry::remove(WindowState const* window)
{
    MutexLock lock(m_mutex);
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](auto const& e) { return e.window.get() == window; });
    if (it == m_entries.end())
        return nullptr;
    // Taken out before the erase, so the registry's reference passes to the caller, which still
    // needs the record for the Destroyed event.
    auto removed = std::move(it->window);
    m_entries.erase(it);
    return removed;
}

std::optional<Window> WindowRegistry::find(std::string_view label) const
{
    MutexLock lock(m_mutex);
    for (auto const& entry : m_entries)
        if (entry.label == label)
            return Window(entry.label, entry.window);
    return std::nullopt;
}

std::optional<Window> WindowRegistry::find(WindowState const* window) const
{
    MutexLock lock(m_mutex);
    for (auto const& entry : m_entries)
        if (entry.window.get() == window)
            return Window(entry.label, entry.window);
    return std::nullopt;
}

std::vector<Window> WindowRegistry::all() const
{
    MutexLock lock(m_mutex);
    std::vector<Window> result;
    for (auto const& entry : m_entries)
        result.emplace_back(entry.label, entry.window);
    return result;
}

} // namespace zorv::shell
