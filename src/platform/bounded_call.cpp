#include "platform/bounded_call.h"

#include <cassert>
#include <initializer_list>

namespace zorv::platform {

namespace {

// How long a cancelled call may take to report before wait() stops waiting for it.
constexpr std::chrono::milliseconds grace { 500 };

} // namespace

struct Pending {
    glib::GObjectPtr<GAsyncResult> result;
    bool done { false };
    // Set when wait() gave up; the callback then frees the state itself, if it ever runs.
    bool abandoned { false };
};

namespace {

void on_ready(GObject*, GAsyncResult* result, gpointer data)
{
    auto* pending = static_cast<Pending*>(data);
    if (pending->abandoned) {
        delete pending;
        return;
    }
    pending->result = glib::retain_gobject(result);
    pending->done = true;
}

gboolean cancel_now(gpointer cancellable)
{
    g_cancellable_cancel(G_CANCELLABLE(cancellable));
    return G_SOURCE_REMOVE;
}

gboolean give_up(gpointer flag)
{
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
}

} // namespace

BoundedCalls::BoundedCalls(std::chrono::milliseconds limit, GMainContext* context)
    : m_context(context ? g_main_context_ref(context) : g_main_context_new())
    , m_cancellable(g_cancellable_new())
    , m_timeout(g_timeout_source_new(static_cast<guint>(limit.count())))
    , m_give_up(g_timeout_source_new(static_cast<guint>((limit + grace).count())))
{
    // The GTK loop owns the main thread's default context; blocking calls never run there.
    assert(!g_main_context_is_owner(g_main_context_default()));
    g_main_context_push_thread_default(m_context.get());
    g_source_set_callback(m_timeout.get(), cancel_now, m_cancellable.get(), nullptr);
    g_source_attach(m_timeout.get(), m_context.get());
    g_source_set_callback(m_give_up.get(), give_up, &m_gave_up, nullptr);
    g_source_attach(m_give_up.get(), m_context.get());
}

BoundedCalls::~BoundedCalls()
{
    for (auto* source : { m_timeout.get(), m_give_up.get() })
        g_source_destroy(source);
    // Objects dropped by the calls (D-Bus proxies) release their signal subscriptions through
    // this context: run what is already due, or it would never run.
    while (g_main_context_pending(m_context.get()))
        g_main_context_iteration(m_context.get(), FALSE);
    g_main_context_pop_thread_default(m_context.get());
}

BoundedCalls::Call::Call(BoundedCalls& calls)
    : m_calls(calls)
    , m_pending(new Pending)
{
}

BoundedCalls::Call::~Call()
{
    if (!m_pending->done) {
        m_pending->abandoned = true;
        return;
    }
    delete m_pending;
}

GAsyncReadyCallback BoundedCalls::Call::callback() { return on_ready; }

gpointer BoundedCalls::Call::data() const { return m_pending; }

GAsyncResult* BoundedCalls::Call::wait()
{
    while (!m_pending->done && !m_calls.m_gave_up)
        g_main_context_iteration(m_calls.m_context.get(), TRUE);
    return m_pending->done ? m_pending->result.get() : nullptr;
}

} // namespace zorv::platform
