// A plain HTTP server on loopback that serves remote test pages, for tests of what such pages may
// reach in the real engine. Pages are registered before the first request; the server stops with
// the object.
#pragma once

#include <httplib.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

namespace zorv::testing {

class ForeignSite {
public:
    ForeignSite()
    {
        page("/page", "<!doctype html><title>foreign</title><p>foreign page</p>");
        m_server.Get("/file.bin", [](httplib::Request const&, httplib::Response& response) {
            response.set_header("Content-Disposition", "attachment; filename=\"file.bin\"");
            response.set_content("0123456789", "application/octet-stream");
        });
        // One request per connection: an idle keep-alive connection would hold stop() for seconds.
        m_server.set_keep_alive_max_count(1);
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~ForeignSite()
    {
        m_server.stop();
        m_thread.join();
    }
    ForeignSite(ForeignSite const&) = delete;
    ForeignSite& operator=(ForeignSite const&) = delete;

    // Serves `html` at `path`.
    void page(std::string path, std::string html)
    {
        m_server.Get(path, [html = std::move(html)](httplib::Request const&, httplib::Response& response) {
            response.set_content(html, "text/html");
        });
    }

    std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path); }

private:
    httplib::Server m_server;
    int m_port { 0 };
    std::thread m_thread;
};

} // namespace zorv::testing
