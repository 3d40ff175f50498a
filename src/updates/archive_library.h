// libarchive, loaded the first time a package is unpacked or read instead of at start-up: only an
// update install needs it, and it brings half a dozen libraries of its own into the process.
//
// Thread-safe. The first call reads the libraries from disk, so it belongs off the main thread,
// where installs run.
#pragma once

#include <archive.h>
#include <archive_entry.h>

namespace zorv::updates {

// The libarchive functions the installers call, by their names without the "archive_" prefix.
struct ArchiveLibrary {
    decltype(&::archive_read_new) read_new;
    decltype(&::archive_read_free) read_free;
    decltype(&::archive_read_support_filter_gzip) read_support_filter_gzip;
    decltype(&::archive_read_support_filter_xz) read_support_filter_xz;
    decltype(&::archive_read_support_filter_zstd) read_support_filter_zstd;
    decltype(&::archive_read_support_format_tar) read_support_format_tar;
    decltype(&::archive_read_support_format_ar) read_support_format_ar;
    decltype(&::archive_read_open_memory) read_open_memory;
    decltype(&::archive_read_next_header) read_next_header;
    decltype(&::archive_read_data_block) read_data_block;
    decltype(&::archive_read_data) read_data;
    decltype(&::archive_write_disk_new) write_disk_new;
    decltype(&::archive_write_disk_set_options) write_disk_set_options;
    decltype(&::archive_write_header) write_header;
    decltype(&::archive_write_data_block) write_data_block;
    decltype(&::archive_write_finish_entry) write_finish_entry;
    decltype(&::archive_write_close) write_close;
    decltype(&::archive_write_free) write_free;
    decltype(&::archive_entry_pathname) entry_pathname;
    decltype(&::archive_entry_set_pathname) entry_set_pathname;
    decltype(&::archive_entry_filetype) entry_filetype;
    decltype(&::archive_entry_hardlink) entry_hardlink;
    decltype(&::archive_entry_set_hardlink) entry_set_hardlink;
    decltype(&::archive_entry_symlink) entry_symlink;
    decltype(&::archive_entry_perm) entry_perm;
    decltype(&::archive_entry_set_perm) entry_set_perm;
    decltype(&::archive_entry_size) entry_size;
    decltype(&::archive_entry_size_is_set) entry_size_is_set;
    decltype(&::archive_entry_acl_clear) entry_acl_clear;
    decltype(&::archive_entry_xattr_clear) entry_xattr_clear;
    decltype(&::archive_entry_set_fflags) entry_set_fflags;
};

// The loaded library; null when it cannot be loaded or lacks one of the functions. Loaded once,
// and kept for the rest of the process.
ArchiveLibrary const* archive_library();

} // namespace zorv::updates
