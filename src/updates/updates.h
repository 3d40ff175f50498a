// Updates: the signed self-update in three user-started steps (check, download and verify,
// install and restart) and its status record.
//
// One per process, created by the setup step and shared by reference counting between command
// tasks; never fails to construct. The channel is on only when the configuration's plug-in
// sections pass the activation rule; otherwise every operation is refused and the phase stays
// "disabled".
//
// Thread safety. m_lock guards m_inner and is held only for short state changes, never across
// network transfers, parsing, verification, the hand-off or installation. m_busy, outside the
// lock, admits one operation at a time process-wide: a second one is refused at once. status()
// never waits for a running operation and may be called on any thread; check, download and install
// wait on the network and the disk and never run on the main thread (asserted in debug builds
// through Options::on_main_thread).
//
// Failures are the fixed texts of texts.h (and of fetch, and whatever the hand-off answers); every
// failure of an admitted operation also becomes the phase "error" with that text.
#pragma once

#include "base/mutex.h"
#include "base/result.h"
#include "updates/fetch.h"
#include "updates/manifest.h"
#include "updates/updater.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zorv::updates {

struct Status {
    bool enabled { false };
    bool busy { false };
    std::string phase;
    std::optional<std::string> version;
    std::string message;
};

// {"enabled":…,"busy":…,"phase":…,"version":…,"message":…}, compact, in this order.
std::string to_json(Status const& status);

// The install's hand-off to the sign-in service: `prepare` succeeds only when nobody is signed in
// and then keeps sign-in from starting; `release` lifts that again after a failed installation.
struct Handoff {
    std::function<Result<void>()> prepare;
    std::function<void()> release;
};

// What the service needs from the program and the platform; the defaults are the built-in ones.
struct Options {
    std::string manifest_url;
    std::string origin;       // the distribution origin
    std::string rejected_key; // a public key that never switches the channel on
    std::string running_version { "0.6.0" };
    // The updater plug-in's platform text.
    std::function<std::optional<std::string>()> platform { running_platform };
    FetchSettings fetch {};
    // Replaces the installed application with the package, verified for the update.
    std::function<Result<void>(Bytes const&, Update const&)> install;
    // Whether this copy can be updated in place at all; its failure text refuses an install before
    // the hand-off, touching nothing. Empty: it can.
    std::function<Result<void>()> installable;
    // Ends the process and starts it again; does not return in the program.
    std::function<void()> restart;
    // Whether the calling thread is the program's main thread; empty where there is none.
    std::function<bool()> on_main_thread;

    // The built-in origin, manifest URL and rejected key; no installer (an install fails after the
    // hand-off) and no restart.
    static Options built_in();
};

class Updates {
public:
    // `plugins` is the configuration's plug-in map.
    static std::shared_ptr<Updates> create(nlohmann::json const& plugins, Options options);

    Updates(Updates const&) = delete;
    Updates& operator=(Updates const&) = delete;

    Status status() const;

    // Fetches the manifest and keeps an allowed newer update.
    Result<void> check();
    // Fetches the found update's package and keeps it once its signature is verified.
    Result<void> download();
    // Hands over, verifies the held package again, installs it and restarts. Returns only on a
    // failure (or, where `restart` returns, with success and the busy flag left set).
    Result<void> install(Handoff const& handoff);

private:
    struct Inner {
        std::optional<Update> update;
        std::optional<Updater> updater; // the one that read `update`
        std::string phase;
        std::string message;
        std::optional<std::string> version;
        std::optional<Bytes> package;
    };

    Updates(bool active, nlohmann::json updater_section, Options options);

    // Admits an operation: refused while the channel is off or another one runs.
    Result<void> begin();
    Error failure(Error error);

    Result<void> run_check();
    Result<void> run_download();
    Result<void> run_install(Handoff const& handoff, bool& restarted);

    mutable Mutex m_lock;
    Inner m_inner GUARDED_BY(m_lock);
    std::atomic<bool> m_busy { false };
    bool const m_active;
    nlohmann::json const m_updater_section;
    Options const m_options;
};

} // namespace zorv::updates
