// asset_allowed: whether an update offered by the manifest may be downloaded at all.
//
// Only a plain release version, for one of the known platforms, from one exact path on the
// distribution origin. Pure functions; safe on any thread. Every doubt is a refusal.
#pragma once

#include "base/url/url.h"

#include <optional>
#include <string>
#include <string_view>

namespace zorv::updates {

// The package file suffix of a platform text ("darwin-aarch64", "windows-x86_64", "linux-x86_64",
// "linux-aarch64"); nullopt for any other text.
std::optional<std::string_view> package_suffix(std::string_view platform);

// "ZORV-Desktop-" version "-" suffix: the package's file name.
std::string package_file_name(std::string_view version, std::string_view suffix);

// True only when, in this order: the platform has a suffix; the version is major.minor.patch
// without pre-release or build metadata; the URL's ASCII origin equals `origin` exactly; the URL
// has no user name, password, query (not even a bare "?") or fragment; and its path is exactly
// "/releases/" version "/" package_file_name(version, suffix).
bool asset_allowed(url::URL const& url, std::string_view version, std::string_view platform, std::string_view origin);

// The same against the built-in distribution origin.
bool asset_allowed(url::URL const& url, std::string_view version, std::string_view platform);

} // namespace zorv::updates
