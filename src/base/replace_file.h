// Replaces a small file whole, so that a reader sees the old content or the new one and never a
// part, and a crash leaves one of the two behind.
//
// The new content goes to a temporary file beside the target, named after it with ".tmp" added,
// created new (O_EXCL) without following a symbolic link (O_NOFOLLOW) and with the given mode
// (reduced by the umask): whatever already has that name (a leftover of an earlier crash, or a
// file or link planted there) is removed and never written through, and a name that cannot be
// taken over is a failure. The file is written, synced to disk, renamed over the target, and the
// directory synced, so that the rename outlasts a power cut too. A failure removes the temporary
// file and leaves the target as it was.
//
// The directory must exist; its creation and mode are the caller's. Safe on any thread; callers
// serialise the writes to one target.
#pragma once

#include "base/result.h"

#include <filesystem>
#include <string_view>
#include <sys/types.h>

namespace zorv {

inline constexpr Error replace_file_failed { "Не удалось записать файл." };

Result<void> replace_file(std::filesystem::path const& path, std::string_view content, mode_t mode);

// The temporary file replace_file writes `path` through.
std::filesystem::path replacement_of(std::filesystem::path const& path);

} // namespace zorv
