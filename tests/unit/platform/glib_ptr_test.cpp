// The GLib ownership helpers release what they own exactly once, and nothing they do not own.
#include "platform/glib_ptr.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace zorv::glib {
namespace {

// Counts finalisations of an object through a weak reference.
struct Finalised {
    int count { 0 };
    // The weak reference does not keep the object alive or change ref_count, so watching leaves
    // the counts under test as they were. The callback holds a raw pointer to this Finalised,
    // which must therefore outlive the objects it watches; the tests declare it before the scope
    // that owns them.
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
            // One reference from g_object_new, taken over by adopted, plus the one retained added:
            // 2. If adoption added a reference as well, this would read 3 and the object would
            // leak.
            EXPECT_EQ(G_OBJECT(retained.get())->ref_count, 2u);
        }
        // The inner scope dropped the reference of retained, 2 to 1, so the object still lives
        // through adopted.
        EXPECT_EQ(finalised.count, 0);
    }
    EXPECT_EQ(finalised.count, 1);

    // A floating reference (GInitiallyUnowned, like widgets and JSC values) is sunk, not leaked.
    {
        auto floating = adopt_gobject(G_INITIALLY_UNOWNED(g_object_new(G_TYPE_INITIALLY_UNOWNED, nullptr)));
        // A new GInitiallyUnowned starts with one reference marked as floating. Sinking clears the
        // mark and leaves the count at 1, so a single unref at the end of the scope finalises the
        // object.
        EXPECT_FALSE(g_object_is_floating(floating.get()));
        finalised.watch(G_OBJECT(floating.get()));
    }
    // The same counter watched both objects: 1 from the first scope and 1 from this one.
    EXPECT_EQ(finalised.count, 2);
}

