// Binary frames read as a client of the host would read them: with a reader
// of its own, written from the layout docs/fly.md gives ("Binary frames"),
// and held against the host's state itself, not against the snapshot.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "host/alloc/alloc_counter.h"
#include "host/fly/frame_binary.h"
#include "host/fly/messages.h"
#include "host/sim/flight_controls.h"
#include "tests/sim_support.h"

namespace {

// --- A reader from the documented layout -------------------------------------

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

struct ReadVessel {
    std::uint32_t id = 0;
    // Empty when the message holds kNone, so a serial of 0 stays distinct from having no parent.
    std::optional<std::uint32_t> parent;
    std::int32_t attitudeMode = 0;
    std::uint32_t flags = 0;
    double pos[3]{}, vel[3]{};
    // Scalar part first, then the x, y and z of the vector part.
    float rot[4]{};
    double mainThrottle = 0;
    // These vary in length from vessel to vessel; readFrame cuts them out of sections shared by
    // the whole fleet.
    std::vector<float> levels, tanks;
};

struct ReadFrame {
    int kind = 0, version = 0;
    bool paused = false;
    std::uint32_t warp = 0;
    double t = 0, rtf = 0;
    std::uint64_t frame = 0;
    std::optional<std::uint32_t> focus;
    std::vector<ReadVessel> vessels;
};

// Little-endian numbers at byte offsets, read a byte at a time.
class LittleEndian {
public:
    // Keeps a view and not a copy, so the message must outlive the reader. Offsets are not checked
    // against its size.
    explicit LittleEndian(std::span<const std::uint8_t> message) : bytes(message) {}
    // Starts at the highest byte and shifts down to the lowest, so the bytes 34 12 give 0x1234.
    // The result depends neither on the machine's byte order nor on alignment. A size above 8
    // would push the high bytes out of the value.
    std::uint64_t unsignedAt(std::size_t offset, int size) const {
        std::uint64_t value = 0;
        for (int k = size - 1; k >= 0; --k) value = value << 8 | bytes[offset + static_cast<std::size_t>(k)];
        return value;
    }
    std::uint8_t u8(std::size_t offset) const { return bytes[offset]; }
    std::uint32_t u32(std::size_t offset) const { return static_cast<std::uint32_t>(unsignedAt(offset, 4)); }
    std::int32_t i32(std::size_t offset) const { return static_cast<std::int32_t>(u32(offset)); }
    std::uint64_t u64(std::size_t offset) const { return unsignedAt(offset, 8); }
    // The bit pattern is reinterpreted, not converted, so infinities and NaN arrive as they were
    // sent.
    float f32(std::size_t offset) const { return std::bit_cast<float>(u32(offset)); }
    double f64(std::size_t offset) const { return std::bit_cast<double>(u64(offset)); }

private:
    std::span<const std::uint8_t> bytes;
};

// 28 becomes 32, while 0 and 32 stay as they are.
std::size_t roundedTo8(std::size_t bytes) { return (bytes + 7) / 8 * 8; }

// The twelve sections' offsets, each where the previous ends, rounded up to 8.
struct Sections {
    std::size_t id, parent, mode, flags, pos, vel, rot, throttle, levelCount, tankCount, levels, tanks, end;
};
// Takes the vessel count n and the fleet's totals of levels l and tanks k. With n = 7, id starts
// at 48 and ends at 76, so parent starts at 80, mode at 112, flags at 144 and pos at 176. An empty
// section takes no room, so it shares its offset with the next one.
Sections sectionsOf(std::size_t n, std::size_t l, std::size_t k) {
    Sections s{};
    // The fixed header fills the first 48 bytes; its last field is the tank total at byte 44.
    std::size_t at = 48;
    std::size_t* fields[] = {&s.id, &s.parent, &s.mode, &s.flags, &s.pos, &s.vel, &s.rot,
                             &s.throttle, &s.levelCount, &s.tankCount, &s.levels, &s.tanks};
    // Runs parallel to fields, so both lists must keep the same order. Positions and velocities
    // are three 8-byte numbers per vessel and rotations four 4-byte ones; the last two sizes
    // follow the totals, not the vessel count.
    const std::size_t sizes[] = {4 * n, 4 * n, 4 * n, 4 * n, 24 * n, 24 * n, 16 * n, 8 * n, 4 * n, 4 * n, 4 * l, 4 * k};
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        *fields[i] = at;
        at = roundedTo8(at + sizes[i]);
    }
    // The last section is rounded up too, so trailing padding belongs to the message.
    s.end = at;
    return s;
}

