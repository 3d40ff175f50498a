/*
 * Works in two nested passes through libarchive: the first walks the outer ar archive and copies
 * its control member to a string, the second unpacks that string as a tar and copies out the
 * control file. parse_control then turns the text into three strings. Each stage hands on its own
 * copy, so its reader is freed before the next begins. A nullopt from one stage ends the chain,
 * and the caller is not told which stage it was.
 */
#include "updates/debian_package.h"

#include "updates/archive_library.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <set>
#include <vector>

namespace zorv::updates {

namespace {

// A program's control member holds a few small files; the control file itself is a paragraph.
constexpr std::size_t control_member_limit = std::size_t(4) << 20;
constexpr std::size_t control_file_limit = std::size_t(64) << 10;

struct ReadDeleter {
    ArchiveLibrary const* library;
    void operator()(archive* a) const { library->read_free(a); }
};
using Reader = std::unique_ptr<archive, ReadDeleter>;

std::string_view text_of(char const* text) { return text ? std::string_view(text) : std::string_view(); }

// The current entry's data, or nullopt when it is longer than `limit` or cannot be read.
std::optional<std::string> read_entry(ArchiveLibrary const& library, archive* reader, std::size_t limit)
{
    std::string data;
    std::array<char, 16384> buffer;
    for (;;) {
        la_ssize_t const n = library.read_data(reader, buffer.data(), buffer.size());
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return data;
        // Tested before the append, so `data` never grows past the limit: exactly `limit` bytes
        // pass, one more is refused.
        if (data.size() + std::size_t(n) > limit)
            return std::nullopt;
        data.append(buffer.data(), std::size_t(n));
    }
}

bool is_control_member(std::string_view name)
{
    return name == "control.tar" || name == "control.tar.gz" || name == "control.tar.xz" || name == "control.tar.zst";
}

// The control member of the ar archive: the second member, after "debian-binary".
std::optional<std::string> control_member(ArchiveLibrary const& library, std::span<std::uint8_t const> package)
{
    // No filter is enabled, so the outer archive has to be plain ar. The reader works on the
    // package's memory without a copy, so those bytes must stay valid until it is freed.
    Reader reader(library.read_new(), ReadDeleter { &library });
    if (!reader || library.read_support_format_ar(reader.get()) != ARCHIVE_OK
        || library.read_open_memory(reader.get(), package.data(), package.size()) != ARCHIVE_OK)
        return std::nullopt;
    archive_entry* entry = nullptr;
    if (library.read_next_header(reader.get(), &entry) != ARCHIVE_OK || text_of(library.entry_pathname(entry)) != "debian-binary")
        return std::nullopt;
    if (read_entry(library, reader.get(), 16) != std::optional<std::string>("2.0\n"))
        return std::nullopt;
    if (library.read_next_header(reader.get(), &entry) != ARCHIVE_OK || !is_control_member(text_of(library.entry_pathname(entry))))
        return std::nullopt;
    return read_entry(library, reader.get(), control_member_limit);
}

// The "control" file of the control member; a second one is a doubt.
std::optional<std::string> control_file(ArchiveLibrary const& library, std::string const& member)
{
    // libarchive picks the filter from the bytes, not from the member's name; a plain tar needs
    // none.
    Reader reader(library.read_new(), ReadDeleter { &library });
    if (!reader || library.read_support_filter_gzip(reader.get()) != ARCHIVE_OK
        || library.read_support_filter_xz(reader.get()) != ARCHIVE_OK || library.read_support_filter_zstd(reader.get()) != ARCHIVE_OK
        || library.read_support_format_tar(reader.get()) != ARCHIVE_OK
        || library.read_open_memory(reader.get(), member.data(), member.size()) != ARCHIVE_OK)
        return std::nullopt;
    std::optional<std::string> control;
    archive_entry* entry = nullptr;
    // Runs to the end of the archive even after a match, since only then is a second control file
    // or a damaged later header noticed. Without a match the result is still nullopt at the end.
    for (;;) {
        int const status = library.read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            return control;
        if (status != ARCHIVE_OK)
            return std::nullopt;
        auto const name = text_of(library.entry_pathname(entry));
        if (name != "./control" && name != "control")
            continue;
        if (control || library.entry_filetype(entry) != AE_IFREG)
            return std::nullopt;
        control = read_entry(library, reader.get(), control_file_limit);
        if (!control)
            return std::nullopt;
    }
}

std::string lower(std::string_view text)
{
    std::string out(text);
    // The unsigned char parameter matters: tolower is undefined for most negative values, which a
    // signed char above 127 would give.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

} // namespace

// After "Package: demo", "Version: 1.2", "Architecture: amd64" and "Description: x", a line "
// more" is skipped because `last` is null by then; the same line straight after Version would
// refuse the whole text.
std::optional<ControlFields> parse_control(std::string_view text)
{
    std::set<std::string> seen;
    ControlFields fields;
    std::string* last = nullptr; // the field a continuation line would belong to, if it is one of ours
    bool in_paragraph = false;
    bool ended = false;
    while (!text.empty()) {
        auto const newline = text.find('\n');
        auto const line = text.substr(0, newline);
        // Without a newline the whole rest is the line; npos + 1 would wrap to 0 and the loop
        // would never end.
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        if (trimmed(line).empty()) {
            // Blank lines before the first field leave `ended` false and are skipped; blank lines
            // after the last field do no harm, as only further text is refused.
            ended = in_paragraph;
            continue;
        }
        if (ended)
            return std::nullopt; // a second paragraph
        if (line.front() == ' ' || line.front() == '\t') {
            // Our three fields are single-line; another field's continuation is its own business.
            if (!in_paragraph || last)
                return std::nullopt;
            continue;
        }
        auto const colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0 || line.front() == '#' || line.front() == '-')
            return std::nullopt;
        auto const name = lower(line.substr(0, colon));
        // Names are compared in lower case, and a repeat of a field other than our three is
        // refused too. "Package : x" fails by the space in its name.
        if (name.find_first_of(" \t") != std::string::npos || !seen.insert(name).second)
            return std::nullopt;
        in_paragraph = true;
        auto const value = trimmed(line.substr(colon + 1));
        last = name == "package" ? &fields.package : name == "version" ? &fields.version : name == "architecture" ? &fields.architecture : nullptr;
        if (last)
            *last = std::string(value);
    }
    if (fields.package.empty() || fields.version.empty() || fields.architecture.empty())
        return std::nullopt;
    return fields;
}

std::optional<ControlFields> read_control(std::span<std::uint8_t const> package)
{
    auto const* library = archive_library();
    if (!library)
        return std::nullopt;
    auto const member = control_member(*library, package);
    if (!member)
        return std::nullopt;
    auto const control = control_file(*library, *member);
    if (!control)
        return std::nullopt;
    return parse_control(*control);
}

// Chosen by the compiler's target macros, so nothing is asked of the machine at run time.
// parse_control keeps values as written, so a comparison with its architecture depends on case.
std::optional<std::string_view> running_architecture()
{
#if defined(__x86_64__)
    return "amd64";
#elif defined(__aarch64__)
    return "arm64";
#else
    return std::nullopt;
#endif
}

} // namespace zorv::updates
