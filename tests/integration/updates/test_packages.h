// Update packages for the tests: gzip-compressed tar (pax) archives written with libarchive, with
// any kind of entry, and a small valid bundle.
#pragma once

#include "updates/fetch.h"

#include <archive.h>
#include <archive_entry.h>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/sysmacros.h>
#include <vector>

namespace zorv::updates::testing {

// The bytes of a text, as a package holds them.
inline Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// One entry of a test package.
struct Entry {
    std::string path;
    char type { 'f' }; // f file, d directory, l symbolic link, h hard link, c character device, p FIFO
    std::string data;  // file contents, or the link target
    std::int64_t size { -1 }; // a declared size other than data.size(), for sparse entries
    unsigned mode { 0644 };
};

// A gzip-compressed tar (pax) archive of the entries.
inline Bytes make_package(std::vector<Entry> const& entries)
{
    std::vector<std::uint8_t> out(std::size_t(64) << 20);
    std::size_t used = 0;
    auto* writer = archive_write_new();
    archive_write_add_filter_gzip(writer);
    archive_write_set_format_pax_restricted(writer);
    archive_write_open_memory(writer, out.data(), out.size(), &used);
    for (auto const& e : entries) {
        auto* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_perm(entry, e.mode);
        switch (e.type) {
        case 'd':
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
            break;
        case 'l':
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.data.c_str());
            break;
        case 'h':
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.data.c_str());
            break;
        case 'c':
            archive_entry_set_filetype(entry, AE_IFCHR);
            archive_entry_set_rdev(entry, makedev(1, 3));
            break;
        case 'p':
            archive_entry_set_filetype(entry, AE_IFIFO);
            break;
        default:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, e.size >= 0 ? e.size : static_cast<std::int64_t>(e.data.size()));
            if (e.size >= 0)
                archive_entry_sparse_add_entry(entry, e.size - 1, 1);
        }
        archive_write_header(writer, entry);
        if (e.type == 'f' && e.size < 0 && !e.data.empty())
            archive_write_data(writer, e.data.data(), e.data.size());
        else if (e.type == 'f' && e.size >= 0)
            archive_write_data(writer, "x", 1);
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    out.resize(used);
    return out;
}

// A small valid bundle of this version.
inline std::vector<Entry> bundle_entries(std::string const& version)
{
    return {
        { "ZORV Preview.app/", 'd', "" },
        { "ZORV Preview.app/Contents/", 'd', "" },
        { "ZORV Preview.app/Contents/Info.plist", 'f', "<plist>" + version + "</plist>" },
        { "ZORV Preview.app/Contents/MacOS/zorv-desktop", 'f', "binary " + version, -1, 0755 },
        { "ZORV Preview.app/Contents/Frameworks/Z.framework/Versions/A/Z", 'f', "framework " + version },
        { "ZORV Preview.app/Contents/Frameworks/Z.framework/Versions/Current", 'l', "A" },
        { "ZORV Preview.app/Contents/Frameworks/Z.framework/Z", 'l', "Versions/Current/Z" },
        { "ZORV Preview.app/Contents/Resources/version", 'f', version },
        { "ZORV Preview.app/Contents/Resources/version-link", 'h', "ZORV Preview.app/Contents/Resources/version" },
    };
}

} // namespace zorv::updates::testing
