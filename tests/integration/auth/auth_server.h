// A small auth server for the sign-in tests, on the local TLS server: the authorize page
// redirects at once to the loopback callback, the token endpoint checks PKCE S256 and answers
// fresh tokens (or a configured fault), the revoke endpoint counts its calls.
#pragma once

#include "base/base64url.h"
#include "base/random.h"
#include "base/sha256.h"
#include "base/url/form_urlencoded.h"
#include "base/url/url.h"
#include "http_testing/dev_tls.h"
#include "http_testing/test_server.h"
#include "loopback_clients/loopback.h"

#include <atomic>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace zorv::testing {

inline std::string random_token()
{
    std::array<unsigned char, 32> bytes {};
    random_bytes(bytes);
    return base64url_encode(bytes);
}

class AuthServer {
public:
    // A configured answer of the token endpoint instead of fresh tokens.
    struct Fault {
        int status { 200 };
        std::string body;
        std::chrono::milliseconds delay { 0 };
    };

    AuthServer()
    {
        auto& server = m_tls.server();
        server.Get("/desktop/authorize", [this](httplib::Request const& request, httplib::Response& response) {
            std::lock_guard lock(m_lock);
            ++authorized;
            if (request.get_param_value("client_id") != "zorv-desktop" || request.get_param_value("code_challenge_method") != "S256") {
                response.status = 400;
                return;
            }
            m_challenge = request.get_param_value("code_challenge");
            m_redirect = request.get_param_value("redirect_uri");
            m_code = random_token();
            secrets.push_back(m_code);
            std::vector<url::FormPair> const pairs { { "code", m_code }, { "state", request.get_param_value("state") } };
            response.set_redirect(m_redirect + "?" + url::serialize_form_urlencoded(pairs), 302);
        });
        server.Post("/desktop/token", [this](httplib::Request const& request, httplib::Response& response) {
            std::optional<Fault> fault;
            {
                std::lock_guard lock(m_lock);
                fault = m_fault;
                token_bodies.push_back(request.body);
            }
            if (fault) {
                m_tls.gate.wait(fault->delay);
                response.status = fault->status;
                response.set_content(fault->body, "application/json");
                return;
            }
            auto const body = nlohmann::json::parse(request.body, nullptr, false);
            std::lock_guard lock(m_lock);
            auto const verifier = body.value("code_verifier", "");
            bool const ok = body.value("client_id", "") == "zorv-desktop" && body.value("code", "") == m_code
                && body.value("redirect_uri", "") == m_redirect && base64url_encode(sha256(verifier)) == m_challenge;
            secrets.push_back(verifier);
            if (!ok) {
                response.status = 400;
                return;
            }
            issued = nlohmann::json { { "user_id", "user-1" }, { "access_token", random_token() }, { "refresh_token", random_token() },
                { "web_session", random_token() }, { "expires_in", 300 }, { "web_expires_in", 30 }, { "refresh_expires_in", 86400 } };
            for (auto const* name : { "access_token", "refresh_token", "web_session" })
                secrets.push_back(issued[name]);
            response.set_content(issued.dump(), "application/json");
        });
        server.Post("/desktop/revoke", [this](httplib::Request const& request, httplib::Response& response) {
            std::lock_guard lock(m_lock);
            revoked.push_back(request.get_header_value("Authorization") + " " + request.body);
            response.set_content("{}", "application/json");
        });
        EXPECT_TRUE(m_tls.start()) << "the test server could not listen";
    }

    void set_fault(std::optional<Fault> fault)
    {
        std::lock_guard lock(m_lock);
        m_fault = std::move(fault);
    }

    std::string origin() const { return m_tls.origin(); }

    template<typename F>
    auto with_lock(F&& f)
    {
        std::lock_guard lock(m_lock);
        return f();
    }

    // Guarded by with_lock().
    int authorized { 0 };
    std::vector<std::string> token_bodies;
    std::vector<std::string> revoked;
    nlohmann::json issued;
    // Every code, verifier and token that passed through.
    std::vector<std::string> secrets;

private:
    std::mutex m_lock;
    std::optional<Fault> m_fault;
    std::string m_challenge;
    std::string m_redirect;
    std::string m_code;
    // Last, so it stops before anything its handlers use goes.
    TestServer m_tls;
};

// A browser that visits the start address it is opened on, fetches the authorize URL that
// redirects to and follows its redirect to the loopback callback, on a thread of its own as a real
// browser process would. The opener itself reports at once.
class ScriptedBrowser {
public:
    ~ScriptedBrowser() { join(); }

    void join()
    {
        for (auto& thread : m_threads)
            thread.join();
        m_threads.clear();
    }

    // What the loopback answered, one entry per visit.
    std::vector<std::string> answers() const
    {
        std::lock_guard lock(m_lock);
        return m_answers;
    }

    std::function<Result<void>(std::string_view)> opener(bool follow = true)
    {
        return [this, follow](std::string_view url) -> Result<void> {
            std::lock_guard lock(m_lock);
            m_opened.emplace_back(url);
            if (follow)
                m_threads.emplace_back([this, url = std::string(url)] { visit(url); });
            return {};
        };
    }

    // Follows the last URL an opener that does not follow was given, as a user who approves late.
    void follow_last()
    {
        std::lock_guard lock(m_lock);
        if (!m_opened.empty())
            m_threads.emplace_back([this, url = m_opened.back()] { visit(url); });
    }

    std::vector<std::string> opened() const
    {
        std::lock_guard lock(m_lock);
        return m_opened;
    }

    // The authorize URLs the start addresses redirected to, one per visit that got one.
    std::vector<std::string> authorized() const
    {
        std::lock_guard lock(m_lock);
        return m_authorized;
    }

private:
    void visit(std::string const& start)
    {
        auto const authorize = testing::start_redirect(start);
        if (authorize.empty())
            return;
        {
            std::lock_guard lock(m_lock);
            m_authorized.push_back(authorize);
        }
        auto const parsed = url::parse(authorize).value();
        httplib::SSLClient tls("localhost", parsed.port_value().value_or(443));
        tls.set_ca_cert_path(dev_tls::ca_file().c_str());
        auto const page = tls.Get(parsed.pathname() + parsed.search());
        if (!page || page->status != 302)
            return;
        auto const callback = url::parse(page->get_header_value("Location")).value();
        httplib::Client loopback("127.0.0.1", callback.port_value().value_or(80));
        auto const answer = loopback.Get(callback.pathname() + callback.search());
        std::lock_guard lock(m_lock);
        m_answers.push_back(answer ? std::to_string(answer->status) + " " + answer->body : "<no answer>");
    }

    mutable std::mutex m_lock;
    std::vector<std::thread> m_threads;
    std::vector<std::string> m_opened;
    std::vector<std::string> m_authorized;
    std::vector<std::string> m_answers;
};

} // namespace zorv::testing
