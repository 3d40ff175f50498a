/*
 * Runs check, download and install as separate operations that hand their results on through
 * m_inner. A check stores an update with the updater that read it, a download adds the verified
 * package, and an install takes that package out, so they must succeed in this order. Each public
 * method claims the busy flag, lets its run_ method do the work on local copies, and records a
 * failure in the shared status.
 */
#include "updates/updates.h"

#include "base/url/url.h"
#include "updates/activation.h"
#include "updates/asset_policy.h"
#include "updates/texts.h"
#include "zorv/deployment.h"

#include <cassert>

namespace zorv::updates {

namespace {

using nlohmann::json;

// Clears the busy flag when an admitted operation ends, however it ends, unless told to keep it.
class BusyGuard {
public:
    // Construct it only after begin() has succeeded: a guard made for a refused call would clear
    // the flag of the operation still running.
    explicit BusyGuard(std::atomic<bool>& busy)
        : m_busy(busy)
    {
    }
    ~BusyGuard()
    {
        if (!m_keep)
            m_busy.store(false, std::memory_order_release);
    }
    BusyGuard(BusyGuard const&) = delete;
    BusyGuard& operator=(BusyGuard const&) = delete;
    void keep() { m_keep = true; }

private:
    std::atomic<bool>& m_busy;
    bool m_keep { false };
};

// Returns a copy, so the caller need not keep `plugins`. A missing section becomes JSON null,
// which Updater::create later refuses.
json section(json const& plugins, std::string_view name)
{
    if (!plugins.is_object())
        return json();
    auto it = plugins.find(name);
    return it == plugins.end() ? json() : *it;
}

} // namespace

// Written by hand because nlohmann's default object sorts its keys, which would put "busy" before
// "enabled". The texts still go through dump() for quoting and escaping; an absent version is
// written as a bare null.
std::string to_json(Status const& status)
{
    std::string text = "{\"enabled\":";
    text += status.enabled ? "true" : "false";
    text += ",\"busy\":";
    text += status.busy ? "true" : "false";
    text += ",\"phase\":";
    text += json(status.phase).dump();
    text += ",\"version\":";
    text += status.version ? json(*status.version).dump() : "null";
    text += ",\"message\":";
    text += json(status.message).dump();
    text += '}';
    return text;
}

Options Options::built_in()
{
    Options options;
    options.origin = std::string(deployment::download_origin);
    options.manifest_url = options.origin + "/updates/preview/latest.json";
    options.rejected_key = std::string(deployment::updater_rejected_key);
    return options;
}

std::shared_ptr<Updates> Updates::create(json const& plugins, Options options)
{
    // Must be computed before the next statement moves `options` away.
    bool const active = updates_active(plugins, options.origin, options.rejected_key);
    return std::shared_ptr<Updates>(new Updates(active, section(plugins, "updater"), std::move(options)));
}

Updates::Updates(bool active, json updater_section, Options options)
    : m_active(active)
    , m_updater_section(std::move(updater_section))
    , m_options(std::move(options))
{
    // No lock is needed yet, as no other thread can know the object.
    m_inner.phase = active ? "idle" : "disabled";
    m_inner.message = active ? texts::idle_message : texts::disabled_message;
}

Status Updates::status() const
{
    Status status;
    {
        MutexLock lock(m_lock);
        status.enabled = m_active;
        status.phase = m_inner.phase;
        status.version = m_inner.version;
        status.message = m_inner.message;
    }
    // Read outside the lock, so it may not match the phase: an operation sets its final phase
    // before its guard clears the flag, and "available" can briefly appear with busy true.
    status.busy = m_busy.load(std::memory_order_acquire);
    return status;
}

Result<void> Updates::begin()
{
    assert(!(m_options.on_main_thread && m_options.on_main_thread()) && "an update operation blocks; never on the main thread");
    if (!m_active)
        return texts::channel_off;
    bool expected = false;
    // Of two simultaneous callers only one changes false to true. The other returns before it has
    // a guard, leaving both flag and phase to the running operation.
    if (!m_busy.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
        return texts::already_running;
    return {};
}

// Keeps the update and its updater, so a failed download can be retried without a new check. The
// package is dropped, so an install needs a fresh download.
Error Updates::failure(Error error)
{
    MutexLock lock(m_lock);
    m_inner.phase = "error";
    m_inner.message = std::string(error.text());
    m_inner.package.reset();
    return error;
}

Result<void> Updates::check()
{
    TRY(begin());
    BusyGuard guard(m_busy);
    // run_check has released m_lock by the time it returns, so failure() can take it again.
    if (auto result = run_check(); !result)
        return failure(result.error());
    return {};
}

Result<void> Updates::run_check()
{
    {
        MutexLock lock(m_lock);
        // Earlier results go first: if this check fails, nothing from the previous one can be
        // downloaded.
        m_inner.update.reset();
        m_inner.updater.reset();
        m_inner.package.reset();
        m_inner.version.reset();
        m_inner.phase = "checking";
        m_inner.message = texts::checking_message;
    }

    auto const body = TRY(fetch(m_options.manifest_url, manifest_limit, m_options.fetch));
    std::optional<Update> update;
    std::optional<Updater> updater;
    // A fetch that succeeds without a body skips all this and ends as "nothing new".
    if (body) {
        // The final false turns exceptions off; malformed JSON comes back as a discarded value
        // instead.
        auto const manifest = json::parse(body->begin(), body->end(), nullptr, false);
        if (manifest.is_discarded())
            return texts::manifest_not_json;
        auto const platform = m_options.platform ? m_options.platform() : std::nullopt;
        if (!platform)
            return texts::platform_unsupported;
        auto built = Updater::create(m_updater_section, *platform, m_options.running_version);
        if (!built)
            return texts::bad_configuration;
        update = TRY(built->read(manifest));
        if (update) {
            auto const url = url::parse(update->url);
            if (!url || !asset_allowed(*url, update->version, update->platform, m_options.origin))
                return texts::update_not_allowed;
            updater = std::move(*built);
        }
    }

    // Results are published under one lock, so status() never sees the new phase with the old
    // version.
    MutexLock lock(m_lock);
    if (update) {
        m_inner.version = update->version;
        m_inner.phase = "available";
        m_inner.message = texts::available_message;
    } else {
        m_inner.version.reset();
        m_inner.phase = "idle";
        m_inner.message = texts::nothing_new_message;
    }
    // Moved last, since the version above is copied out of it.
    m_inner.update = std::move(update);
    m_inner.updater = std::move(updater);
    return {};
}

Result<void> Updates::download()
{
    TRY(begin());
    BusyGuard guard(m_busy);
    if (auto result = run_download(); !result)
        return failure(result.error());
    return {};
}

Result<void> Updates::run_download()
{
    // Local copies let the transfer and verification run without the lock.
    std::optional<Update> update;
    std::optional<Updater> updater;
    {
        MutexLock lock(m_lock);
        if (!m_inner.update || !m_inner.updater)
            return texts::check_first;
        update = m_inner.update;
        updater = m_inner.updater;
        m_inner.package.reset();
        m_inner.phase = "downloading";
        m_inner.message = texts::downloading_message;
    }

    auto const url = url::parse(update->url);
    if (!url || !asset_allowed(*url, update->version, update->platform, m_options.origin))
        return texts::address_not_allowed;
    // What was checked is what is fetched: the parsed URL's own serialisation.
    auto package = TRY(fetch(url->href(), package_limit, m_options.fetch));
    if (!package)
        return texts::package_unavailable;
    // Comes before the package is stored, so m_inner.package only receives bytes that passed.
    TRY(updater->verify(*package, *update));

    MutexLock lock(m_lock);
    m_inner.package = std::move(package);
    m_inner.phase = "verified";
    m_inner.message = texts::verified_message;
    return {};
}

Result<void> Updates::install(Handoff const& handoff)
{
    TRY(begin());
    BusyGuard guard(m_busy);
    bool restarted = false;
    auto result = run_install(handoff, restarted);
    if (!result)
        return failure(result.error());
    // The process restarts; were it to go on, it would still be an install under way.
    if (restarted)
        guard.keep();
    return {};
}

Result<void> Updates::run_install(Handoff const& handoff, bool& restarted)
{
    std::optional<Update> update;
    std::optional<Updater> updater;
    std::optional<Bytes> package;
    {
        MutexLock lock(m_lock);
        if (!m_inner.update || !m_inner.updater)
            return texts::nothing_selected;
        update = m_inner.update;
        updater = m_inner.updater;
        package = std::move(m_inner.package);
        // Moving from an optional leaves it engaged, so the reset is what empties it. One attempt
        // uses the package up: even a refusal by `installable` below means downloading again.
        m_inner.package.reset();
        if (!package)
            return texts::download_first;
        m_inner.phase = "installing";
        m_inner.message = texts::installing_message;
    }

    // Asked before prepare(), so a refusal here leaves no hand-off to release.
    if (m_options.installable)
        TRY(m_options.installable());
    assert(handoff.prepare && handoff.release);
    TRY(handoff.prepare());

    // The outcome is kept in a flag rather than passed to TRY, because an early return would skip
    // release() and leave sign-in blocked.
    bool installed = updater->verify(*package, *update).ok();
    // An empty `install` makes this false and ends in the same failure path.
    if (installed)
        installed = m_options.install && m_options.install(*package, *update).ok();
    if (!installed) {
        handoff.release();
        return texts::install_failed;
    }
    package.reset();
    // Set even when `restart` is empty. The caller then keeps the busy flag, so later operations
    // are refused as already running, and the hand-off is not released.
    restarted = true;
    if (m_options.restart)
        m_options.restart();
    return {};
}

} // namespace zorv::updates