// Reads the header first, because its three counts are what place the sections. Each quantity lies
// in its own section across the fleet, so a vessel is put together by indexing every section with
// the same i.
ReadFrame readFrame(std::span<const std::uint8_t> message) {
    const LittleEndian in(message);
    ReadFrame f;
    f.kind = in.u8(0), f.version = in.u8(1), f.paused = in.u8(2) == 1;
    f.warp = in.u32(4), f.t = in.f64(8), f.rtf = in.f64(16), f.frame = in.u64(24);
    if (in.u32(32) != kNone) f.focus = in.u32(32);
    const std::size_t n = in.u32(36), l = in.u32(40), k = in.u32(44);
    const Sections s = sectionsOf(n, l, k);
    EXPECT_EQ(message.size(), s.end) << "the message ends where its last section ends";
    // These run on across vessels and are not reset: with level counts 2 and 3, the first vessel
    // takes entries 0 and 1 and the second takes 2 to 4.
    std::size_t level = 0, tank = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ReadVessel& v = f.vessels.emplace_back();
        v.id = in.u32(s.id + 4 * i);
        if (in.u32(s.parent + 4 * i) != kNone) v.parent = in.u32(s.parent + 4 * i);
        v.attitudeMode = in.i32(s.mode + 4 * i);
        v.flags = in.u32(s.flags + 4 * i);
        for (std::size_t c = 0; c < 3; ++c) v.pos[c] = in.f64(s.pos + 8 * (3 * i + c));
        for (std::size_t c = 0; c < 3; ++c) v.vel[c] = in.f64(s.vel + 8 * (3 * i + c));
        for (std::size_t c = 0; c < 4; ++c) v.rot[c] = in.f32(s.rot + 4 * (4 * i + c));
        v.mainThrottle = in.f64(s.throttle + 8 * i);
        for (std::uint32_t c = in.u32(s.levelCount + 4 * i); c > 0; --c) v.levels.push_back(in.f32(s.levels + 4 * level++));
        for (std::uint32_t c = in.u32(s.tankCount + 4 * i); c > 0; --c) v.tanks.push_back(in.f32(s.tanks + 4 * tank++));
    }
    // The per-vessel counts must add up to the totals in the header, or the sections would have
    // been placed for another number of entries.
    EXPECT_EQ(level, l);
    EXPECT_EQ(tank, k);
    return f;
}

// --- The host's state, as the frame should give it ---------------------------

std::optional<std::uint32_t> parentId(const vh::Host& host, const vh::VesselRecord& r) {
    // The lookup gives null for a vessel without a parent, which becomes an empty optional just as
    // kNone does in the reader. The frame names a parent by its serial, not by the host's own
    // vessel id.
    const vh::VesselRecord* parent = host.find(r.parent());
    if (parent == nullptr) return std::nullopt;
    return static_cast<std::uint32_t>(parent->serial);
}

// Same value, NaN for NaN.
template <class T>
bool same(T read, T held) { return std::isnan(held) ? std::isnan(read) : read == held; }

// Eight-byte fields must match exactly, while levels and tank masses are compared after narrowing
// the host's doubles to float, as the message carries them. The ASSERTs leave just this function,
// so the caller goes on to the next vessel.
void expectVesselAsTheHostHoldsIt(const vh::Host& host, const vh::VesselRecord& r, const ReadVessel& v) {
    EXPECT_EQ(v.id, r.serial);
    EXPECT_EQ(v.parent, parentId(host, r));
    EXPECT_EQ(v.flags, v.parent ? 1u : 0u);
    EXPECT_EQ(v.attitudeMode, r.attitudeMode);
    const double pos[3] = {r.body().pos.x, r.body().pos.y, r.body().pos.z};
    const double vel[3] = {r.body().vel.x, r.body().vel.y, r.body().vel.z};
    for (int c = 0; c < 3; ++c) EXPECT_TRUE(same(v.pos[c], pos[c])) << r.name << " pos " << c;
    for (int c = 0; c < 3; ++c) EXPECT_TRUE(same(v.vel[c], vel[c])) << r.name << " vel " << c;
    // The quaternion turns a vector as the vessel's rotation does, to float precision.
    using namespace vh;  // the vector operators
    // Comparing what the rotation does avoids fixing a sign, since q and -q turn a vector alike.
    // The probe has three different nonzero components, so a swapped or negated axis shows.
    const Vec3 u{v.rot[1], v.rot[2], v.rot[3]}, probe{0.3, -1.2, 2.0};
    const Vec3 twice = 2.0 * cross(u, probe);
    // This is v + w t + u x t with t = 2 u x v, which holds for a unit quaternion. For a quarter
    // turn about z, w and u.z are 0.7071, and (1, 0, 0) gives t = (0, 1.4142, 0), then (1, 0, 0) +
    // (0, 1, 0) + (-1, 0, 0) = (0, 1, 0).
    const Vec3 turned = probe + static_cast<double>(v.rot[0]) * twice + cross(u, twice);
    const Vec3 expected = r.body().rot * probe;
    EXPECT_NEAR(turned.x, expected.x, 1e-5) << r.name;
    EXPECT_NEAR(turned.y, expected.y, 1e-5) << r.name;
    EXPECT_NEAR(turned.z, expected.z, 1e-5) << r.name;
    EXPECT_EQ(v.mainThrottle, groupLevel(r, THGROUP_MAIN));
    ASSERT_EQ(v.levels.size(), r.levels.size());
    for (std::size_t i = 0; i < r.levels.size(); ++i) EXPECT_TRUE(same(v.levels[i], static_cast<float>(r.levels[i])));
    ASSERT_EQ(v.tanks.size(), r.tanks.size());
    for (std::size_t i = 0; i < r.tanks.size(); ++i) EXPECT_TRUE(same(v.tanks[i], static_cast<float>(r.tanks[i].mass)));
}

