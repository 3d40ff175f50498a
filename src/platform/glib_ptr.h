// Ownership of GLib values by RAII, for the shell's backends and the platform services alike.
// Wrap a raw pointer in the statement that receives it:
//
//   auto settings = glib::adopt_gobject(webkit_settings_new());
//   glib::GErrorPtr error;  some_call(..., &error.out());
//   glib::GUriPtr uri(g_uri_parse(text, G_URI_FLAGS_NONE, nullptr));
//
// Header-only; needs GLib and GObject and nothing of GTK. Deleters accept null.
#pragma once

#include <glib-object.h>
#include <glib.h>
#include <memory>

namespace zorv::glib {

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

struct GUriUnref {
    void operator()(GUri* uri) const
    {
        if (uri)
            g_uri_unref(uri);
    }
};
using GUriPtr = std::unique_ptr<GUri, GUriUnref>;

struct GBytesUnref {
    void operator()(GBytes* bytes) const
    {
        if (bytes)
            g_bytes_unref(bytes);
    }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

// A NULL-terminated array of strings (gchar**), freed with its strings.
struct GStrvDeleter {
    void operator()(char** strv) const { g_strfreev(strv); }
};
using GStrvPtr = std::unique_ptr<char*, GStrvDeleter>;

// An error a GLib call may set through a GError** out-parameter, or one made by hand.
class GErrorPtr {
public:
    GErrorPtr() = default;
    explicit GErrorPtr(GError* error)
        : m_error(error)
    {
    }
    ~GErrorPtr() { reset(); }
    GErrorPtr(GErrorPtr const&) = delete;
    GErrorPtr& operator=(GErrorPtr const&) = delete;

    // For the call's GError** argument; frees an earlier error first.
    GError** out()
    {
        reset();
        return &m_error;
    }
    GError* get() const { return m_error; }
    explicit operator bool() const { return m_error != nullptr; }

private:
    void reset()
    {
        if (m_error)
            g_error_free(m_error);
        m_error = nullptr;
    }

    GError* m_error { nullptr };
};

} // namespace zorv::glib
