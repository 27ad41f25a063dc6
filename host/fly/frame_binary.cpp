/*
 * Turns one frame snapshot into a single binary message. The vessels' level and tank counts are
 * summed first, because those totals and the number of vessels fix where every section begins. The
 * output is then sized once, and the header, the per-vessel fields and the level and tank values
 * are copied to their computed offsets. Nothing is appended, so the writes do not depend on each
 * other's order, only on the buffer having its final size.
 */
#include "host/fly/frame_binary.h"

#include <bit>
#include <cassert>
#include <cstring>
#include <span>

namespace vh::fly {

namespace {

// The numbers are copied as the machine holds them, which is the layout's
// byte order only on a little-endian machine.
static_assert(std::endian::native == std::endian::little, "binary frames are little-endian");
// The section sizes below are spelled as plain 4, 8, 16 and 24 bytes per vessel, which holds only
// with these widths.
static_assert(sizeof(float) == 4 && sizeof(double) == 8);

// Rounds up to a multiple of 8: 12 becomes 19 and then 16, while 16 stays 16.
constexpr std::size_t aligned(std::size_t bytes) { return (bytes + 7) & ~std::size_t{7}; }

// Where each section begins, in the order the layout gives them.
struct Layout {
    std::size_t id, parent, attitudeMode, flags, pos, vel, rot, mainThrottle, levelCount, tankCount, levels, tanks;
    std::size_t size;

    // The header's 48 bytes are a multiple of 8, so rounding each section's end also aligns the
    // next one's start. With 3 vessels, id begins at 48 and ends at 60, so parent begins at 64. A
    // section without values takes no room and shares its offset with the next.
    Layout(std::size_t vessels, std::size_t levelTotal, std::size_t tankTotal) {
        std::size_t at = kFrameHeaderBytes;
        const auto section = [&](std::size_t bytes) {
            const std::size_t begins = at;
            at = aligned(at + bytes);
            return begins;
        };
        id = section(4 * vessels);
        parent = section(4 * vessels);
        attitudeMode = section(4 * vessels);
        flags = section(4 * vessels);
        pos = section(24 * vessels);
        vel = section(24 * vessels);
        rot = section(16 * vessels);
        mainThrottle = section(8 * vessels);
        levelCount = section(4 * vessels);
        tankCount = section(4 * vessels);
        levels = section(4 * levelTotal);
        tanks = section(4 * tankTotal);
        size = at;
    }
};

// Writes typed values at byte offsets of the message.
class Bytes {
public:
    explicit Bytes(std::vector<std::uint8_t>& out) : base(out.data()) {}
    template <class T>
    void put(std::size_t offset, std::size_t index, T value) {
        // The index counts elements of T, so T must have the width the section was sized for.
        std::memcpy(base + offset + index * sizeof(T), &value, sizeof(T));
    }

private:
    std::uint8_t* base;
};

// An id must stay below kNoVesselId, or it would read as no vessel.
std::uint32_t wireId(std::uint64_t id) {
    assert(id < kNoVesselId);
    return static_cast<std::uint32_t>(id);
}

void writeHeader(const FrameSnapshot& f, std::size_t levelTotal, std::size_t tankTotal, Bytes& out) {
    out.put<std::uint8_t>(0, 0, kFrameKind);
    out.put<std::uint8_t>(1, 0, static_cast<std::uint8_t>(kFrameFormat));
    // Byte 3 is left at zero, which puts the next field on a 4-byte boundary.
    out.put<std::uint8_t>(2, 0, f.paused ? 1 : 0);
    out.put<std::uint32_t>(4, 0, static_cast<std::uint32_t>(f.warp));
    out.put<double>(8, 0, f.t);
    out.put<double>(16, 0, f.rtf);
    out.put<std::uint64_t>(24, 0, f.frame);
    out.put<std::uint32_t>(32, 0, f.focus ? wireId(*f.focus) : kNoVesselId);
    out.put<std::uint32_t>(36, 0, static_cast<std::uint32_t>(f.vessels.size()));
    out.put<std::uint32_t>(40, 0, static_cast<std::uint32_t>(levelTotal));
    out.put<std::uint32_t>(44, 0, static_cast<std::uint32_t>(tankTotal));
}

void writeVessel(const VesselSnapshot& v, std::size_t i, const Layout& at, Bytes& out) {
    out.put<std::uint32_t>(at.id, i, wireId(v.id));
    out.put<std::uint32_t>(at.parent, i, v.hasParent ? wireId(v.parent) : kNoVesselId);
    out.put<std::int32_t>(at.attitudeMode, i, v.attitudeMode);
    out.put<std::uint32_t>(at.flags, i, v.hasParent ? kFrameAttached : 0u);
    // Components are interleaved per vessel: the y of vessel 2 is element 3 * 2 + 1 = 7, 56 bytes
    // into the section.
    for (std::size_t k = 0; k < 3; ++k) out.put<double>(at.pos, 3 * i + k, v.pos[k]);
    for (std::size_t k = 0; k < 3; ++k) out.put<double>(at.vel, 3 * i + k, v.vel[k]);
    for (std::size_t k = 0; k < 4; ++k) out.put<float>(at.rot, 4 * i + k, static_cast<float>(v.rot[k]));
    out.put<double>(at.mainThrottle, i, v.mainThrottle);
    // The first indices are not sent; a reader finds a vessel's values by adding up the counts of
    // the vessels before it.
    out.put<std::uint32_t>(at.levelCount, i, v.levelCount);
    out.put<std::uint32_t>(at.tankCount, i, v.tankCount);
}

// Each vessel's values, one after another in vessel order, from `first`.
void writeNarrowed(std::span<const double> values, std::size_t first, std::size_t offset, Bytes& out) {
    for (std::size_t k = 0; k < values.size(); ++k) out.put<float>(offset, first + k, static_cast<float>(values[k]));
}

}  // namespace

void writeFrameBinary(const FrameSnapshot& f, std::vector<std::uint8_t>& out) {
    std::size_t levelTotal = 0, tankTotal = 0;
    for (const VesselSnapshot& v : f.vessels) levelTotal += v.levelCount, tankTotal += v.tankCount;
    const Layout at(f.vessels.size(), levelTotal, tankTotal);
    // Emptied, then zeroed to its size: the padding between sections is 0.
    out.clear();
    out.resize(at.size);
    // Keeps a raw pointer into the vector, so it comes after the resize, and the vector must not
    // grow while it is in use.
    Bytes bytes(out);
    writeHeader(f, levelTotal, tankTotal, bytes);
    // Running positions in the packed output, separate from firstLevel and firstTank in the
    // snapshot. Level counts of 2, 0 and 3 start at 0, 2 and 2.
    std::size_t level = 0, tank = 0;
    for (std::size_t i = 0; i < f.vessels.size(); ++i) {
        const VesselSnapshot& v = f.vessels[i];
        writeVessel(v, i, at, bytes);
        writeNarrowed({f.levels.data() + v.firstLevel, v.levelCount}, level, at.levels, bytes);
        writeNarrowed({f.tanks.data() + v.firstTank, v.tankCount}, tank, at.tanks, bytes);
        level += v.levelCount;
        tank += v.tankCount;
    }
}

}  // namespace vh::fly
