// The cabinet's steps as chains of main-loop callbacks.
#include "auth/cabinet_session.h"

#include <cassert>
#include <memory>
#include <utility>
#include <vector>

#include "auth/cabinet.h"
#include "auth/texts.h"

namespace zorv::auth {

namespace {

using namespace std::chrono_literals;

constexpr int cookie_reads = 40;
constexpr auto cookie_read_interval = 50ms;
// The 40 reads 50 ms apart take two seconds; the store's own answers, the write's and the reads',
// are given as long again.
constexpr std::chrono::milliseconds cookie_bound = 2 * cookie_reads * cookie_read_interval;
// Clearing the store is given what the cookie's reads are given: a store that has not answered by
// then is not going to.
constexpr std::chrono::milliseconds clear_bound = cookie_reads * cookie_read_interval;
// How often a step looks whether its operation has been overtaken.
constexpr auto overtaken_check = 100ms;
// What the loop may add to a step's bound before its answer reaches a waiting thread.
constexpr auto loop_allowance = 1s;

// One running step: its answer, given once, and what it says should its bound pass first.
struct Step {
    shell::App app;
    StepDone done;
    Error on_bound;
    bool answered { false };

    void answer(Result<void> outcome)
    {
        if (std::exchange(answered, true))
            return;
        std::exchange(done, nullptr)(std::move(outcome));
    }
};

std::shared_ptr<Step> start_step(shell::App const& app, std::chrono::milliseconds bound, Error on_bound, StepDone done)
{
    assert(app.on_main_thread() && "a cabinet step runs on the main thread");
    auto step = std::make_shared<Step>(Step { .app = app, .done = std::move(done), .on_bound = on_bound });
    app.post_after(bound, [step] { step->answer(step->on_bound); });
    return step;
}

// Answers "Вход отменён." once `current` turns false, looking every 100 ms until the step answers.
void watch_overtaken(std::shared_ptr<Step> const& step, StillCurrent current)
{
    step->app.post_after(overtaken_check, [step, current = std::move(current)]() mutable {
        if (step->answered)
            return;
        if (!current())
            return step->answer(texts::cancelled);
        watch_overtaken(step, std::move(current));
    });
}

// Sets the web-session cookie and reads the store's cookies for the origin up to 40 times, 50 ms
// apart, until it is among them; then runs `next`.
class CookieCheck : public std::enable_shared_from_this<CookieCheck> {
public:
    CookieCheck(std::shared_ptr<Step> step, shell::Window cabinet, std::string origin, std::string host, Secret value, std::function<void()> next)
        : m_step(std::move(step))
        , m_cabinet(std::move(cabinet))
        , m_origin(std::move(origin))
        , m_host(std::move(host))
        , m_value(std::move(value))
        , m_next(std::move(next))
    {
    }

    void start()
    {
        m_step->on_bound = texts::cookie_refused;
        m_cabinet.set_cookie(session_cookie(m_host, m_value), [self = shared_from_this()](Result<void> set) {
            if (self->m_step->answered)
                return;
            if (!set.ok())
                return self->m_step->answer(texts::cookie_refused);
            self->m_step->on_bound = texts::cookie_unconfirmed;
            self->read(1);
        });
    }

private:
    void read(int attempt)
    {
        m_cabinet.cookies_for(m_origin, [self = shared_from_this(), attempt](Result<std::vector<shell::Cookie>> cookies) {
            auto& step = *self->m_step;
            if (step.answered)
                return;
            if (!cookies.ok())
                return step.answer(texts::cookie_unreadable);
            for (auto const& cookie : *cookies)
                if (is_session_cookie(cookie, self->m_host, self->m_value))
                    return self->m_next();
            if (attempt == cookie_reads)
                return step.answer(texts::cookie_unconfirmed);
            step.app.post_after(cookie_read_interval, [self, attempt] {
                if (!self->m_step->answered)
                    self->read(attempt + 1);
            });
        });
    }

