// The GLib ownership helpers release what they own exactly once, and nothing they do not own.
#include "platform/glib_ptr.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace zorv::glib {
namespace {

// Counts finalisations of an object through a weak reference.
struct Finalised {
    int count { 0 };
    void watch(GObject* object)
    {
        g_object_weak_ref(object, [](gpointer data, GObject*) { ++static_cast<Finalised*>(data)->count; }, this);
    }
};

TEST(GlibPtr, ObjectsAreAdoptedOrRetainedAndReleasedOnce)
{
    Finalised finalised;
    {
        auto adopted = adopt_gobject(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
        finalised.watch(adopted.get());
        {
            auto retained = retain_gobject(adopted.get());
            EXPECT_EQ(G_OBJECT(retained.get())->ref_count, 2u);
        }
        EXPECT_EQ(finalised.count, 0);
    }
    EXPECT_EQ(finalised.count, 1);

    // A floating reference (GInitiallyUnowned, like widgets and JSC values) is sunk, not leaked.
    {
        auto floating = adopt_gobject(G_INITIALLY_UNOWNED(g_object_new(G_TYPE_INITIALLY_UNOWNED, nullptr)));
        EXPECT_FALSE(g_object_is_floating(floating.get()));
        finalised.watch(G_OBJECT(floating.get()));
    }
    EXPECT_EQ(finalised.count, 2);
}

TEST(GlibPtr, BoxedValuesAreFreedWithTheirOwnFunction)
{
    int freed = 0;
    {
        GBytesPtr bytes(g_bytes_new_with_free_func("abc", 3, [](gpointer data) { ++*static_cast<int*>(data); }, &freed));
        GBytesPtr empty;
        EXPECT_EQ(freed, 0);
    }
    EXPECT_EQ(freed, 1);

    GUriPtr uri(g_uri_parse("zorv://localhost/index.html", G_URI_FLAGS_NONE, nullptr));
    ASSERT_TRUE(uri);
    EXPECT_STREQ(g_uri_get_host(uri.get()), "localhost");
    GStrvPtr parts(g_strsplit("a,b,c", ",", -1));
    EXPECT_EQ(g_strv_length(parts.get()), 3u);
    GCharPtr text(g_strdup("x"));
    EXPECT_STREQ(text.get(), "x");
}

TEST(GlibPtr, ErrorsFromOutParametersAreOwned)
{
    GErrorPtr error;
    EXPECT_FALSE(error);
    GUriPtr bad(g_uri_parse("::not a uri", G_URI_FLAGS_NONE, error.out()));
    EXPECT_FALSE(bad);
    ASSERT_TRUE(error);
    EXPECT_EQ(error.get()->domain, G_URI_ERROR);
    // Reusing the pointer for a second call frees the first error.
    GUriPtr again(g_uri_parse("::still not", G_URI_FLAGS_NONE, error.out()));
    EXPECT_TRUE(error);
    GErrorPtr made(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
    EXPECT_TRUE(g_error_matches(made.get(), G_IO_ERROR, G_IO_ERROR_NOT_FOUND));
}

} // namespace
} // namespace zorv::glib
