// A local HTTPS server for the auth tests: cpp-httplib over TLS on 127.0.0.1, with a throwaway
// certificate authority and a "localhost" certificate made by the openssl tool once per run.
#pragma once

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <httplib.h>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace zorv::testing {

// Tests read `made` before relying on the files: any failing step leaves it false, and nothing is
// thrown.
class TestCertificates {
public:
    static TestCertificates const& get()
    {
        // Built at the first call, once even if threads race for it, and destroyed at exit, which
        // removes the directory with the keys.
        static TestCertificates const certificates;
        return certificates;
    }

    std::filesystem::path directory;
    std::string ca_pem;
    bool made { false };

private:
    TestCertificates()
    {
        // mkdtemp replaces the six X in place, so the string must be writable and holds the real
        // path afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "zorv-auth-tls-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return;
        directory = pattern;
        // Each command runs inside the new directory, so file names can be relative. Output is
        // dropped; only the exit status decides.
        auto const run = [&](std::string const& arguments) {
            auto const command = "cd '" + directory.string() + "' && '" ZORV_OPENSSL_PROGRAM "' " + arguments + " >/dev/null 2>&1";
            return std::system(command.c_str()) == 0;
        };
        // Closed at the end of the statement, so the text is on disk before the signing command
        // reads it.
        std::ofstream(directory / "server.ext") << "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
        std::string const ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        // The order matters: the authority first, then the server's key and request, then the
        // signature that needs both. The chain stops at the first failure.
        made = run("req -x509 " + ec + " -keyout ca.key -out ca.pem -days 2 -subj '/CN=ZORV auth test CA'"
                   " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign")
            && run("req " + ec + " -keyout server.key -out server.csr -subj /CN=localhost")
            && run("x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile server.ext -out server.pem");
        std::ifstream file(directory / "ca.pem");
        std::stringstream text;
        text << file.rdbuf();
        ca_pem = text.str();
        made = made && !ca_pem.empty();
    }
    ~TestCertificates()
    {
        // Empty when mkdtemp failed, and then there is nothing to remove.
        if (!directory.empty())
            std::filesystem::remove_all(directory);
    }
};

// Lets a handler stall, and ends every stall when the server stops.
class Stalls {
public:
    void stall(std::chrono::milliseconds duration)
    {
        std::unique_lock lock(m_mutex);
        // Returns after `duration` or on release, whichever is first; once released, it does not
        // wait at all.
        m_changed.wait_for(lock, duration, [&] { return m_released; });
    }
    void release_all()
    {
        {
            // Set under the mutex, so a handler between checking the flag and going to sleep
            // cannot miss the wake-up.
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released { false };
};

// An httplib TLS server; add routes through server() before start().
class TlsServer {
public:
    TlsServer()
    {
        // A write to a connection the client has closed would otherwise end the whole test
        // process. The static makes it happen once.
        static auto const ignore_sigpipe [[maybe_unused]] = std::signal(SIGPIPE, SIG_IGN);
        auto const& certificates = TestCertificates::get();
        // EXPECT, because ASSERT returns from the function and cannot be used in a constructor.
        EXPECT_TRUE(certificates.made) << "openssl could not make the test certificates";
        m_server = std::make_unique<httplib::SSLServer>((certificates.directory / "server.pem").c_str(),
            (certificates.directory / "server.key").c_str());
    }
    ~TlsServer()
    {
        // Comes before stop() and join(), which would otherwise have to wait for a stalled handler
        // to finish.
        stalls.release_all();
        if (m_thread.joinable()) {
            m_server->stop();
            m_thread.join();
        }
    }

    httplib::Server& server() { return *m_server; }

    void start()
    {
        // Bound before the thread starts, so the port is known to origin() as soon as start()
        // returns.
        m_port = m_server->bind_to_any_port("127.0.0.1");
        ASSERT_GT(m_port, 0);
        m_thread = std::thread([this] { m_server->listen_after_bind(); });
        while (!m_server->is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::string origin() const { return "https://localhost:" + std::to_string(m_port); }
    int port() const { return m_port; }
    static std::string const& ca_pem() { return TestCertificates::get().ca_pem; }

    Stalls stalls;

private:
    std::unique_ptr<httplib::SSLServer> m_server;
    std::thread m_thread;
    int m_port { -1 };
};

} // namespace zorv::testing
