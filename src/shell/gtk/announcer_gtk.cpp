// Announcements on GTK: a notification object in the window's accessibility tree (ATK).
//
// Each window gets an ATK object with the notification role, whose parent is the window's own
// accessible. Announcing gives it the text as its name and shows it: the accessibility bus carries
// "showing" for a notification object, and Orca speaks such an object whenever it is shown, in the
// active window or in one behind it. Measured with Orca 43 here: the window title, ATK's
// "announcement" signal and the page's live regions are all silent, and a focus moved inside a
// window that is not active is dropped.
//
// The text is said once it has waited settle_ms without a newer one, in the window that is active;
// a window that has only just become active is given activated_ms first, so that its title and its
// focused control are heard before the announcement. With no window active it waits up to
// idle_wait_ms for one (a window on its way forward), then says it in the first window that is
// shown, or else the first window.
#include "shell/gtk/backend.h"


namespace {

struct ZorvAnnouncement {
    AtkObject parent;
    gboolean shown;
};

struct ZorvAnnouncementClass {
    AtkObjectClass parent_class;
};

G_DEFINE_TYPE(ZorvAnnouncement, zorv_announcement, ATK_TYPE_OBJECT)

AtkStateSet* zorv_announcement_ref_state_set(AtkObject* object)
{
    AtkStateSet* states = atk_state_set_new();
    atk_state_set_add_state(states, ATK_STATE_ENABLED);
    atk_state_set_add_state(states, ATK_STATE_SENSITIVE);
    atk_state_set_add_state(states, ATK_STATE_VISIBLE);
    if (reinterpret_cast<ZorvAnnouncement*>(object)->shown)
        atk_state_set_add_state(states, ATK_STATE_SHOWING);
    return states;
}

void zorv_announcement_class_init(ZorvAnnouncementClass* klass)
{
    ATK_OBJECT_CLASS(klass)->ref_state_set = zorv_announcement_ref_state_set;
}

void zorv_announcement_init(ZorvAnnouncement* self)
{
    self->shown = FALSE;
    atk_object_set_role(ATK_OBJECT(self), ATK_ROLE_NOTIFICATION);
}

} // namespace

namespace zorv::shell {

namespace {

constexpr gint64 settle_ms = 300;
constexpr gint64 activated_ms = 250;
constexpr gint64 idle_wait_ms = 1000;
constexpr guint tick_ms = 50;

gint64 now_ms() { return g_get_monotonic_time() / 1000; }

void show_text(NativeWindow& native, std::string const& text)
{
    if (!native.announcement) {
        native.announcement = glib::adopt_gobject(ATK_OBJECT(g_object_new(zorv_announcement_get_type(), nullptr)));
        atk_object_set_parent(native.announcement.get(), gtk_widget_get_accessible(GTK_WIDGET(native.window)));
    }
    auto* object = native.announcement.get();
    auto* self = reinterpret_cast<ZorvAnnouncement*>(object);
    if (self->shown) {
        self->shown = FALSE;
        atk_object_notify_state_change(object, ATK_STATE_SHOWING, FALSE);
    }
    atk_object_set_name(object, text.c_str());
    self->shown = TRUE;
    atk_object_notify_state_change(object, ATK_STATE_SHOWING, TRUE);
}

// Where the text is said now, or null to wait.
NativeWindow* target(AppState& app, gint64 now)
{
    NativeWindow* shown = nullptr;
    NativeWindow* first = nullptr;
    for (auto const& window : app.windows.all()) {
        auto* native = window.state()->native.get();
        if (!native || !native->window)
            continue;
        if (gtk_window_is_active(native->window))
            return now - native->active_since >= activated_ms ? native : nullptr;
        if (!first)
            first = native;
        if (!shown && gtk_widget_get_visible(GTK_WIDGET(native->window)))
            shown = native;
    }
    if (now < app.backend->announce_after + idle_wait_ms)
        return nullptr;
    return shown ? shown : first;
}

gboolean tick(gpointer data)
{
    auto app = static_cast<std::weak_ptr<AppState>*>(data)->lock();
    if (!app)
        return G_SOURCE_REMOVE;
    auto& backend = *app->backend;
    auto const now = now_ms();
    if (backend.announcements.empty()) {
        backend.announcement_timer = 0;
        return G_SOURCE_REMOVE;
    }
    if (now < backend.announce_after)
        return G_SOURCE_CONTINUE;
    auto* native = target(*app, now);
    if (!native) {
        // Nowhere to say it, not even a window: it is dropped.
        if (app->windows.all().empty())
            backend.announcements.take();
        return G_SOURCE_CONTINUE;
    }
    show_text(*native, backend.announcements.take());
    backend.announcement_timer = 0;
    return G_SOURCE_REMOVE;
}

} // namespace

namespace backend {

void announce(AppState& app, std::string_view topic, std::string text)
{
    app.app().post_to_loop([weak = app.self, topic = std::string(topic), text = std::move(text)]() mutable {
        auto state = weak.lock();
        if (!state)
            return;
        assert_main_thread(*state);
        auto& backend = *state->backend;
        backend.announcements.add(topic, std::move(text));
        backend.announce_after = now_ms() + settle_ms;
        if (backend.announcement_timer)
            return;
        backend.announcement_timer = g_timeout_add_full(G_PRIORITY_DEFAULT, tick_ms, tick, new std::weak_ptr<AppState>(weak),
            [](gpointer data) { delete static_cast<std::weak_ptr<AppState>*>(data); });
    });
}

} // namespace backend
} // namespace zorv::shell
