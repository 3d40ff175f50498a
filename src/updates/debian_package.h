// What a Debian package says it is: the Package, Version and Architecture fields of its control
// file, read from the package's bytes before they go to the package system.
//
// A package is an ar archive: "debian-binary" ("2.0\n") first, then control.tar (plain, .gz, .xz
// or .zst), then the data. Only the control member is unpacked, in memory and within bounds; the
// data is never read. Pure functions on memory; safe on any thread (the first call loads
// libarchive, so it belongs off the main thread).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zorv::updates {

struct ControlFields {
    std::string package;
    std::string version;
    std::string architecture;
    friend bool operator==(ControlFields const&, ControlFields const&) = default;
};

// The three fields of the control file's paragraph (Debian policy 5.1: names are case-insensitive,
// a field may appear once); nullopt for anything that is not a well-formed package, a missing or
// repeated field, or a control member or file past its bound.
std::optional<ControlFields> read_control(std::span<std::uint8_t const> package);

// The fields of the control paragraph `text`, by the same rules.
std::optional<ControlFields> parse_control(std::string_view text);

// dpkg's name of the build target's architecture ("amd64", "arm64"); nullopt for another one.
std::optional<std::string_view> running_architecture();

} // namespace zorv::updates
