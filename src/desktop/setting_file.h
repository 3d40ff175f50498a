// The notification setting on disk: "enabled\n" or "disabled\n", nothing else.
//
// Both functions touch only the file system and may be called from any thread; Desktop serialises
// its writes under its lock.
#pragma once

#include "base/result.h"

#include <filesystem>

namespace zorv::desktop {

// True only when the file can be read and holds exactly "enabled\n".
bool read_setting(std::filesystem::path const& path);

// Creates the parent directory if needed and replaces the file whole through the ".tmp" file beside
// it (base/replace_file.h), so a reader sees the old or the new content. "Настройки недоступны."
// when the directory is missing and cannot be created; "Не удалось сохранить настройку." when
// writing or renaming fails, which leaves the file as it was and no temporary file behind.
Result<void> write_setting(std::filesystem::path const& path, bool enabled);

} // namespace zorv::desktop
