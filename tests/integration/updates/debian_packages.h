// Debian packages for the tests, built by dpkg-deb from a small tree: a control file with the
// fields given and one file under /usr/share.
#pragma once

#include "system_testing/files.h"
#include "system_testing/process.h"
#include "updates/fetch.h"

#include <filesystem>
#include <string>

namespace zorv::updates::testing {

struct DebianPackage {
    std::string package { "zorv-desktop" };
    std::string version { "1.4.0" };
    std::string architecture { "amd64" };
    std::string compression { "xz" }; // dpkg-deb -Z: gzip, xz, zstd or none
    std::string extra_control {};     // more lines of the control file
};

// The package's bytes, built in `work` (which must exist); empty when dpkg-deb failed.
inline Bytes make_debian_package(std::filesystem::path const& work, DebianPackage const& p)
{
    namespace fs = std::filesystem;
    using zorv::testing::shell_quoted;
    auto const tree = work / ("tree-" + p.package + "-" + p.version + "-" + p.architecture + "-" + p.compression);
    fs::create_directories(tree / "DEBIAN");
    fs::create_directories(tree / "usr" / "share" / p.package);
    zorv::testing::write_file(tree / "usr" / "share" / p.package / "version", p.version + "\n");
    zorv::testing::write_file(tree / "DEBIAN" / "control",
        "Package: " + p.package + "\nVersion: " + p.version + "\nArchitecture: " + p.architecture
            + "\nMaintainer: ZORV Desktop <desktop@zorv.example>\nDescription: test package\n a package made by the tests\n" + p.extra_control);
    auto const deb = tree.string() + ".deb";
    if (!zorv::testing::run("dpkg-deb --root-owner-group -Z" + p.compression + " --build " + shell_quoted(tree.string()) + " "
            + shell_quoted(deb) + " >/dev/null")
             .ok())
        return {};
    auto const bytes = zorv::testing::read_file(deb);
    return Bytes(bytes.begin(), bytes.end());
}

} // namespace zorv::updates::testing
