#include "updates/package_install.h"

#include "base/unique_fd.h"
#include "updates/debian_package.h"
#include "updates/texts.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <system_error>
#include <vector>

namespace zorv::updates {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view directory_prefix = "install-";

using Digest = std::array<unsigned char, crypto_hash_sha256_BYTES>;

bool write_all(int fd, std::span<std::uint8_t const> bytes)
{
    while (!bytes.empty()) {
        auto const n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes = bytes.subspan(std::size_t(n));
    }
    return true;
}

// Writes the package to a new file only we may read and write, and closes it.
bool write_private(fs::path const& file, std::span<std::uint8_t const> package)
{
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.open() || !write_all(fd.get(), package) || ::fsync(fd.get()) != 0)
        return false;
    return ::close(fd.release()) == 0;
}

// The SHA-256 of the file as it is now, read through a new descriptor; nullopt when it cannot be
// read or is not a plain file of ours.
std::optional<Digest> hash_of(fs::path const& file)
{
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!fd.open() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
        return std::nullopt;
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<unsigned char> buffer(std::size_t(1) << 20);
    for (;;) {
        auto const n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        crypto_hash_sha256_update(&state, buffer.data(), std::size_t(n));
    }
    Digest digest;
    crypto_hash_sha256_final(&state, digest.data());
    return digest;
}

Digest hash_of(std::span<std::uint8_t const> bytes)
{
    Digest digest;
    crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
    return digest;
}

bool names_this_program(std::span<std::uint8_t const> package, std::string_view version)
{
    auto const fields = read_control(package);
    auto const architecture = running_architecture();
    return fields && architecture && fields->package == package_name && fields->version == version
        && fields->architecture == *architecture;
}

// A directory of ours that only we may enter, made when missing.
bool private_parent(fs::path const& directory)
{
    std::error_code error;
    fs::create_directories(directory, error);
    struct stat info {};
    if (error || ::lstat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    return (info.st_mode & 0077) == 0 || ::chmod(directory.c_str(), 0700) == 0;
}

void remove_leftovers(fs::path const& directory)
{
    std::error_code error;
    std::vector<fs::path> leftovers;
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().starts_with(directory_prefix))
            leftovers.push_back(it->path());
    }
    for (auto const& path : leftovers)
        fs::remove_all(path, error);
}

Result<void> install_from(fs::path const& file, std::span<std::uint8_t const> package, std::string_view version, PackageInstall const& install)
{
    // Checked on the verified bytes first: a package that names another program is never written.
    if (!names_this_program(package, version) || !write_private(file, package))
        return texts::install_failed;
    if (install.written)
        install.written(file);
    if (hash_of(file) != std::optional<Digest>(hash_of(package)))
        return texts::install_failed;
    if (!install.hand_over || !install.hand_over(file).ok())
        return texts::install_failed;
    return {};
}

} // namespace

Result<void> install_package(std::span<std::uint8_t const> package, std::string_view version, PackageInstall const& install)
{
    if (sodium_init() < 0 || !private_parent(install.directory))
        return texts::install_failed;
    remove_leftovers(install.directory);
    // mkdtemp makes the directory with mode 0700.
    auto pattern = (install.directory / (std::string(directory_prefix) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        return texts::install_failed;
    fs::path const directory(pattern);
    // Named as Debian names package files; the version has passed the semantic-version rule.
    auto const name = std::string(package_name) + "_" + std::string(version) + "_" + std::string(running_architecture().value_or("unknown")) + ".deb";
    auto const result = install_from(directory / name, package, version, install);
    std::error_code error;
    fs::remove_all(directory, error);
    return result;
}

} // namespace zorv::updates
