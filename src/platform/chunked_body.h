// The chunked transfer coding of an HTTP/1.1 body (RFC 9112 section 7.1), decoded by the HTTP
// client itself: libsoup takes a connection that closes between two chunks for the end of the
// body, so a body cut short there would pass as complete. Here only the last chunk and the end
// of its trailer section end a body.
//
// A value: one per response, on the thread that reads it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace zorv::http {

class ChunkedBody {
public:
    enum class State {
        more,      // the body goes on
        complete,  // the last chunk and the trailer section have arrived
        malformed, // not the chunked coding
    };

    ChunkedBody() = default;
    ~ChunkedBody();
    ChunkedBody(ChunkedBody const&) = delete;
    ChunkedBody& operator=(ChunkedBody const&) = delete;

    // Decodes the next bytes of the stream, handing each run of chunk data to `data` (which stops
    // the decoding by returning false: `more` is then returned and the rest is not looked at).
    // Bytes after the end of the body are ignored.
    State feed(std::string_view bytes, std::function<bool(std::string_view)> const& data);

private:
    enum class Part { size_line, data, data_end, trailer, done, broken };

    // Takes the bytes of one line up to its line feed; true when the line is whole.
    bool take_line(std::string_view& bytes);
    bool size_line_ends();

    Part m_part { Part::size_line };
    std::uint64_t m_left { 0 };
    // The line being read: a chunk size with its extensions, or a trailer field. Lines longer
    // than this are refused.
    std::array<char, 1024> m_line {};
    std::size_t m_line_length { 0 };
};

} // namespace zorv::http
