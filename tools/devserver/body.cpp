/*
 * Turns a text or a file into one of httplib's body forms. send_body settles the size first, wraps
 * the bytes in a Source, then takes the first form that applies: trickled, chunked, whole in
 * memory, or streamed with a known length. The streaming callbacks run after send_body has
 * returned, so they share ownership of the Source and pull pieces from it by offset.
 */
#include "body.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <vector>

namespace zorv::devserver {

namespace {

// Both the most a streaming callback reads at a time and the size up to which a plain body is
// built whole in memory.
constexpr std::size_t piece_size = 64 * 1024;

// The bytes of the text or the file, then spaces up to `total`.
class Source {
public:
    Source(Body body, std::uint64_t own_size, std::uint64_t total)
        : m_body(std::move(body))
        , m_own_size(own_size)
        , m_total(total)
    {
    }

    bool open()
    {
        if (m_body.file.empty())
            return true;
        m_file.open(m_body.file, std::ios::binary);
        return m_file.good();
    }

    std::uint64_t total() const { return m_total; }

    // Up to `length` bytes from `offset`.
    std::string read(std::uint64_t offset, std::size_t length)
    {
        // Clamping the offset keeps the unsigned subtraction from wrapping. With a 5-byte text
        // padded to 8, read(3, 10) gets length 5: 2 bytes of the text, then 3 of the spaces the
        // string was filled with.
        length = static_cast<std::size_t>(std::min<std::uint64_t>(length, m_total - std::min(offset, m_total)));
        std::string out(length, ' ');
        if (offset < m_own_size) {
            auto const own = static_cast<std::size_t>(std::min<std::uint64_t>(length, m_own_size - offset));
            if (m_body.file.empty()) {
                std::copy_n(m_body.text.data() + offset, own, out.data());
            } else {
                // A read that ran short leaves the stream failed, and the seek would then fail
                // too. Bytes the file did not supply stay spaces.
                m_file.clear();
                m_file.seekg(static_cast<std::streamoff>(offset));
                m_file.read(out.data(), static_cast<std::streamsize>(own));
            }
        }
        return out;
    }

private:
    Body m_body;
    std::uint64_t m_own_size;
    std::uint64_t m_total;
    std::ifstream m_file;
};

} // namespace

bool send_body(httplib::Response& res, Body body, Fault const* fault, StopSignal& stop)
{
    std::uint64_t own_size = body.text.size();
    if (!body.file.empty()) {
        std::error_code error;
        own_size = std::filesystem::file_size(body.file, error);
        if (error)
            return false;
    }
    // A body_size of 0 still counts as set and empties the body.
    auto const total = fault && fault->body_size ? *fault->body_size : own_size;
    // Copied out now, because `body` is moved into the Source next.
    auto const content_type = body.content_type;
    auto source = std::make_shared<Source>(std::move(body), std::min(own_size, total), total);
    if (!source->open())
        return false;

    if (fault && fault->trickle) {
        auto const trickle = *fault->trickle;
        res.set_chunked_content_provider(content_type, [source, trickle, &stop](std::size_t offset, httplib::DataSink& sink) {
            if (offset < std::min<std::uint64_t>(trickle.bytes, source->total())) {
                // The first byte goes at once: bytes 3 and interval 100 ms send at about 0, 100
                // and 200 ms, then stall. `stop` is held by reference, so it must outlive the
                // response.
                if (offset > 0 && !stop.wait_for(trickle.interval))
                    return false;
                auto const byte = source->read(offset, 1);
                return sink.write(byte.data(), byte.size());
            }
            // Stalled: hold the connection, then drop it without ending the body.
            stop.wait_for(trickle.stall);
            return false;
        });
        return true;
    }
    if (fault && fault->chunked) {
        res.set_chunked_content_provider(content_type, [source](std::size_t offset, httplib::DataSink& sink) {
            auto const piece = source->read(offset, piece_size);
            if (!piece.empty() && !sink.write(piece.data(), piece.size()))
                return false;
            // 100000 bytes go as 65536 and 34464, and the second call ends the body. An empty body
            // writes nothing and ends on the first call.
            if (offset + piece.size() >= source->total())
                sink.done();
            return true;
        });
        return true;
    }
    if (total <= piece_size) {
        res.set_content(source->read(0, static_cast<std::size_t>(total)), content_type);
        return true;
    }
    res.set_content_provider(static_cast<std::size_t>(total), content_type,
        [source](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            auto const piece = source->read(offset, std::min(length, piece_size));
            return sink.write(piece.data(), piece.size());
        });
    return true;
}

} // namespace zorv::devserver
