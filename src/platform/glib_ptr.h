// Ownership of GLib values by RAII, for the shell's backends and the platform services alike.
// Wrap a raw pointer in the statement that receives it:
//
//   auto settings = glib::adopt_gobject(webkit_settings_new());
//   glib::GErrorPtr error;  auto bus = glib::adopt_gobject(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
//   auto reply = glib::adopt_variant(g_dbus_connection_call_sync(...));
//   glib::GUriPtr uri(g_uri_parse(text, G_URI_FLAGS_NONE, nullptr));
//   glib::Owned<SecretValue, secret_value_unref> value(secret_item_get_secret(item));
//
// Floating references (GInitiallyUnowned objects, GVariants from the g_variant_new family) are sunk
// on adoption: an owning pointer never holds a floating reference, so passing `.get()` to a call
// that "consumes" floating values leaves the caller's reference intact, and a value handed to a
// call that does not (g_variant_lookup_value, g_variant_print) is freed like any other.
//
// Header-only; needs GLib and GObject and nothing of GIO or GTK. Deleters accept null.
#pragma once

#include <glib-object.h>
#include <glib.h>
#include <memory>

namespace zorv::glib {

// Releases with `release`: a boxed or reference-counted type of any GLib-based library.
template<auto release>
struct Release {
    template<typename T>
    void operator()(T* value) const
    {
        if (value)
            release(value);
    }
};

// An owned value of type T, released with `release` (g_variant_iter_free, secret_value_unref,
// soup_cookie_free, ...).
template<typename T, auto release>
using Owned = std::unique_ptr<T, Release<release>>;

template<typename T>
using GObjectPtr = Owned<T, g_object_unref>;

// Takes over a reference the caller already owns (a "transfer full" return). Floating references
// are sunk, so widgets and initially unowned objects are owned the same way as every other object.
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

using GVariantPtr = Owned<GVariant, g_variant_unref>;

// Takes over a new GVariant: a floating one (g_variant_new and the builders) is sunk, a full
// reference (a D-Bus reply, g_variant_lookup_value) is kept as it is.
inline GVariantPtr adopt_variant(GVariant* value) { return GVariantPtr(value ? g_variant_take_ref(value) : nullptr); }

// Takes a new reference to a GVariant the caller does not own (a signal's parameters).
inline GVariantPtr retain_variant(GVariant* value) { return GVariantPtr(value ? g_variant_ref_sink(value) : nullptr); }

// A GVariantBuilder on the stack, cleared when it goes out of scope unless it was ended.
class VariantBuilder {
public:
    explicit VariantBuilder(GVariantType const* type) { g_variant_builder_init(&m_builder, type); }
    ~VariantBuilder() { g_variant_builder_clear(&m_builder); }
    VariantBuilder(VariantBuilder const&) = delete;
    VariantBuilder& operator=(VariantBuilder const&) = delete;

    GVariantBuilder* get() { return &m_builder; }
    // The value built; the builder is empty afterwards.
    GVariantPtr end() { return adopt_variant(g_variant_builder_end(&m_builder)); }

private:
    GVariantBuilder m_builder;
};

using GVariantIterPtr = Owned<GVariantIter, g_variant_iter_free>;

using GSourcePtr = Owned<GSource, g_source_unref>;
using GMainContextPtr = Owned<GMainContext, g_main_context_unref>;
using GHashTablePtr = Owned<GHashTable, g_hash_table_unref>;
using GDateTimePtr = Owned<GDateTime, g_date_time_unref>;
using GUriPtr = Owned<GUri, g_uri_unref>;
using GBytesPtr = Owned<GBytes, g_bytes_unref>;
using GCharPtr = Owned<char, g_free>;
// A NULL-terminated array of strings (gchar**), freed with its strings.
using GStrvPtr = Owned<char*, g_strfreev>;

namespace detail {

template<typename R, typename T>
void release_element(R (*release)(T*), gpointer element)
{
    if (element)
        release(static_cast<T*>(element));
}

} // namespace detail

// A GList that owns its elements: each is released with `release`, then the list.
template<auto release>
struct ReleaseList {
    void operator()(GList* list) const
    {
        g_list_free_full(list, [](gpointer element) { detail::release_element(release, element); });
    }
};

template<auto release>
using GListPtr = std::unique_ptr<GList, ReleaseList<release>>;

// A list of objects, as libsecret's searches return them.
using GObjectListPtr = GListPtr<g_object_unref>;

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
