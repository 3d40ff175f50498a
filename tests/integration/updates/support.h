// Real peers for the update tests: a TLS server on 127.0.0.1 with a certificate authority made by
// the openssl tool, minisign key pairs and signatures made by the minisign tool, and gzip-compressed
// tar packages written with libarchive.
#pragma once

#include "updates/fetch.h"

#include <archive.h>
#include <archive_entry.h>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <httplib.h>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace zorv::updates::testing {

namespace fs = std::filesystem;

// The servers write to connections the client has already dropped.
[[maybe_unused]] inline auto const ignore_sigpipe = std::signal(SIGPIPE, SIG_IGN);

inline std::string read_file(fs::path const& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

inline void write_file(fs::path const& path, std::string_view bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline bool run(std::string const& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

inline std::string quoted(fs::path const& path) { return "'" + path.string() + "'"; }

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "zorv-updates-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~TempDir()
    {
        std::error_code error;
        if (!m_path.empty())
            fs::remove_all(m_path, error);
    }
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;
    fs::path const& path() const { return m_path; }

private:
    fs::path m_path;
};

// A certificate authority and a server certificate for "localhost", made once per process.
class Certificates {
public:
    static Certificates const& get()
    {
        static Certificates const certificates;
        return certificates;
    }
    fs::path directory() const { return m_dir.path(); }
    std::string ca_pem;
    std::string other_ca_pem;
    bool made { false };

private:
    Certificates()
    {
        auto const in_dir = [&](std::string const& arguments) {
            return run("cd " + quoted(m_dir.path()) + " && '" ZORV_OPENSSL_PROGRAM "' " + arguments);
        };
        write_file(m_dir.path() / "server.ext", "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
        std::string const ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        std::string const ca = " -days 2 -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign";
        made = in_dir("req -x509 " + ec + " -keyout ca.key -out ca.pem -subj '/CN=ZORV test CA'" + ca)
            && in_dir("req -x509 " + ec + " -keyout other.key -out other.pem -subj '/CN=ZORV other CA'" + ca)
            && in_dir("req " + ec + " -keyout server.key -out server.csr -subj /CN=localhost")
            && in_dir("x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile server.ext -out server.pem");
        ca_pem = read_file(m_dir.path() / "ca.pem");
        other_ca_pem = read_file(m_dir.path() / "other.pem");
        made = made && !ca_pem.empty() && !other_ca_pem.empty();
    }
    TempDir m_dir;
};

// Lets handlers wait, and ends every wait at once when the server stops.
class Gate {
public:
    // Waits until opened, or `limit` passes.
    void wait(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait_for(lock, limit, [&] { return m_open; });
        --m_waiting;
    }
    void open()
    {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    // Until a handler waits, or `limit` passes.
    bool wait_for_waiter(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_waiting > 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open { false };
    int m_waiting { 0 };
};

// An HTTPS server for "localhost" on 127.0.0.1 and a port of the system's choice. Routes are added
// through server() before start().
class TlsServer {
public:
    TlsServer()
        : m_server((Certificates::get().directory() / "server.pem").c_str(), (Certificates::get().directory() / "server.key").c_str())
    {
    }
    ~TlsServer()
    {
        gate.open();
        if (m_thread.joinable()) {
            m_server.stop();
            m_thread.join();
        }
    }
    httplib::SSLServer& server() { return m_server; }
    bool start()
    {
        if (!Certificates::get().made || !m_server.is_valid())
            return false;
        m_port = m_server.bind_to_any_port("127.0.0.1");
        if (m_port <= 0)
            return false;
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }
    std::string origin() const { return "https://localhost:" + std::to_string(m_port); }

    FetchSettings fetch_settings(std::chrono::milliseconds total = std::chrono::seconds(30)) const
    {
        return { .connect_limit = std::chrono::seconds(10), .total_limit = total, .extra_ca_pem = Certificates::get().ca_pem };
    }

    Gate gate;

private:
    httplib::SSLServer m_server;
    std::thread m_thread;
    int m_port { -1 };
};

// A minisign key pair made by the minisign tool, without a password.
class KeyPair {
public:
    KeyPair()
    {
        made = run("'" ZORV_MINISIGN_PROGRAM "' -G -W -p " + quoted(public_path()) + " -s " + quoted(secret_path()));
        auto const file = read_file(public_path());
        config_key = base64(file);
    }
    fs::path public_path() const { return m_dir.path() / "minisign.pub"; }
    fs::path secret_path() const { return m_dir.path() / "minisign.key"; }

    // Signs `bytes` stored under `file_name` (which the default trusted comment names); legacy
    // signs the bytes themselves instead of their hash. Returns the signature file's text.
    std::string sign(std::string_view bytes, std::string const& file_name, bool legacy = false,
        std::string const& trusted_comment = {}) const
    {
        TempDir work;
        auto const file = work.path() / file_name;
        write_file(file, bytes);
        std::string command = "'" ZORV_MINISIGN_PROGRAM "' -S -W -s " + quoted(secret_path()) + " -m " + quoted(file);
        if (legacy)
            command += " -l";
        if (!trusted_comment.empty())
            command += " -t '" + trusted_comment + "'";
        if (!run(command))
            return {};
        return read_file(file.string() + ".minisig");
    }

    // What `minisign -V` says about the signature of these bytes.
    bool cli_verifies(std::string_view bytes, std::string const& signature) const
    {
        TempDir work;
        write_file(work.path() / "package", bytes);
        write_file(work.path() / "package.minisig", signature);
        return run("'" ZORV_MINISIGN_PROGRAM "' -V -q -p " + quoted(public_path()) + " -m " + quoted(work.path() / "package"));
    }

    static std::string base64(std::string_view text)
    {
        static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        std::size_t i = 0;
        for (; i + 2 < text.size(); i += 3) {
            auto const n = (std::uint8_t(text[i]) << 16) | (std::uint8_t(text[i + 1]) << 8) | std::uint8_t(text[i + 2]);
            out += { alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], alphabet[n & 63] };
        }
        if (i + 1 == text.size()) {
            auto const n = std::uint8_t(text[i]) << 16;
            out += { alphabet[n >> 18], alphabet[(n >> 12) & 63], '=', '=' };
        } else if (i + 2 == text.size()) {
            auto const n = (std::uint8_t(text[i]) << 16) | (std::uint8_t(text[i + 1]) << 8);
            out += { alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], '=' };
        }
        return out;
    }

    bool made { false };
    std::string config_key; // base64 of the public-key file, as the configuration carries it

private:
    TempDir m_dir;
};

// One entry of a test package.
struct Entry {
    std::string path;
    char type { 'f' }; // f file, d directory, l symbolic link, h hard link, c character device, p FIFO
    std::string data;  // file contents, or the link target
    std::int64_t size { -1 }; // a declared size other than data.size(), for sparse entries
    unsigned mode { 0644 };
};

// A gzip-compressed tar (pax) archive of the entries.
inline Bytes make_package(std::vector<Entry> const& entries)
{
    std::vector<std::uint8_t> out(std::size_t(64) << 20);
    std::size_t used = 0;
    auto* writer = archive_write_new();
    archive_write_add_filter_gzip(writer);
    archive_write_set_format_pax_restricted(writer);
    archive_write_open_memory(writer, out.data(), out.size(), &used);
    for (auto const& e : entries) {
        auto* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_perm(entry, e.mode);
        switch (e.type) {
        case 'd':
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
            break;
        case 'l':
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.data.c_str());
            break;
        case 'h':
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.data.c_str());
            break;
        case 'c':
            archive_entry_set_filetype(entry, AE_IFCHR);
            archive_entry_set_rdev(entry, makedev(1, 3));
            break;
        case 'p':
            archive_entry_set_filetype(entry, AE_IFIFO);
            break;
        default:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, e.size >= 0 ? e.size : static_cast<std::int64_t>(e.data.size()));
            if (e.size >= 0)
                archive_entry_sparse_add_entry(entry, e.size - 1, 1);
        }
        archive_write_header(writer, entry);
        if (e.type == 'f' && e.size < 0 && !e.data.empty())
            archive_write_data(writer, e.data.data(), e.data.size());
        else if (e.type == 'f' && e.size >= 0)
            archive_write_data(writer, "x", 1);
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    out.resize(used);
    return out;
}

// A small valid bundle of this version.
inline std::vector<Entry> bundle_entries(std::string const& version)
{
    return {
        { "ZORV Preview.app/", 'd', "" },
        { "ZORV Preview.app/Contents/", 'd', "" },
        { "ZORV Preview.app/Contents/Info.plist", 'f', "<plist>" + version + "</plist>" },
        { "ZORV Preview.app/Contents/MacOS/zorv-desktop", 'f', "binary " + version, -1, 0755 },
        { "ZORV Preview.app/Contents/Frameworks/Z.framework/Versions/A/Z", 'f', "framework " + version },
        { "ZORV Preview.app/Contents/Frameworks/Z.framework/Versions/Current", 'l', "A" },
        { "ZORV Preview.app/Contents/Frameworks/Z.framework/Z", 'l', "Versions/Current/Z" },
        { "ZORV Preview.app/Contents/Resources/version", 'f', version },
        { "ZORV Preview.app/Contents/Resources/version-link", 'h', "ZORV Preview.app/Contents/Resources/version" },
    };
}

// Every path below `root` with its kind and contents (or link target), for comparing trees.
inline std::map<std::string, std::string> tree(fs::path const& root)
{
    std::map<std::string, std::string> result;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        auto const relative = it->path().lexically_relative(root).string();
        auto const status = it->symlink_status();
        if (fs::is_symlink(status))
            result[relative] = "link:" + fs::read_symlink(it->path()).string();
        else if (fs::is_directory(status))
            result[relative] = "dir";
        else
            result[relative] = "file:" + read_file(it->path());
    }
    return result;
}

} // namespace zorv::updates::testing
