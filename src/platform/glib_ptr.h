// Minimal ownership helpers for the GLib objects of this module.
//
//   GObjectPtr<SecretService> service = adopt(secret_service_open_finish(result, &error.out()));
#pragma once

#include <glib-object.h>
#include <glib.h>
#include <memory>

namespace zorv::platform {

struct GObjectUnref {
    void operator()(gpointer object) const
    {
        if (object)
            g_object_unref(object);
    }
};

template<typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller owns ("transfer full").
template<typename T>
GObjectPtr<T> adopt(T* object)
{
    return GObjectPtr<T>(object);
}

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

} // namespace zorv::platform
