// Runs GIO asynchronous calls on a private main context of the calling thread, with one time
// limit for all of them.
//
// A BoundedCalls object makes a GMainContext the thread's default for its lifetime (a fresh one,
// or one the caller keeps for objects that outlive the calls), so every asynchronous call started
// meanwhile reports there, and only this thread iterates it. When
// the limit passes, the shared GCancellable is cancelled; GIO then reports each pending call as
// cancelled. Should a call not report even then, wait() gives up after a short grace, leaving the
// call's small state behind rather than blocking on it.
//
// Threading: one thread; never the main thread, whose default context the GTK loop owns.
#pragma once

#include "platform/glib_ptr.h"

#include <chrono>
#include <gio/gio.h>

namespace zorv::platform {

class BoundedCalls {
public:
    // With `context`, that context instead of a fresh one: the caller keeps it between calls and
    // makes sure no two threads use it at once.
    explicit BoundedCalls(std::chrono::milliseconds limit, GMainContext* context = nullptr);
    ~BoundedCalls();
    BoundedCalls(BoundedCalls const&) = delete;
    BoundedCalls& operator=(BoundedCalls const&) = delete;

    GCancellable* cancellable() const { return m_cancellable.get(); }

    // Runs the context until `done` holds (signal handlers that report here set it) or the limit
    // passes; whether `done` held.
    template<typename Done>
    bool wait_until(Done const& done)
    {
        while (!done() && !g_cancellable_is_cancelled(m_cancellable.get()))
            g_main_context_iteration(m_context.get(), TRUE);
        return done();
    }

    // One asynchronous call: pass callback() and data() to the GIO function, then wait().
    class Call {
    public:
        explicit Call(BoundedCalls& calls);
        ~Call();
        Call(Call const&) = delete;
        Call& operator=(Call const&) = delete;

        static GAsyncReadyCallback callback();
        gpointer data() const;
        // The call's result, or nullptr when it did not report in time. Owned by the Call.
        GAsyncResult* wait();

    private:
        BoundedCalls& m_calls;
        struct Pending* m_pending;
    };

private:
    glib::GMainContextPtr m_context;
    glib::GObjectPtr<GCancellable> m_cancellable;
    glib::GSourcePtr m_timeout;
    glib::GSourcePtr m_give_up;
    bool m_gave_up { false };
};

} // namespace zorv::platform
