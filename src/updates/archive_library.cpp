/*
 * Opens libarchive at run time and fills a table of function pointers from it, which callers use
 * instead of linking to the library. The table is handed out only when every lookup succeeded, so
 * callers have one null check to make, on the table itself.
 */
#include "updates/archive_library.h"

#include <dlfcn.h>

namespace zorv::updates {

namespace {

// The library as Debian's libarchive13 installs it (libarchive 3's soname); the unversioned name
// exists only with the -dev package.
#if defined(__APPLE__)
constexpr char library_name[] = "libarchive.13.dylib";
#else
constexpr char library_name[] = "libarchive.so.13";
#endif
// The table's function types come from the headers at build time, the code behind them from the
// library at run time, so both must be the same major version: 3.7.2 gives 3007002 and passes,
// 4.0.0 gives 4000000 and stops the build.
static_assert(ARCHIVE_VERSION_NUMBER >= 3000000 && ARCHIVE_VERSION_NUMBER < 4000000, "the soname above is libarchive 3's");

template<typename F>
bool find(void* handle, char const* name, F& function)
{
    // The cast takes its type from the table member and nothing checks it against the symbol, so
    // name and member must belong together.
    function = reinterpret_cast<F>(::dlsym(handle, name));
    return function != nullptr;
}

ArchiveLibrary const* load()
{
    // RTLD_NOW makes unresolved symbols fail here, as a null handle, rather than at some later
    // call.
    void* handle = ::dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return nullptr;
    static ArchiveLibrary library {};
    // The chain stops at the first missing name and leaves the later members null. A member added
    // to ArchiveLibrary needs its own line here, or it stays null in a table reported as complete.
    bool const complete = find(handle, "archive_read_new", library.read_new)
        && find(handle, "archive_read_free", library.read_free)
        && find(handle, "archive_read_support_filter_gzip", library.read_support_filter_gzip)
        && find(handle, "archive_read_support_filter_xz", library.read_support_filter_xz)
        && find(handle, "archive_read_support_filter_zstd", library.read_support_filter_zstd)
        && find(handle, "archive_read_support_format_tar", library.read_support_format_tar)
        && find(handle, "archive_read_support_format_ar", library.read_support_format_ar)
        && find(handle, "archive_read_open_memory", library.read_open_memory)
        && find(handle, "archive_read_next_header", library.read_next_header)
        && find(handle, "archive_read_data_block", library.read_data_block)
        && find(handle, "archive_read_data", library.read_data)
        && find(handle, "archive_write_disk_new", library.write_disk_new)
        && find(handle, "archive_write_disk_set_options", library.write_disk_set_options)
        && find(handle, "archive_write_header", library.write_header)
        && find(handle, "archive_write_data_block", library.write_data_block)
        && find(handle, "archive_write_finish_entry", library.write_finish_entry)
        && find(handle, "archive_write_close", library.write_close)
        && find(handle, "archive_write_free", library.write_free)
        && find(handle, "archive_entry_pathname", library.entry_pathname)
        && find(handle, "archive_entry_set_pathname", library.entry_set_pathname)
        && find(handle, "archive_entry_filetype", library.entry_filetype)
        && find(handle, "archive_entry_hardlink", library.entry_hardlink)
        && find(handle, "archive_entry_set_hardlink", library.entry_set_hardlink)
        && find(handle, "archive_entry_symlink", library.entry_symlink)
        && find(handle, "archive_entry_perm", library.entry_perm)
        && find(handle, "archive_entry_set_perm", library.entry_set_perm)
        && find(handle, "archive_entry_size", library.entry_size)
        && find(handle, "archive_entry_size_is_set", library.entry_size_is_set)
        && find(handle, "archive_entry_acl_clear", library.entry_acl_clear)
        && find(handle, "archive_entry_xattr_clear", library.entry_xattr_clear)
        && find(handle, "archive_entry_set_fflags", library.entry_set_fflags);
    // Kept loaded either way: the process holds on to what it has opened.
    return complete ? &library : nullptr;
}

} // namespace

ArchiveLibrary const* archive_library()
{
    // Initialised once even when several threads arrive together; the others wait for load to
    // finish. A null result is kept too, so a failed load is not tried again in this process.
    static ArchiveLibrary const* const library = load();
    return library;
}

} // namespace zorv::updates