    std::shared_ptr<Step> m_step;
    shell::Window m_cabinet;
    std::string m_origin;
    std::string m_host;
    Secret m_value;
    std::function<void()> m_next;
};

void check_cookie(std::shared_ptr<Step> step, shell::Window cabinet, std::string origin, std::string host, Secret value, std::function<void()> next)
{
    std::make_shared<CookieCheck>(std::move(step), std::move(cabinet), std::move(origin), std::move(host), std::move(value), std::move(next))->start();
}

} // namespace

CabinetSession::CabinetSession(std::string origin, std::string host, std::chrono::milliseconds load_limit)
    : m_origin(std::move(origin))
    , m_host(std::move(host))
    , m_load_limit(load_limit)
{
}

// Two pages of two tries each, and the cookie between them.
std::chrono::milliseconds CabinetSession::open_bound() const { return 4 * m_load_limit + cookie_bound; }
std::chrono::milliseconds CabinetSession::renew_bound() { return cookie_bound; }
std::chrono::milliseconds CabinetSession::close_bound() { return clear_bound; }

void CabinetSession::open(shell::App const& app, shell::Window const& cabinet, Secret web_session, StillCurrent current, StepDone done) const
{
    auto step = start_step(app, open_bound(), texts::cabinet_failed, std::move(done));
    watch_overtaken(step, current);
    auto const load_limit = m_load_limit;
    auto const portal = m_origin + "/app/#limits";
    auto show = [step, cabinet, current] {
        if (step->answered)
            return;
        if (!current())
            return step->answer(texts::cancelled);
        if (!cabinet.show().ok())
            return step->answer(texts::cabinet_failed);
        (void)cabinet.set_focus();
        step->answer({});
    };
    auto to_portal = [step, cabinet, current, load_limit, portal, show] {
        if (!current())
            return step->answer(texts::cancelled);
        if (!cabinet.navigate(portal).ok())
            return step->answer(texts::cabinet_failed);
        // Shown only once the portal has loaded: the window appears with the page painted in it.
        step->on_bound = texts::cabinet_failed;
        cabinet.when_loaded(load_limit, [step, show](Result<void> loaded) {
            if (step->answered)
                return;
            if (!loaded.ok())
                return step->answer(texts::cabinet_failed);
            show();
        });
    };
    // The first page loads, without the session, before the cabinet moves on; a view that never
    // gets to a page is caught here, before the session is handed to it.
    cabinet.when_loaded(load_limit, [step, cabinet, current, origin = m_origin, host = m_host, value = std::move(web_session), to_portal](Result<void> loaded) {
        if (step->answered)
            return;
        if (!loaded.ok())
            return step->answer(texts::cabinet_failed);
        if (!current())
            return step->answer(texts::cancelled);
        check_cookie(step, cabinet, origin, host, value, to_portal);
    });
}

void CabinetSession::renew(shell::App const& app, shell::Window const& cabinet, Secret web_session, bool show, StillCurrent current, StepDone done) const
{
    auto step = start_step(app, renew_bound(), texts::cookie_refused, std::move(done));
    check_cookie(step, cabinet, m_origin, m_host, std::move(web_session), [step, cabinet, show, current] {
        if (!show || !current())
            return step->answer({});
        (void)cabinet.unminimize();
        if (!cabinet.show().ok())
            return step->answer(texts::cabinet_failed);
        (void)cabinet.set_focus();
        step->answer({});
    });
}

void CabinetSession::close(shell::App const& app, shell::Window const& cabinet, std::function<void()> done)
{
    // Destroyed once the store has answered, or at the bound: whatever it still holds goes with the
    // window's own store and its processes. The close never fails, so its answer says nothing.
    auto step = start_step(app, clear_bound, texts::cabinet_failed, [cabinet, done = std::move(done)](Result<void>) {
        (void)cabinet.destroy();
        done();
    });
    (void)cabinet.hide();
    cabinet.clear_browsing_data([step](Result<void>) { step->answer({}); });
}

Result<void> CabinetSession::run_on_main(shell::App const& app, std::chrono::milliseconds bound, Error lost, std::function<void(StepDone)> step)
{
    auto const outcome = app.wait_on_main_for<Result<void>>(bound + loop_allowance, [step = std::move(step)](shell::Completion<Result<void>> done) {
        step([done](Result<void> answer) { done(std::move(answer)); });
    });
    if (!outcome)
        return lost;
    return *outcome;
}

} // namespace zorv::auth
