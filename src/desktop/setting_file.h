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

// Creates the parent directory if needed, writes the content to the ".tmp" file beside `path` and
// renames it over `path`, so a reader sees the old or the new content. "Настройки недоступны."
// when the directory is missing and cannot be created; "Не удалось сохранить настройку." when
// writing or renaming fails (a temporary file left behind is overwritten by the next save).
Result<void> write_setting(std::filesystem::path const& path, bool enabled);

} // namespace zorv::desktop
