// The windows that exist, by label, in creation order.
//
// Thread-safety: every member may be called from any thread; one mutex guards the list. The
// backends add a window when they create it and remove it when the platform destroys it.
#pragma once

#include "base/mutex.h"
#include "base/result.h"
#include "shell/window.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::shell {

class WindowRegistry {
public:
    // Fails with texts::window_exists when the label is taken.
    Result<void> add(std::string label, std::shared_ptr<WindowState> window);
    // The removed window, or null when it was not registered.
    std::shared_ptr<WindowState> remove(WindowState const* window);

    std::optional<Window> find(std::string_view label) const;
    // The handle of a window the caller only has a raw pointer to (platform callbacks).
    std::optional<Window> find(WindowState const* window) const;
    std::vector<Window> all() const;

private:
    struct Entry {
        std::string label;
        std::shared_ptr<WindowState> window;
    };

    mutable Mutex m_mutex;
    std::vector<Entry> m_entries GUARDED_BY(m_mutex);
};

} // namespace zorv::shell
