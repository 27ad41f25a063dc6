// A recording's messages as a stream of records, deflated and written into a
// page as base64 in a series of inert elements, one segment at a time:
//
//   <script type="application/octet-stream" data-chunk data-adler32="N">BASE64</script>
//
// A record is [kind u8][length u32 little-endian][bytes]. The records of all
// segments form one zlib stream ("deflate" to the browser's
// DecompressionStream); each segment ends with a sync flush, so that what a
// segment holds is whole and byte-aligned, and it names the Adler-32 of every
// record up to its end. The stream itself is never ended: a reader ends it
// after the last segment it has with an empty final block (0x03 0x00) and
// that segment's Adler-32 (4 bytes, big-endian). So a file cut after any
// segment, as the supervising process cuts a run a module broke, reads as
// whole as one the run finished.
//
// Rationale: a stream ended by its writer would leave a cut file with no
// ending, or need the ending to be made by a process that never saw the
// records; a segment that is a zlib stream of its own would lose the
// dictionary at every segment.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace vh::fly {

enum class RecordKind : std::uint8_t {
    jsonText = 0,      // a message as the live page gets it as text
    binaryFrame = 1,   // a frame as the live page gets it as binary
    jsonTextPart = 2,  // the start of a text that the next jsonText record goes on with
};

// [kind u8][length u32 little-endian], before each record's bytes.
inline constexpr std::size_t kRecordHeaderBytes = 5;

class RecordStream {
public:
    // A segment ends after a frame once it holds this many frames, and after
    // any record once it holds this many bytes of records (a large fleet's
    // scene spans segments); a run a module breaks keeps its records up to
    // the last segment's end.
    static constexpr std::size_t kSegmentFrames = 32;
    static constexpr std::size_t kSegmentBytes = std::size_t{1} << 20;

    // Writes the segments to `out`, calling `segmentWritten` after each one
    // (where a run marks its output whole). `out` outlives the stream.
    RecordStream(std::ostream& out, std::function<void()> segmentWritten);
    ~RecordStream();
    RecordStream(const RecordStream&) = delete;
    RecordStream& operator=(const RecordStream&) = delete;

    // The segment ends after it if it is full.
    void add(RecordKind kind, std::string_view bytes);
    // The end of a frame's records: the segment ends if it is due.
    void endFrame();
    // Writes what is pending as a segment (nothing when nothing is).
    void endSegment();

    std::uint64_t segments() const { return written; }
    // The bytes of the records of `kind` added so far, before deflating,
    // their headers not counted.
    std::uint64_t recordBytes(RecordKind kind) const { return added[static_cast<std::size_t>(kind)]; }

private:
    void deflateInput(std::string_view bytes, int flush);

    struct Deflater;
    std::unique_ptr<Deflater> deflater;
    std::ostream& out;
    std::function<void()> segmentWritten;
    void writeBase64();

    std::string compressed;  // the segment so far; kept from segment to segment
    std::size_t framesInSegment = 0;
    std::size_t bytesInSegment = 0;
    std::uint64_t written = 0;
    std::array<std::uint64_t, 3> added{};
};

}  // namespace vh::fly