TEST(GlibPtr, BoxedValuesAreFreedWithTheirOwnFunction)
{
    int freed = 0;
    {
        // GBytes does not copy the literal. It calls the function with &freed when the last
        // reference goes, which makes the release visible.
        GBytesPtr bytes(g_bytes_new_with_free_func("abc", 3, [](gpointer data) { ++*static_cast<int*>(data); }, &freed));
        // Owns nothing, so its destruction next to bytes has to cope with null and leave freed at
        // 1.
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

// A variant whose finalisation increments *freed.
GVariant* watched_variant(int* freed)
{
    // Static because g_variant_new_from_data does not copy: the variant points at these bytes
    // until it is finalised. The TRUE below vouches that they are in normal form. The variant
    // comes back floating.
    static constexpr guint32 data = 7;
    return g_variant_new_from_data(G_VARIANT_TYPE_UINT32, &data, sizeof data, TRUE, [](gpointer count) { ++*static_cast<int*>(count); }, freed);
}

TEST(GlibPtr, VariantsAreSunkOnAdoptionAndFreedOnce)
{
    struct Case {
        char const* what;
        bool full_reference; // a reference the caller owns (a D-Bus reply) rather than a floating one
    };
    Case const cases[] = {
        { "floating, from the g_variant_new family", false },
        { "a full reference", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        int freed = 0;
        {
            GVariant* raw = watched_variant(&freed);
            // Sinking a floating variant keeps its count at 1, so both cases reach adopt_variant
            // with one reference to take over.
            if (c.full_reference)
                g_variant_ref_sink(raw);
            auto value = adopt_variant(raw);
            EXPECT_FALSE(g_variant_is_floating(value.get()));
            // A call that consumes floating values takes a reference of its own.
            auto boxed = adopt_variant(g_variant_new_variant(value.get()));
            // The box drops the reference it took on value. Were value still floating, the box
            // would have sunk it and taken over its sole reference, and this reset would free it
            // while value still pointed at it.
            boxed.reset();
            EXPECT_EQ(freed, 0);
        }
        EXPECT_EQ(freed, 1);
    }

    // Retaining a value owned elsewhere leaves the owner's reference alone.
    int freed = 0;
    GVariant* owned_elsewhere = g_variant_ref_sink(watched_variant(&freed));
    // The temporary raises the count from 1 to 2 and the reset brings it back to 1, so the
    // explicit unref below is the one that frees.
    retain_variant(owned_elsewhere).reset();
    EXPECT_EQ(freed, 0);
    g_variant_unref(owned_elsewhere);
    EXPECT_EQ(freed, 1);
}

TEST(GlibPtr, ADictionaryBuiltAndLookedUpIsFreedWithWhatWasLookedUp)
{
    int freed = 0;
    {
        VariantBuilder builder(G_VARIANT_TYPE("a{sv}"));
        // The builder takes over the floating variant, so there is no unref for it here.
        g_variant_builder_add(builder.get(), "{sv}", "value", watched_variant(&freed));
        auto dictionary = builder.end();
        ASSERT_TRUE(dictionary);
        // g_variant_lookup_value unpacks the "v" and returns a full reference, which is adopted
        // without adding another. The null type accepts a value of any type.
        auto found = adopt_variant(g_variant_lookup_value(dictionary.get(), "value", nullptr));
        ASSERT_TRUE(found);
        EXPECT_EQ(g_variant_get_uint32(found.get()), 7u);
        GVariantIterPtr iter(g_variant_iter_new(dictionary.get()));
        // The holders go one at a time, dictionary, then iterator, then found at the end of the
        // scope, so each check shows who still keeps the data alive.
        dictionary.reset();
        EXPECT_EQ(g_variant_iter_n_children(iter.get()), 1u) << "the iterator keeps its own reference";
        iter.reset();
        EXPECT_EQ(freed, 0) << "the looked-up value keeps its own reference";
    }
    EXPECT_EQ(freed, 1);

    // A builder that is never ended frees what was added.
    int abandoned = 0;
    {
        VariantBuilder builder(G_VARIANT_TYPE("av"));
        g_variant_builder_add(builder.get(), "v", watched_variant(&abandoned));
    }
    EXPECT_EQ(abandoned, 1);
}

TEST(GlibPtr, ContainersAndSourcesReleaseWhatTheyHold)
{
    // Serves both as the destroy notification of source callback data and as the value destructor
    // of the hash table; one call stands for one release.
    auto count = [](gpointer counter) { ++*static_cast<int*>(counter); };

    int callbacks = 0;
    {
        GSourcePtr source(g_idle_source_new());
        g_source_set_callback(source.get(), [](gpointer) { return G_SOURCE_REMOVE; }, &callbacks, count);
    }
    EXPECT_EQ(callbacks, 1) << "an unattached source is finalised with its callback data";

    int attached = 0;
    {
        GMainContextPtr context(g_main_context_new());
        GSourcePtr source(g_idle_source_new());
        g_source_set_callback(source.get(), [](gpointer) { return G_SOURCE_REMOVE; }, &attached, count);
        g_source_attach(source.get(), context.get());
        // Attaching gave the context a reference of its own. This drops the other one, and the
        // source goes when the context is freed at the end of the scope.
        source.reset();
        EXPECT_EQ(attached, 0) << "the context holds its sources";
    }
    EXPECT_EQ(attached, 1);

    int values = 0;
    {
        // The keys are literals, so they get no destructor. Both entries store the same address,
        // and the table calls count once per entry: 2.
        GHashTablePtr table(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, count));
        g_hash_table_insert(table.get(), gpointer("a"), &values);
        g_hash_table_insert(table.get(), gpointer("b"), &values);
    }
    EXPECT_EQ(values, 2);

    Finalised finalised;
    {
        GObjectListPtr list;
        for (int i = 0; i < 3; ++i) {
            auto* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
            finalised.watch(object);
            // Prepending returns a new head, so the owner must first let go of the old one. The
            // argument runs before reset, which then finds the pointer empty and frees nothing
            // midway. The list takes over the reference from g_object_new.
            list.reset(g_list_prepend(list.release(), object));
        }
        EXPECT_EQ(g_list_length(list.get()), 3u);
    }
    EXPECT_EQ(finalised.count, 3);
}

TEST(GlibPtr, ErrorsFromOutParametersAreOwned)
{
    // Starts empty, as GLib requires the GError* behind an out parameter to be null when the call
    // is made.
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
