// The local-network rule on WebKitGTK: a user content filter, compiled once per process for each
// rule text and added to the content manager of every view that asks for it.
//
// A content filter rather than a rule in the web process (a web extension's send-request signal):
// the filter covers every load the engine makes for a page, WebSockets and beacons among them,
// which that signal does not all see; it needs no library loaded into the web process; and the
// same JSON is what a content rule list takes on macOS.
//
// WebKit compiles into a store on disk and maps the result into memory. The store is a private
// temporary directory (mode 0700) made for the one compile and removed right after it, off the
// main thread: the compiled rule lives on in memory for the rest of the process, new web processes
// get it from there, and nothing of it is left on disk or read back from a place another program
// could have changed. Compiling takes a few milliseconds, once, when the first such window is
// made; the control window never waits for it.
#include "shell/gtk/backend.h"

#include "shell/texts.h"

#include <filesystem>

namespace zorv::shell {

namespace {

// The compile's store directory: removed with its contents when the last holder lets go, which
// is a thread of the blocking pool once the compile has ended.
using Directory = std::shared_ptr<std::string const>;

Directory own_directory(std::string path)
{
    return Directory(new std::string(std::move(path)), [](std::string const* path) {
        std::error_code ignored;
        std::filesystem::remove_all(*path, ignored);
        delete path;
    });
}

// Keeps the filter (or forgets the attempt, so that the next window tries again) and answers
// every window that waited for it.
void finish(Backend& backend, std::string const& rule, ContentFilterPtr filter)
{
    auto found = backend.local_network_rules.find(rule);
    if (found == backend.local_network_rules.end())
        return;
    auto waiting = std::move(found->second.waiting);
    Result<void> const outcome = filter ? Result<void>() : Result<void>(texts::local_network_rule_failed);
    if (filter)
        found->second.filter = std::move(filter);
    else
        backend.local_network_rules.erase(found);
    for (auto& done : waiting)
        done(outcome);
}

struct Compile {
    std::weak_ptr<AppState> app;
    std::string rule;
    Directory directory;
};

void on_saved(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<Compile> compile(static_cast<Compile*>(data));
    glib::GErrorPtr error;
    ContentFilterPtr filter(webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result, error.out()));
    auto app = compile->app.lock();
    if (!app)
        return;
    assert_main_thread(*app);
    // The compiled rule is mapped into memory now; the directory goes, away from the main thread.
    (void)app->runtime.spawn_blocking([directory = std::move(compile->directory)] {});
    finish(*app->backend, compile->rule, std::move(filter));
}

void compile_in(AppState& app, std::string const& rule, Directory directory)
{
    assert_main_thread(app);
    auto store = glib::adopt_gobject(webkit_user_content_filter_store_new(directory->c_str()));
    glib::GBytesPtr source(g_bytes_new(rule.data(), rule.size()));
    // The pending save holds the store until it has finished.
    webkit_user_content_filter_store_save(store.get(), "local-network", source.get(), nullptr, on_saved,
        new Compile { app.self, rule, std::move(directory) });
}

} // namespace

namespace backend {

void prepare_local_network_rule(Backend& backend, std::string const& rule, Completion<Result<void>> done)
{
    auto& app = *backend.app;
    assert_main_thread(app);
    auto& entry = backend.local_network_rules[rule];
    if (entry.filter)
        return done({});
    entry.waiting.push_back(std::move(done));
    if (entry.waiting.size() > 1)
        return; // already compiling

    // The directory is made off the main thread, which never waits on the disk.
    std::weak_ptr<AppState> weak = app.self;
    bool const started = app.runtime.spawn_blocking([weak, rule] {
        glib::GErrorPtr error;
        glib::GCharPtr made(g_dir_make_tmp("zorv-rules-XXXXXX", error.out()));
        Directory directory = made ? own_directory(made.get()) : nullptr;
        if (auto app = weak.lock()) {
            App(app).post_to_loop([weak, rule, directory] {
                auto app = weak.lock();
                if (!app)
                    return;
                if (!directory)
                    return finish(*app->backend, rule, nullptr);
                compile_in(*app, rule, directory);
            });
        }
    });
    if (!started)
        finish(backend, rule, nullptr);
}

} // namespace backend

namespace gtk {

WebKitUserContentFilter* compiled_local_network_rule(Backend& backend, std::string const& rule)
{
    assert_main_thread(*backend.app);
    auto found = backend.local_network_rules.find(rule);
    return found == backend.local_network_rules.end() ? nullptr : found->second.filter.get();
}

} // namespace gtk
} // namespace zorv::shell
