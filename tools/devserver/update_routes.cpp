#include <string_view>

#include "body.h"
#include "routes.h"

namespace zorv::devserver {

namespace {

// A request path's file below the directory; empty when the path would leave it.
std::filesystem::path file_below(std::filesystem::path const& root, std::string_view relative)
{
    auto const path = std::filesystem::path(relative).lexically_normal();
    if (relative.empty() || path.is_absolute() || path.empty() || *path.begin() == "..")
        return {};
    for (auto const& part : path) {
        if (part == "..")
            return {};
    }
    return root / path;
}

void serve(Context& context, std::string const& endpoint, httplib::Request const& req, httplib::Response& res)
{
    context.log.count(endpoint);
    auto const fault = context.faults.take(endpoint);
    LogEntry entry;
    entry.endpoint = endpoint;
    entry.method = req.method;
    entry.path = req.path;
    entry.faulted = fault.has_value();
    auto const answer = [&] {
        if (fault && fault->delay.count() > 0 && !context.stop.wait_for(fault->delay)) {
            res.status = 503;
            return;
        }
        if (fault && fault->status) {
            res.status = *fault->status;
            if (!fault->location.empty())
                res.set_header("Location", fault->location);
            if (res.status != 204 && res.status != 304)
                send_body(res, { "injected\n", {}, "text/plain; charset=utf-8" }, &*fault, context.stop);
            return;
        }
        std::filesystem::path root;
        {
            std::lock_guard lock(context.settings_mutex);
            root = context.updates_dir;
        }
        // Drop the leading "/".
        std::string_view const relative = fault && !fault->serve.empty() ? std::string_view(fault->serve) : std::string_view(req.path).substr(1);
        auto const file = root.empty() ? std::filesystem::path() : file_below(root, relative);
        std::error_code error;
        if (file.empty() || !std::filesystem::is_regular_file(file, error)) {
            res.status = 404;
            res.set_content("not found\n", "text/plain; charset=utf-8");
            return;
        }
        auto const type = file.extension() == ".json" ? "application/json" : "application/octet-stream";
        res.status = 200;
        if (!send_body(res, { {}, file, type }, fault ? &*fault : nullptr, context.stop)) {
            res.status = 500;
            res.set_content("unreadable\n", "text/plain; charset=utf-8");
        }
    };
    answer();
    entry.status = res.status;
    if (res.has_header("Location"))
        entry.location = res.get_header_value("Location");
    context.print(entry);
    context.log.add(std::move(entry));
}

} // namespace

void add_update_routes(httplib::Server& server, Context& context)
{
    server.Get(R"(/updates/.*)", [&context](httplib::Request const& req, httplib::Response& res) {
        serve(context, "manifest", req, res);
    });
    server.Get(R"(/releases/.*)", [&context](httplib::Request const& req, httplib::Response& res) {
        serve(context, "releases", req, res);
    });
}

} // namespace zorv::devserver
