/*
 * Keeps the notification setting and passes notifications to the shell. send() checks the user's
 * attention, the setting and the gate in that order, hands over without the lock, then takes it
 * again to record the outcome.
 */
#include "desktop/desktop.h"

#include "desktop/setting_file.h"
#include "desktop/texts.h"
#include "desktop/tray.h"
#include "shell/notifications.h"

#include <string>

namespace zorv::desktop {

namespace {

// A visible window with the focus, or a window whose state cannot be told, is the user's attention.
bool user_is_looking(shell::App const& app)
{
    for (auto const& window : app.windows()) {
        auto visible = window.is_visible();
        // A failed visibility query does not skip the window; the focus query then decides.
        if (visible.ok() && !*visible)
            continue;
        auto focused = window.is_focused();
        if (!focused.ok() || *focused)
            return true;
    }
    return false;
}

} // namespace

std::shared_ptr<Desktop> Desktop::create(std::filesystem::path path, Clock& clock)
{
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<Desktop>(new Desktop(std::move(path), clock));
}

Desktop::Desktop(std::filesystem::path path, Clock& clock)
    : m_path(std::move(path))
    , m_inner(clock)
{
    m_inner.enabled = read_setting(m_path);
    m_inner.message = texts::initial_message;
}

Result<void> Desktop::set_enabled(bool enabled)
{
    MutexLock lock(m_lock);
    // The file is written first: a failure returns here with enabled and message unchanged.
    // Holding the lock keeps file and flag in step when two calls compete.
    TRY(write_setting(m_path, enabled));
    m_inner.enabled = enabled;
    m_inner.message = enabled ? texts::switched_on : texts::switched_off;
    return {};
}

Result<void> Desktop::send(shell::App const& app, std::string_view key, std::string_view body, bool background_only)
{
    if (background_only && user_is_looking(app))
        return {};
    {
        MutexLock lock(m_lock);
        if (!m_inner.enabled)
            return texts::switched_off_first;
        // The key is taken before the hand-off, so a second thread sending it meanwhile is
        // suppressed.
        if (!m_inner.gate.admit(key)) {
            m_inner.message = texts::suppressed;
            return {};
        }
    }
    bool accepted = shell::notify(app, shell::Notification { texts::title, std::string(body) });
    MutexLock lock(m_lock);
    if (!accepted) {
        // Frees the key so that a retry need not wait out the gate's window.
        m_inner.gate.forget(key);
        return texts::hand_off_failed;
    }
    ++m_inner.submitted;
    m_inner.message = texts::handed_over;
    return {};
}

// The generation is part of the key: a repeat for 7 can be suppressed, while 8 has an entry of its
// own.
void Desktop::session_lost(shell::App const& app, std::uint64_t generation)
{
    (void)send(app, "session-lost:" + std::to_string(generation), texts::session_lost_body, true);
}

Status Desktop::status(shell::App const& app) const
{
    bool tray = tray_present(app);
    MutexLock lock(m_lock);
    return Status { .enabled = m_inner.enabled, .submitted = m_inner.submitted, .message = m_inner.message, .tray = tray };
}

} // namespace zorv::desktop