// Gives each carrier six domes, so fleet(5, 2) has 35 vessels. The carriers stand 2000 apart along
// x. With d % 3 each of the three dome classes appears twice per carrier, and the keys for the
// first released domes all come at 0.1.
std::string fleet(int carriers, int released) {
    std::string ships, events;
    for (int c = 0; c < carriers; ++c) {
        const std::string name = "C" + std::to_string(c);
        ships += name + ":Tamsorel\n  POS " + std::to_string(2000 * c) + " 0 0\nEND\n";
        for (int d = 0; d < 6; ++d)
            ships += name + "D" + std::to_string(d) + ":TSDome" + std::to_string(1 + d % 3) + "\n  ATTACHED 0:" +
                     std::to_string(d) + "," + name + "\nEND\n";
        for (int d = 0; d < released; ++d) events += "0.1 KEY " + name + " " + std::to_string(d + 1) + "\n";
    }
    return st::scenarioText(ships, events);
}

struct FrameCase {
    const char* name;
    std::string scenario;
    int frames;  // run before the frame is taken
};

// Makes a failing case show up by name instead of as a dump of its bytes.
void PrintTo(const FrameCase& c, std::ostream* out) { *out << c.name; }

class FlyFrameBinary : public testing::TestWithParam<FrameCase> {};

// The header values are set before takeFrame and expected back afterwards, so takeFrame must leave
// them alone and fill in the vessels.
TEST_P(FlyFrameBinary, ReadFromTheDocumentedLayoutGivesTheHostsState) {
    st::World world = st::loadWorld(GetParam().scenario);
    for (int i = 0; i < GetParam().frames; ++i) world.sim->step();
    const vh::Host& host = *world.host;
    vh::fly::FrameSnapshot snapshot;
    snapshot.t = world.sim->time();
    snapshot.frame = world.sim->frames();
    snapshot.warp = 1000;
    snapshot.paused = true;
    snapshot.rtf = 987.25;
    // An empty fleet has no last vessel to take, so NoVessel also covers a frame without a focus.
    snapshot.focus = host.vessels().empty() ? std::nullopt : std::optional(host.find(host.vessels().back())->serial);
    vh::fly::takeFrame(host, snapshot);
    std::vector<std::uint8_t> message;
    vh::fly::writeFrameBinary(snapshot, message);

    const ReadFrame f = readFrame(message);
    EXPECT_EQ(f.kind, 'F');
    EXPECT_EQ(f.version, vh::fly::kFrameFormat);
    EXPECT_TRUE(f.paused);
    EXPECT_EQ(f.warp, 1000u);
    EXPECT_EQ(f.t, world.sim->time());
    EXPECT_EQ(f.rtf, 987.25);
    EXPECT_EQ(f.frame, world.sim->frames());
    EXPECT_EQ(f.focus, snapshot.focus ? std::optional(static_cast<std::uint32_t>(*snapshot.focus)) : std::nullopt);
    // Stops here on a mismatch, because the loop below indexes both lists together. It also relies
    // on the frame keeping the host's vessel order.
    ASSERT_EQ(f.vessels.size(), host.vessels().size());
    for (std::size_t i = 0; i < f.vessels.size(); ++i)
        expectVesselAsTheHostHoldsIt(host, *host.find(host.vessels()[i]), f.vessels[i]);
}

INSTANTIATE_TEST_SUITE_P(Fleets, FlyFrameBinary,
                         testing::Values(FrameCase{"NoVessel", st::scenarioText(""), 0},
                                         FrameCase{"OneCarrier", st::scenarioText("C:Tamsorel\nEND\n"), 3},
                                         FrameCase{"DomesOnTheirMounts", fleet(3, 0), 2},
                                         FrameCase{"DomesReleased", fleet(5, 2), 40}),
                         [](const testing::TestParamInfo<FrameCase>& c) { return std::string(c.param.name); });

