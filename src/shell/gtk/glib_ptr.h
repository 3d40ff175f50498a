// Ownership of GLib objects by RAII. Wrap a raw pointer in the statement that receives it.
//
//   GObjectPtr<WebKitSettings> settings = adopt_gobject(webkit_settings_new());
//   GErrorPtr error;  some_call(..., &error.out());
#pragma once

#include <glib-object.h>
#include <glib.h>
#include <memory>

namespace zorv::shell::gtk {

struct GObjectUnref {
    void operator()(gpointer object) const
    {
        if (object)
            g_object_unref(object);
    }
};

template<typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already owns (a "transfer full" return). Floating references
// are sunk, so widgets and JSC values are owned the same way as every other object.
template<typename T>
GObjectPtr<T> adopt_gobject(T* object)
{
    if (object && g_object_is_floating(object))
        g_object_ref_sink(object);
    return GObjectPtr<T>(object);
}

// Takes a new reference to an object the caller does not own ("transfer none").
template<typename T>
GObjectPtr<T> retain_gobject(T* object)
{
    if (object)
        g_object_ref(object);
    return GObjectPtr<T>(object);
}

struct GFreeDeleter {
    void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

class GErrorPtr {
public:
    GErrorPtr() = default;
    ~GErrorPtr()
    {
        if (m_error)
            g_error_free(m_error);
    }
    GErrorPtr(GErrorPtr const&) = delete;
    GErrorPtr& operator=(GErrorPtr const&) = delete;

    GError** out() { return &m_error; }
    GError* get() const { return m_error; }
    explicit operator bool() const { return m_error != nullptr; }

private:
    GError* m_error { nullptr };
};

} // namespace zorv::shell::gtk
