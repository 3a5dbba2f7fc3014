#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

namespace zelko::devserver {

/// Reads a body sent with the chunked transfer coding (RFC 9112, section 7.1) from what has
/// arrived so far, under the same size limit as a declared length: a chunk's size counts
/// against the limit as soon as its line is read, so a body over it is refused before that
/// chunk's data is taken in. Chunk extensions are skipped and trailer fields read and dropped,
/// each within a bound of its own, so framing alone cannot keep a connection busy for long.
class ChunkedBody {
public:
    enum class Status {
        /// More input is needed.
        Reading,
        /// The last chunk and the trailers are in; the body is whole.
        Complete,
        /// A chunk size, a line break or a trailer field is broken, or the extensions are over
        /// their bound.
        Malformed,
        /// The chunks announced add up to more than the limit.
        TooLarge,
        /// The trailer fields are over their bound.
        TrailersTooLarge,
    };

    explicit ChunkedBody(std::int64_t limit) : m_limit(limit) { }

    /// Takes what it can of `input` (what the client sent after the headers and was not taken
    /// yet), appending the chunks' data to `body`. Returns how many bytes it took: once the
    /// body is complete, what follows belongs to the next request.
    qsizetype feed(QByteArrayView input, QByteArray &body);
    Status status() const { return m_status; }

private:
    enum class Part { Size, Data, DataEnd, Trailers };

    qsizetype readSize(QByteArrayView input);
    qsizetype readDataEnd(QByteArrayView input);
    qsizetype readTrailers(QByteArrayView input);

    const std::int64_t m_limit;
    Status m_status = Status::Reading;
    Part m_part = Part::Size;
    std::int64_t m_total = 0;
    std::int64_t m_chunkLeft = 0;
    std::int64_t m_extensionBytes = 0;
};

} // namespace zelko::devserver
