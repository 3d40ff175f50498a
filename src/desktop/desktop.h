// Desktop: the notification setting, the repeat gate, the hand-off to the notification plug-in,
// and the outcome text and counter the control page shows. One per process, registered in the
// shell's state registry at start-up and borrowed from there; it lives until the process ends.
//
// Thread-safety: one lock (m_lock) guards m_inner. It is held across the short write of the setting
// file, never while the shell is asked about windows or a notification is handed over. Auth's flow
// lock may be held when it is taken (the session watcher announces a lost session), never the
// other way round: Desktop never calls into Auth. `path` is set at construction and never changes.
// The clock is borrowed and must outlive the object.
// Failures are fixed texts (desktop/texts.h); errors never change `message`.
#pragma once

#include "base/clock.h"
#include "base/mutex.h"
#include "base/result.h"
#include "desktop/gate.h"
#include "desktop/status.h"
#include "shell/app.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace zorv::desktop {

class Desktop {
public:
    // Reads the setting file once (on only for exactly "enabled\n"). Never fails.
    static std::shared_ptr<Desktop> create(std::filesystem::path path, Clock& clock = Clock::real());

    Desktop(Desktop const&) = delete;
    Desktop& operator=(Desktop const&) = delete;

    std::filesystem::path const& path() const { return m_path; }

    // Saves the setting through a temporary file, then updates `enabled` and `message`.
    Result<void> set_enabled(bool enabled);

    // Hands a notification with this gate key and body to the plug-in. With `background_only`, a
    // visible window with the keyboard focus swallows it (success, nothing changes). Success also
    // covers a suppression by the gate; callers tell the outcomes apart by the status.
    Result<void> send(shell::App const& app, std::string_view key, std::string_view body, bool background_only);

    // Announces the loss of the session of this generation, in the background only; the outcome is
    // visible only in the status.
    void session_lost(shell::App const& app, std::uint64_t generation);

    // The tray's presence (asked first, without the lock), then enabled, submitted and message.
    Status status(shell::App const& app) const;

    // Writes one audit record for the registered Desktop; does nothing before registration.
    static void audit(shell::App const& app, std::string_view event);

private:
    struct Inner {
        explicit Inner(Clock& clock)
            : gate(clock)
        {
        }
        Gate gate;
        std::string message;
        std::uint64_t submitted { 0 };
        bool enabled { false };
    };

    Desktop(std::filesystem::path path, Clock& clock);

    std::filesystem::path const m_path;
    mutable Mutex m_lock;
    Inner m_inner GUARDED_BY(m_lock);
};

} // namespace zorv::desktop
