// The updater plug-in: the running platform's text, and an updater built from the
// configuration's "updater" section that reads release manifests and verifies packages.
//
// Signed version. With "requireSignedVersion" the package's trusted comment must carry, as one of
// its tab-separated fields, "file:" followed by the package's file name for the offered version
// ("file:ZORV-Desktop-1.4.0-macos-arm64.app.tar.gz"). minisign writes exactly that field by
// default ("timestamp:...<TAB>file:<name>") when it signs the file under its published name, so a
// package signed for one version cannot be offered as another, and the comment itself is covered
// by the global signature.
//
// An Updater is an immutable value; safe on any thread.
#pragma once

#include "base/result.h"
#include "updates/manifest.h"
#include "updates/minisign.h"
#include "updates/semver.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zorv::updates {

// The platform text of the build's target in the form the package table uses ("darwin-aarch64",
// "linux-x86_64"), or nullopt for a target without packages.
std::optional<std::string> running_platform();

class Updater {
public:
    // Needs "pubkey" (base64 of a minisign public-key file), "requireSignedVersion" and
    // "allowDowngrades" booleans and "endpoints", a non-empty list of texts; `running_version`
    // must be a semantic version. Fails with the configuration text.
    static Result<Updater> create(nlohmann::json const& section, std::string_view platform, std::string_view running_version);

    // The update the manifest offers for this updater's platform, if it is newer than the running
    // version. Fails with the "manifest rejected" text.
    Result<std::optional<Update>> read(nlohmann::json const& manifest) const;

    // Verifies the package against the update's signature with the configured key, and the signed
    // version when it is required. Fails with the verification text.
    Result<void> verify(std::span<std::uint8_t const> bytes, Update const& update) const;

private:
    Updater() = default;

    minisign::PublicKey m_key;
    bool m_require_signed_version { true };
    bool m_allow_downgrades { false };
    std::string m_platform;
    Version m_running;
};

} // namespace zorv::updates
