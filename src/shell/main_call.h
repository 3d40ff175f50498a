// The completion of an asynchronous main-thread operation.
//
// A backend's asynchronous call (a cookie query, a script run) receives a Completion and calls it
// once with the outcome, on the main thread. Copies share one outcome: the first call wins, and
// when the last copy goes away uncalled (the operation was dropped, or the loop ended) the
// receiver gets nullopt, so nobody waits forever.
//
// Thread-safety: a Completion may be copied, called and destroyed on any thread.
#pragma once

#include "base/mutex.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace zorv::shell {

template<typename T>
class Completion {
public:
    using Sink = std::function<void(std::optional<T>)>;

    explicit Completion(Sink sink)
        : m_core(std::make_shared<Core>(std::move(sink)))
    {
    }

    // Delivers the outcome; later calls on any copy do nothing.
    void operator()(T value) const { m_core->finish(std::move(value)); }

private:
    struct Core {
        explicit Core(Sink s)
            : sink(std::move(s))
        {
        }
        Core(Core const&) = delete;
        Core& operator=(Core const&) = delete;
        ~Core() { finish(std::nullopt); }

        void finish(std::optional<T> value)
        {
            Sink taken;
            {
                MutexLock lock(mutex);
                taken = std::exchange(sink, nullptr);
            }
            if (taken)
                taken(std::move(value));
        }

        Mutex mutex;
        Sink sink GUARDED_BY(mutex); // empty once delivered
    };

    std::shared_ptr<Core> m_core;
};

} // namespace zorv::shell
