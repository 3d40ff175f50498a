/*
 * Decodes the chunked coding as a state machine that keeps its place between calls, so a read may
 * split a line or a chunk anywhere. feed() acts on m_part; take_line() gathers size lines, chunk
 * ends and trailer fields in m_line, and size_line_ends() turns a size line into m_left, the chunk
 * bytes still to come. Once done or broken, the decoder stays so.
 */
#include "platform/chunked_body.h"

#include "base/secret.h"
#include "base/url/percent_encoding.h"

#include <algorithm>

namespace zorv::http {

ChunkedBody::~ChunkedBody() { wipe(m_line.data(), m_line.size()); }

bool ChunkedBody::take_line(std::string_view& bytes)
{
    auto const end = bytes.find('\n');
    auto const piece = bytes.substr(0, end);
    // Measured against the room left: with 1000 of the 1024 bytes held, a piece of 25 breaks the
    // body.
    if (piece.size() > m_line.size() - m_line_length) {
        m_part = Part::broken;
        return false;
    }
    std::copy(piece.begin(), piece.end(), m_line.begin() + std::ptrdiff_t(m_line_length));
    m_line_length += piece.size();
    // No line feed yet: the piece is kept, and the next call appends after it.
    if (end == std::string_view::npos) {
        bytes = {};
        return false;
    }
    bytes.remove_prefix(end + 1);
    // A bare line feed ends a line too, as libsoup and most servers' readers accept.
    if (m_line_length > 0 && m_line[m_line_length - 1] == '\r')
        --m_line_length;
    return true;
}

// Reads the chunk size of the whole line in m_line: hexadecimal digits, then optional
// extensions after a ";" (and optional white space before it).
bool ChunkedBody::size_line_ends()
{
    std::string_view const line(m_line.data(), m_line_length);
    std::uint64_t size = 0;
    std::size_t at = 0;
    for (; at < line.size() && url::hex_value(line[at]) >= 0; ++at) {
        // Another shift would lose the top bits: sixteen significant digits fit, a seventeenth is
        // refused.
        if (size > (UINT64_MAX >> 4))
            return false;
        // "1a" gives 1, then 16 + 10 = 26.
        size = (size << 4) | std::uint64_t(url::hex_value(line[at]));
    }
    if (at == 0)
        return false;
    auto const rest = line.substr(at);
    auto const extensions = rest.find_first_not_of(" \t");
    if (extensions != std::string_view::npos && rest[extensions] != ';')
        return false;
    m_left = size;
    m_part = size == 0 ? Part::trailer : Part::data;
    return true;
}

ChunkedBody::State ChunkedBody::feed(std::string_view bytes, std::function<bool(std::string_view)> const& data)
{
    while (!bytes.empty() && m_part != Part::done && m_part != Part::broken) {
        switch (m_part) {
        case Part::size_line:
            if (take_line(bytes)) {
                if (!size_line_ends())
                    m_part = Part::broken;
                m_line_length = 0;
            }
            break;
        case Part::data: {
            auto const run = bytes.substr(0, std::size_t(std::min<std::uint64_t>(m_left, bytes.size())));
            bytes.remove_prefix(run.size());
            // Counted before the callback runs, so that a stop still leaves m_left and m_part
            // matching the bytes handed over.
            m_left -= run.size();
            if (m_left == 0)
                m_part = Part::data_end;
            if (!data(run))
                return State::more;
            break;
        }
        case Part::data_end:
            if (take_line(bytes)) {
                // Only an empty line may follow a chunk's data; anything else means the size was
                // wrong.
                m_part = m_line_length == 0 ? Part::size_line : Part::broken;
                m_line_length = 0;
            }
            break;
        case Part::trailer:
            if (take_line(bytes)) {
                // An empty line ends the trailer section, and the body.
                if (m_line_length == 0)
                    m_part = Part::done;
                // Trailer fields are dropped unread; each line starts the buffer afresh.
                m_line_length = 0;
            }
            break;
        case Part::done:
        case Part::broken:
            break;
        }
    }
    if (m_part == Part::done)
        return State::complete;
    if (m_part == Part::broken)
        return State::malformed;
    return State::more;
}

} // namespace zorv::http
