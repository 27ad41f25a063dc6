/*
 * Deflates each record as it is added and holds the result in memory until the segment is full by
 * bytes or by frames. endSegment() then flushes the compressor, writes the held bytes as base64 in
 * one script element and resets the counters. The compressor itself is not reset: its dictionary
 * and checksum run on through all segments.
 */
#include "host/fly/record_stream.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <boost/beast/core/detail/base64.hpp>
#include <limits>
#include <stdexcept>

namespace vh::fly {

namespace base64 = boost::beast::detail::base64;

struct RecordStream::Deflater {
    // zlib's state points back at this struct, so it must stay at one address; the unique_ptr sees
    // to that.
    z_stream z{};
    Deflater() {
        if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) throw std::bad_alloc();
    }
    ~Deflater() { deflateEnd(&z); }
};

RecordStream::RecordStream(std::ostream& output, std::function<void()> onSegment)
    : deflater(std::make_unique<Deflater>()), out(output), segmentWritten(std::move(onSegment)) {}

RecordStream::~RecordStream() = default;

void RecordStream::add(RecordKind kind, std::string_view bytes) {
    // The header has four bytes for the length, and zlib's input count is no wider on common
    // platforms.
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("a recorded message of more than 4 GiB");
    const auto length = static_cast<std::uint32_t>(bytes.size());
    // The low byte goes first: a length of 300, 0x012C, is written as 2C 01 00 00.
    const std::array<char, kRecordHeaderBytes> header = {static_cast<char>(kind), static_cast<char>(length & 0xFF),
                                        static_cast<char>((length >> 8) & 0xFF),
                                        static_cast<char>((length >> 16) & 0xFF),
                                        static_cast<char>((length >> 24) & 0xFF)};
    deflateInput({header.data(), header.size()}, Z_NO_FLUSH);
    deflateInput(bytes, Z_NO_FLUSH);
    bytesInSegment += header.size() + bytes.size();
    added.at(static_cast<std::size_t>(kind)) += bytes.size();
    if (bytesInSegment >= kSegmentBytes) endSegment();
}

void RecordStream::endFrame() {
    if (++framesInSegment >= kSegmentFrames) endSegment();
}

void RecordStream::endSegment() {
    if (bytesInSegment == 0) return;
    // The flush must come before the text is written: zlib may still hold back input, and the
    // segment would lack its last records.
    deflateInput({}, Z_SYNC_FLUSH);
    out << R"(<script type="application/octet-stream" data-chunk data-adler32=")" << deflater->z.adler << "\">";
    writeBase64();
    out << "</script>\n";
    compressed.clear();
    framesInSegment = 0;
    bytesInSegment = 0;
    ++written;
    if (segmentWritten) segmentWritten();
}

// The segment as base64, a block at a time: no second copy of it.
void RecordStream::writeBase64() {
    // 49152 bytes make exactly 65536 characters, so the blocks join into one valid base64 text.
    constexpr std::size_t kBlock = 48 * 1024;  // a multiple of 3: no padding inside
    std::array<char, base64::encoded_size(kBlock)> text;
    for (std::size_t at = 0; at < compressed.size(); at += kBlock) {
        const std::size_t length = std::min(kBlock, compressed.size() - at);
        out.write(text.data(), static_cast<std::streamsize>(base64::encode(text.data(), compressed.data() + at, length)));
    }
}

// Deflates `bytes` onto the segment; the segment's text grows to the largest
// segment and stays so.
void RecordStream::deflateInput(std::string_view bytes, int flush) {
    z_stream& z = deflater->z;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    std::array<char, 16 * 1024> block;
    // A full output block may mean that more is waiting, so deflate runs again until it leaves
    // room.
    do {
        z.next_out = reinterpret_cast<Bytef*>(block.data());
        z.avail_out = static_cast<uInt>(block.size());
        deflate(&z, flush);
        compressed.append(block.data(), block.size() - z.avail_out);
    } while (z.avail_out == 0 || z.avail_in > 0);
}

}  // namespace vh::fly
