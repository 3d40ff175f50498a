/*
 * Builds a complete new bundle in a hidden directory beside the old one, swaps the two and deletes
 * what the directory then holds. Once that directory exists, install_bundle folds the steps into
 * one flag, so a failure skips the later ones but still reaches the removal. Unpacker takes
 * entries from a libarchive reader, checks and rewrites each header and passes it to a disk
 * writer. Its checks on parents, repeats and hard links rest on a map of paths already accepted,
 * so an entry must be recorded before the next is judged.
 */
#include "updates/install.h"

#include "updates/archive_library.h"
#include "updates/texts.h"

#include <cstdio>
#include <fcntl.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>
#if defined(__APPLE__)
#include <stdio.h> // renamex_np
#endif

namespace zorv::updates {

namespace {

namespace fs = std::filesystem;

struct ReadDeleter {
    ArchiveLibrary const* library;
    void operator()(archive* a) const { library->read_free(a); }
};
struct WriteDeleter {
    ArchiveLibrary const* library;
    void operator()(archive* a) const { library->write_free(a); }
};

enum class Kind {
    Directory,
    File,
    Link,
};

std::string temporary_prefix(fs::path const& bundle)
{
    return "." + bundle.filename().string() + ".update-";
}

// Empty components vanish, so "A.app//Contents/" and "A.app/Contents" give the same parts and
// therefore the same key in m_seen.
std::vector<std::string> split(std::string_view path)
{
    std::vector<std::string> parts;
    while (!path.empty()) {
        auto const slash = path.find('/');
        auto const part = path.substr(0, slash);
        if (!part.empty())
            parts.emplace_back(part);
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

std::string join(std::vector<std::string> const& parts, std::size_t from, std::size_t to)
{
    std::string text;
    for (std::size_t i = from; i < to; ++i) {
        if (!text.empty())
            text += '/';
        text += parts[i];
    }
    return text;
}

// Unpacks one package into `root`, the new bundle's directory.
class Unpacker {
public:
    Unpacker(fs::path root, InstallLimits const& limits, InstallHook const& hook)
        : m_archive(archive_library())
        , m_root(std::move(root))
        , m_limits(limits)
        , m_hook(hook)
    {
    }

    // Closing the writer is part of success, because libarchive applies postponed directory times
    // and modes only then.
    bool run(std::span<std::uint8_t const> package)
    {
        if (!m_archive)
            return false;
        std::unique_ptr<archive, ReadDeleter> reader(m_archive->read_new(), ReadDeleter { m_archive });
        std::unique_ptr<archive, WriteDeleter> writer(m_archive->write_disk_new(), WriteDeleter { m_archive });
        if (!reader || !writer)
            return false;
        if (m_archive->read_support_filter_gzip(reader.get()) != ARCHIVE_OK
            || m_archive->read_support_format_tar(reader.get()) != ARCHIVE_OK
            || m_archive->read_open_memory(reader.get(), package.data(), package.size()) != ARCHIVE_OK)
            return false;
        // No owners, ACLs, extended attributes or file flags; permissions are sanitised below.
        if (m_archive->write_disk_set_options(writer.get(),
                ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT)
            != ARCHIVE_OK)
            return false;

        archive_entry* entry = nullptr;
        std::uint64_t count = 0;
        for (;;) {
            int const status = m_archive->read_next_header(reader.get(), &entry);
            if (status == ARCHIVE_EOF)
                break;
            if (status != ARCHIVE_OK || ++count > m_limits.entries)
                return false;
            if (!unpack(reader.get(), writer.get(), entry))
                return false;
            if (m_hook)
                m_hook(InstallStep::EntryWritten);
        }
        // An archive without the bundle directory has nothing to install.
        return !m_top.empty() && m_archive->write_close(writer.get()) == ARCHIVE_OK;
    }

private:
    // The entry's path inside the bundle ("" for the bundle directory itself), or nullopt.
    std::optional<std::vector<std::string>> inside(char const* raw)
    {
        if (!raw)
            return std::nullopt;
        std::string_view path(raw);
        while (path.starts_with("./"))
            path.remove_prefix(2);
        if (path.empty() || path.front() == '/')
            return std::nullopt;
        auto parts = split(path);
        if (parts.empty())
            return std::nullopt;
        for (auto const& part : parts) {
            if (part == "." || part == "..")
                return std::nullopt;
        }
        // The first entry names the bundle directory, and every later path has to start with the
        // same name; hard link targets come through here as well. "A.app" passes the length test,
        // a bare ".app" does not.
        if (m_top.empty()) {
            if (parts[0].size() <= 4 || !parts[0].ends_with(".app"))
                return std::nullopt;
            m_top = parts[0];
        }
        if (parts[0] != m_top)
            return std::nullopt;
        // With the top name gone, "A.app/Contents/x" is {Contents, x}, so the installed bundle's
        // own name need not match the one in the package.
        parts.erase(parts.begin());
        return parts;
    }

    // No proper prefix of the path may be anything but a directory.
    bool parents_are_directories(std::vector<std::string> const& parts) const
    {
        // For {a, b, c} this looks up "a" and "a/b". A prefix not seen yet passes, and
        // note_parents records it later. Writing below a link would land wherever the link points.
        for (std::size_t i = 1; i < parts.size(); ++i) {
            auto it = m_seen.find(join(parts, 0, i));
            if (it != m_seen.end() && it->second != Kind::Directory)
                return false;
        }
        return true;
    }

    // Directories without an entry of their own are recorded too, so a later file or link cannot
    // take their place. emplace leaves paths already recorded as they are.
    void note_parents(std::vector<std::string> const& parts)
    {
        for (std::size_t i = 1; i < parts.size(); ++i)
            m_seen.emplace(join(parts, 0, i), Kind::Directory);
    }

    // A relative target: leading ".." components, then plain ones, resolved from the link's
    // directory without leaving the bundle.
    static bool target_stays_inside(std::vector<std::string> const& link, char const* raw)
    {
        if (!raw || raw[0] == '\0' || raw[0] == '/')
            return false;
        auto const target = split(raw);
        if (target.empty())
            return false;
        // For the link Contents/Frameworks/x the depth starts at 2: "../../y" reaches the bundle
        // root and passes, "../../../y" is refused. A ".." after a plain name is refused because
        // that name may itself be a link, and counting components would then give the wrong
        // directory.
        std::size_t depth = link.size() - 1; // the link's directory, counted from the bundle root
        bool leading = true;
        for (auto const& part : target) {
            if (part == "..") {
                if (!leading || depth == 0)
                    return false;
                --depth;
                continue;
            }
            if (part == ".")
                return false;
            leading = false;
        }
        return !leading;
    }

    bool unpack(archive* reader, archive* writer, archive_entry* entry)
    {
        auto const parts = inside(m_archive->entry_pathname(entry));
        if (!parts)
            return false;
        auto const type = m_archive->entry_filetype(entry);
        char const* const hardlink = m_archive->entry_hardlink(entry);
        if (parts->empty()) {
            // The bundle directory itself: `root` stands for it.
            return type == AE_IFDIR && !hardlink;
        }
        if (!parents_are_directories(*parts))
            return false;
        auto const key = join(*parts, 0, parts->size());
        auto const existing = m_seen.find(key);

        Kind kind;
        if (hardlink) {
            auto const target = inside(hardlink);
            if (!target || target->empty() || !parents_are_directories(*target))
                return false;
            // Only a file accepted earlier can be a target, so the order of entries in the package
            // matters: a hard link ahead of its file is refused.
            auto const found = m_seen.find(join(*target, 0, target->size()));
            if (found == m_seen.end() || found->second != Kind::File)
                return false;
            m_archive->entry_set_hardlink(entry, (m_root / join(*target, 0, target->size())).c_str());
            kind = Kind::File;
        } else if (type == AE_IFDIR) {
            if (existing != m_seen.end() && existing->second != Kind::Directory)
                return false;
            // 0777 becomes 0755 and 0500 becomes 0700: the owner keeps full access, which is
            // needed to add entries and later to delete the directory's contents.
            m_archive->entry_set_perm(entry, (m_archive->entry_perm(entry) & 0755) | 0700);
            kind = Kind::Directory;
        } else if (type == AE_IFREG) {
            // 04775 becomes 0755 and 0444 becomes 0644.
            m_archive->entry_set_perm(entry, (m_archive->entry_perm(entry) & 0755) | 0600);
            kind = Kind::File;
        } else if (type == AE_IFLNK) {
            if (!target_stays_inside(*parts, m_archive->entry_symlink(entry)))
                return false;
            kind = Kind::Link;
        } else {
            return false; // devices, FIFOs, sockets
        }
        // A directory may appear again, for instance after it was recorded as a parent; a file or
        // link may not reuse a path.
        if (kind != Kind::Directory && existing != m_seen.end())
            return false;

        // A file without a declared size counts as 0, so copy_data refuses its first byte.
        std::int64_t const declared = m_archive->entry_size_is_set(entry) ? m_archive->entry_size(entry) : 0;
        if (declared < 0 || static_cast<std::uint64_t>(declared) > m_limits.entry_bytes)
            return false;
        // The addend is at most entry_bytes and the sum before it at most total_bytes, so with the
        // default limits this cannot wrap.
        m_total += static_cast<std::uint64_t>(declared);
        if (m_total > m_limits.total_bytes)
            return false;

        note_parents(*parts);
        m_seen[key] = kind;
        m_archive->entry_set_pathname(entry, (m_root / key).c_str());
        m_archive->entry_acl_clear(entry);
        m_archive->entry_xattr_clear(entry);
        m_archive->entry_set_fflags(entry, 0, 0);
        if (m_archive->write_header(writer, entry) != ARCHIVE_OK)
            return false;
        if (kind == Kind::File && !hardlink && !copy_data(reader, writer, static_cast<std::uint64_t>(declared)))
            return false;
        return m_archive->write_finish_entry(writer) == ARCHIVE_OK;
    }

    // Copies the entry's data blocks, holes included, never past its declared size.
    bool copy_data(archive* reader, archive* writer, std::uint64_t declared)
    {
        for (;;) {
            void const* block = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            int const status = m_archive->read_data_block(reader, &block, &size, &offset);
            if (status == ARCHIVE_EOF)
                return true;
            if (status != ARCHIVE_OK || offset < 0)
                return false;
            // This is where the block ends in the file: with 100 bytes declared, 8 bytes at offset
            // 96 end at 104 and are refused. Counting from the offset makes holes before a block
            // use up the limit, not just the bytes stored.
            auto const end = static_cast<std::uint64_t>(offset) + size;
            if (end > declared || end > m_limits.entry_bytes)
                return false;
            if (m_archive->write_data_block(writer, block, size, offset) != ARCHIVE_OK)
                return false;
        }
    }

    // Null when libarchive cannot be loaded: nothing is unpacked then.
    ArchiveLibrary const* const m_archive;
    fs::path const m_root;
    InstallLimits const& m_limits;
    InstallHook const& m_hook;
    std::string m_top;
    std::map<std::string, Kind> m_seen;
    std::uint64_t m_total { 0 };
};

void notify(InstallHook const& hook, InstallStep step)
{
    if (hook)
        hook(step);
}

} // namespace

bool swap_entries(fs::path const& a, fs::path const& b)
{
#if defined(__APPLE__)
    return ::renamex_np(a.c_str(), b.c_str(), RENAME_SWAP) == 0;
#else
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
#endif
}

Result<void> install_bundle(std::span<std::uint8_t const> package, fs::path const& bundle, InstallLimits const& limits,
    InstallHook const& hook)
{
    std::error_code error;
    // symlink_status does not follow links, so a symbolic link at the bundle's path is refused
    // even if it leads to a directory.
    if (!fs::is_directory(fs::symlink_status(bundle, error)))
        return texts::install_failed;

    // Lying beside the bundle keeps both on one file system, as the exchange needs. mkdtemp
    // overwrites the six X in place, so the path is taken from `pattern` only after the call.
    auto pattern = (bundle.parent_path() / (temporary_prefix(bundle) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        return texts::install_failed;
    fs::path const temporary(pattern);
    notify(hook, InstallStep::TemporaryCreated);

    fs::path const fresh = temporary / "bundle";
    bool ok = fs::create_directory(fresh, error) && !error;
    ok = ok && Unpacker(fresh, limits, hook).run(package);
    if (ok)
        notify(hook, InstallStep::Unpacked);
    ok = ok && swap_entries(fresh, bundle);
    if (ok)
        notify(hook, InstallStep::Swapped);
    // Before the exchange this drops the unpacked bundle; after it, the old one.
    fs::remove_all(temporary, error);
    // The result was settled before the removal: a failed clean-up does not turn a finished
    // exchange into a failure.
    if (!ok)
        return texts::install_failed;
    notify(hook, InstallStep::Removed);
    return {};
}

// Matches by name alone, so the directory of an install still in progress would go as well; the
// two must not overlap. For "A.app" the prefix is ".A.app.update-".
void recover_leftovers(fs::path const& bundle)
{
    std::error_code error;
    auto const prefix = temporary_prefix(bundle);
    // Collected first and deleted afterwards, since it is unspecified whether an iterator still
    // sees entries removed during its walk.
    std::vector<fs::path> leftovers;
    for (fs::directory_iterator it(bundle.parent_path(), error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().starts_with(prefix))
            leftovers.push_back(it->path());
    }
    for (auto const& path : leftovers)
        fs::remove_all(path, error);
}

} // namespace zorv::updates