// Values the host holds that are not finite, or are extreme, go out as they
// are: the reader decides what to show.
TEST(FlyFrameBinaryValues, GoOutAsTheHostHoldsThem) {
    st::World world = st::loadWorld(fleet(1, 0));
    vh::Host& host = *world.host;
    // The last value needs all of a double: floats near 6.77 million are 0.5 apart, so a position
    // sent as float would lose the fraction.
    const double odd[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(), -0.0, 1e300, 5e-324, 6.771e6 + 0.000123};
    std::size_t k = 0;
    for (const vh::VesselId id : host.vessels()) {
        vh::VesselRecord& r = host.record(id);
        r.body().pos = {odd[k % std::size(odd)], odd[(k + 1) % std::size(odd)], odd[(k + 2) % std::size(odd)]};
        r.body().vel = {odd[(k + 3) % std::size(odd)], 0, odd[(k + 4) % std::size(odd)]};
        // k moves on once per tank, so the next vessel starts further along the list and gets
        // another mix. The first one has NaN, infinity and minus infinity as its position.
        for (vh::Tank& t : r.tanks) t.mass = odd[k++ % std::size(odd)];
    }
    vh::fly::FrameSnapshot snapshot;
    snapshot.t = std::numeric_limits<double>::quiet_NaN();
    // No step is run after the values are planted, so the host still holds them when the frame is
    // compared.
    vh::fly::takeFrame(host, snapshot);
    std::vector<std::uint8_t> message;
    vh::fly::writeFrameBinary(snapshot, message);
    const ReadFrame f = readFrame(message);
    EXPECT_TRUE(std::isnan(f.t));
    EXPECT_FALSE(f.focus);
    ASSERT_EQ(f.vessels.size(), host.vessels().size());
    for (std::size_t i = 0; i < f.vessels.size(); ++i)
        expectVesselAsTheHostHoldsIt(host, *host.find(host.vessels()[i]), f.vessels[i]);
}

TEST(FlyFrameBinaryLayout, PutsEverySectionOnAMultipleOf8WithZerosBetween) {
    st::World world = st::loadWorld(fleet(1, 0));  // 7 vessels: every u32 section ends half-way into 8 bytes
    vh::fly::FrameSnapshot snapshot;
    vh::fly::takeFrame(*world.host, snapshot);
    // The buffer starts at a size of its own, so the writer has to set the length as well as clear
    // the gaps.
    std::vector<std::uint8_t> message(5000, 0xAB);  // what was there before is not left in the padding
    vh::fly::writeFrameBinary(snapshot, message);
    const std::size_t n = 7;
    std::size_t l = 0, k = 0;
    for (const vh::VesselId id : world.host->vessels()) l += world.host->find(id)->levels.size(), k += world.host->find(id)->tanks.size();
    const Sections s = sectionsOf(n, l, k);
    ASSERT_EQ(message.size(), s.end);
    // Pos, vel and rot are not listed because their sizes are multiples of 8 for any n, which
    // leaves no gap after them. With 7 vessels a 4-byte section is 28 bytes long and leaves 4 to
    // check.
    const std::size_t ends[][2] = {{s.id + 4 * n, s.parent}, {s.parent + 4 * n, s.mode}, {s.mode + 4 * n, s.flags},
                                   {s.flags + 4 * n, s.pos}, {s.throttle + 8 * n, s.levelCount},
                                   {s.levelCount + 4 * n, s.tankCount}, {s.tankCount + 4 * n, s.levels},
                                   {s.levels + 4 * l, s.tanks}, {s.tanks + 4 * k, s.end}};
    for (const auto& [end, next] : ends)
        for (std::size_t b = end; b < next; ++b) EXPECT_EQ(message[b], 0) << "padding at byte " << b;
    // The header's own spare byte, between the paused flag and the warp.
    EXPECT_EQ(message[3], 0);
}

TEST(FlyFrameBinaryLayout, AFrameWrittenIntoAKeptBufferAllocatesNothingOnceItHasGrown) {
    if (!vh::alloc::counting()) GTEST_SKIP() << "this build does not count allocations";
    st::World world = st::loadWorld(fleet(2, 1));
    vh::fly::FrameSnapshot snapshot;
    std::vector<std::uint8_t> kept;
    vh::fly::takeFrame(*world.host, snapshot);
    // This first write grows the buffer, and its allocations are not counted.
    vh::fly::writeFrameBinary(snapshot, kept);
    for (int i = 0; i < 10; ++i) world.sim->step();
    // Taken before the counter is read, so whatever the snapshot allocates is not charged to the
    // writer.
    vh::fly::takeFrame(*world.host, snapshot);
    const std::uint64_t before = vh::alloc::allocations();
    vh::fly::writeFrameBinary(snapshot, kept);
    EXPECT_EQ(vh::alloc::allocations() - before, 0u);
}

}  // namespace
