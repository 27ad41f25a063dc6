// Flight physics over one frame: propellant, forces, motion.
//
// Every vessel without a parent is the root of an assembly: itself and every
// vessel riding on it, directly or not. An assembly moves as one rigid body
// with the masses, inertias, forces and torques of all its members, and its
// children ride along on their points: a child's point on its parent's point,
// its direction opposite, the rotation references aligned. Without a central
// body there is no gravity; with one, gravity acts on each assembly's centre
// of mass: an assembly under no thrust follows its Kepler orbit exactly, and
// one under thrust takes half the frame's thrust before and half after that
// orbit's drift (kick-drift-kick). There is no atmosphere. docs/physics.md
// gives the model and its numbers.
//
// A rider's body is worked out from its root's when something reads it
// (the host's body accessors ask the physics, its RiderPlacer): under gravity
// every assembly moves in every frame, and most frames nothing reads the
// riders. Placed, it is what a carry at the end of the integration would have
// written, bit for bit, since nothing but the next integration moves a root.
//
// The per-vessel scratch (delivered thrust, tank demands) is laid out afresh,
// one vessel after another in creation order, in a frame after vessels or
// definitions came or went: what a destroyed vessel had serves the vessels
// after it, and the arrays' capacity is that of the largest fleet so far. A
// frame allocates nothing once the fleet was as large before. Work per frame
// is linear in vessels plus thrusters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "host/core/host.h"
#include "host/sim/orbit.h"

namespace vh {

// A symmetric 3x3 matrix (an inertia tensor).
struct Sym3 {
    double xx = 0, yy = 0, zz = 0, xy = 0, xz = 0, yz = 0;
};
Vec3 operator*(const Sym3& m, const Vec3& v);
// Solves m x = b; the zero vector when m is singular.
Vec3 solve(const Sym3& m, const Vec3& b);
// The rotation by the rotation vector w (axis times angle in radians).
Mat3 rotationFromVector(const Vec3& w);
// The nearest orthonormal matrix by Gram-Schmidt on the columns.
Mat3 orthonormalized(const Mat3& r);

// The propellant a thruster at a level draws [kg/s]: level x maximum
// thrust / Isp; none without a tank or with an Isp of 0 or less.
double propellantFlow(const Thruster& thruster, double level);

class FlightPhysics final : private RiderPlacer {
public:
    explicit FlightPhysics(Host& host);
    // Places every rider it left unplaced, so that the host's bodies are
    // whole without it.
    ~FlightPhysics();
    FlightPhysics(const FlightPhysics&) = delete;
    FlightPhysics& operator=(const FlightPhysics&) = delete;

    // The body the world is around, or none for free space.
    void setCentralBody(const std::optional<CentralBody>& body) { central = body; }

    // A vessel that came down to the surface in the last integration and
    // rests there now, and its speed as it arrived [m/s].
    struct Landing {
        VesselId vessel;
        double speed = 0.0;
    };
    std::span<const Landing> landings() const { return landed; }

    // Stage "propellant": every firing thruster draws its propellant for the
    // frame from its tank; a tank that cannot feed every thruster on it
    // shares what it holds among them and ends empty. Records the thrust
    // each thruster delivers, and takes stock of the attachments.
    void burnPropellant(double dt);
    // Stage "forces": sums each assembly's force and torque from its members
    // and, of an assembly that moves, its mass, centre of mass and inertia.
    // One rule says what does not move (`staysPut`): in free space a body at
    // rest under no force or torque, under gravity only a body resting on
    // the surface under none. A vessel that nothing rides on is an assembly
    // of one, summed the same way where the integration reads it.
    void sumForces();
    // Stage "integration": advances each assembly by dt and carries its
    // children along: the spin by the implicit midpoint rule, gyroscopic term
    // included; the centre of mass in free space by semi-implicit Euler
    // (velocity first, then position), under gravity by kick-drift-kick
    // around its exact Kepler drift. A child is left unplaced (placed when
    // read) while its root is within the limits of the state lines with
    // room for its riders; else it is carried at once and looked at.
    void integrate(double dt);
    // The first vessel, in creation order, whose state the last integration
    // left such that a scenario could not hold it (not finite, or beyond the
    // limits of the state lines), or kNoVessel. The integration looks at each
    // body it changed as the body is final, and at every body after an
    // attach or detach.
    VesselId unsavable() const { return firstUnsavable; }

    // The thrust [N] a thruster delivered in the last propellant stage.
    double deliveredThrust(VesselId vessel, std::uint32_t thruster) const;

private:
    // What a member's last burn was, which is all that decides whether this
    // frame's burn may repeat it (`repeatLastBurn`, the one rule for skipping).
    enum class LastBurn : std::uint8_t {
        none,     // none since it was laid out: its thrust and mass are not known
        quiet,    // it delivered no thrust
        starved,  // it fired, and some tank could not feed it in full
        fed,      // it fired, and every tank fed it in full
    };
    static bool fires(LastBurn burn) { return burn == LastBurn::starved || burn == LastBurn::fed; }
    // A live vessel in this frame, in creation order. It holds what the
    // steady stages read of its slot, so that a steady frame reads no slot
    // but a firing child's place on its root: once a fleet outgrows the
    // cache, each slot read is one more miss a vessel a frame. With the
    // places and the surface state here, and the surface test's first look
    // at the largest size instead of the record, a released fleet in orbit
    // went from 14.6 to 11.7 misses a vessel a frame (frame_counts
    // orbit-released 10 5000 in callgrind's cache model).
    struct Member {
        VesselRecord* record = nullptr;
        std::uint32_t root = 0;  // index of its root in `members`
        std::uint32_t slot = 0;  // its slot in the host's table
        // Its slot's places in `delivered` and `demands`, copied as the
        // members are laid out.
        std::uint32_t thrusterOffset = 0;
        std::uint32_t tankOffset = 0;
        double mass = 0.0;       // after this frame's burn
        LastBurn last = LastBurn::none;
        bool alone = false;      // a root that nothing rides on: an assembly of one
        bool placed = false;     // a child carried onto its root since it was linked
        // A root that moved in this frame's integration: what its children
        // read, kept beside them rather than in the assembly's sums, which
        // lie a cache line apart each (BM_FleetFrame/5000).
        bool moved = false;
        // A root whose body is savable with room for its riders' arms
        // (`hasRoomForRiders`), which are then savable too and are left
        // unplaced; known for a root that moved or when every body is looked at.
        bool ridersInLimits = false;
        // Its link's surface state, copied as the members are laid out and
        // written to both when it changes: the link keeps it across layouts.
        bool surfaceKnown = false;
        bool grounded = false;
    };
    static_assert(sizeof(Member) <= 40, "a member fills no more than 40 bytes");
    // What one frame's stages go by: its length, and what changed since the
    // last frame. Made at the start of the propellant stage, passed down.
    struct Step {
        double dt = 0.0;
        bool sameLength = false;           // dt is the last frame's
        bool layoutAsBefore = false;       // the same vessels and definitions
        bool attachmentsAsBefore = false;  // no attach or detach
    };
    // A firing member's thrust and the thrust's torque about its origin,
    // summed over its thrusters in their order in its own frame: what they
    // add to an assembly that it is the first member of, its root. Apart from
    // the members, since most of them fire nothing.
    struct Thrust {
        Vec3 force{0, 0, 0};
        Vec3 torque{0, 0, 0};
    };
    // A vessel's place on its root, fixed while the attachments stay as they are.
    // What a frame that sums an assembly's masses reads comes first; the
    // rotation, read only for a child that fires and when the members are
    // laid out, last.
    struct Link {
        VesselId parent;                    // kNoVessel for a root
        VesselId root;                      // the assembly's root (itself for a root)
        bool linked = false;                // worked out for the vessel in its slot
        bool placed = false;                // carried onto its root since it was linked
        bool ridden = false;                // a root that some vessel rides on
        // Kept beside the member too, which is where a frame reads them.
        bool surfaceKnown = false;          // `grounded` was worked out for the vessel in its slot
        bool grounded = false;              // a root resting on the central body's surface
        Vec3 pos{0, 0, 0};                  // its origin in the root frame
        Sym3 unitInertia;                   // about the root's origin, per kg of the vessel
        // Read after an attach or detach only, for a child that fires, and when
        // the members are laid out (a child's place is copied beside its member).
        std::uint32_t childPoint = kNone;   // its point (index into its attachments)
        std::uint32_t parentPoint = kNone;  // the parent's point it rides on
        Mat3 rot;                           // vessel frame to root frame
    };
    // Whether an assembly moves in this frame: known once its forces are summed.
    enum class Motion : std::uint8_t { unknown, rests, moves };
    struct Assembly {
        double mass = 0.0;
        Vec3 massMoment{0, 0, 0};  // sum of member mass x position, root frame
        Vec3 force{0, 0, 0};       // root frame
        Vec3 torque{0, 0, 0};      // about the root's origin, root frame
        Sym3 inertia;              // about the root's origin, root frame
        std::uint32_t members = 0;
        Motion motion = Motion::unknown;
        // The farthest any rider's origin lies from the root's [m], from the
        // riders' places when the members are laid out.
        double reach = 0.0;
        // mass, massMoment and inertia are the sums of the members' masses
        // as they are: kept from frame to frame until a member's mass
        // changes or the members are laid out again.
        bool massesKnown = false;
        bool summingMasses = false;  // this frame's forces stage sums them afresh
    };
    // A steady frame reads a slot only for a child that fires; a frame that
    // sums an assembly's masses reads its members' places and inertias too.
    // What those read fills a slot's first two cache lines.
    struct alignas(64) Slot {
        std::uint64_t serial = UINT64_MAX;  // the vessel laid out in this slot
        std::uint32_t thrusterOffset = 0;  // its thrusters' place in `delivered`
        std::uint32_t thrusterCount = 0;
        std::uint32_t member = 0;      // index in `members` this frame
        std::uint32_t tankOffset = 0;  // its tanks' place in `demands`
        Link link;
    };
    static_assert(alignof(Slot) == 64 && offsetof(Slot, link) + offsetof(Link, childPoint) <= 128,
                  "what a frame reads of a slot fills its first two cache lines");

    // Sizes the scratch arrays to the host's vessels.
    void layout();
    // The per-member arrays, for as many vessels.
    void sizeScratch(std::size_t vessels);
    // Gives each live vessel its thrusters' and tanks' places, one after
    // another in creation order, from the start of `delivered` and `demands`.
    // Their values are the last burn's no more: every member burns afresh
    // in the frame that lays them out.
    void layOutScratch();
    // Puts a vessel's thrusters and tanks at these places; a vessel new in
    // its slot is linked anew.
    void fit(const VesselRecord& vessel, std::uint32_t thrusterOffset, std::uint32_t tankOffset);
    bool linkCurrent(const VesselRecord& vessel, const Link& link) const;
    void relink();
    std::uint32_t resolve(std::uint32_t member, std::uint32_t depth);
    // Asks the processor for what the burns of the members after the i-th read.
    void readBurnAhead(std::size_t i);
    // The frame's step, from the host's counts and what they were the last frame.
    Step beginStep(double dt);
    // One member's burn: its last one again where `repeatLastBurn` allows,
    // else afresh; then its mass.
    void burn(Member& member, Thrust& sum, const Step& step);
    // The one rule for skipping a burn: nothing lit after a burn that
    // delivered nothing, or the same levels over the same step after a burn
    // every tank fed, whose draw the tanks hold again (and then give).
    bool repeatLastBurn(const Member& member, const FrameMarks& marks, const Step& step);
    // Works out every lit thruster's draw and thrust, takes the draw from the
    // tanks and sums the thrust; what the burn was.
    LastBurn burnAfresh(const Member& member, Thrust& sum, FrameMarks& marks, double dt);
    // Takes the last burn's demand from each tank if every tank holds it:
    // then every thruster delivers what it delivered in the last burn.
    bool drawAsBefore(const Member& member);
    // The member's mass after its burn: weighed again only when the burn or
    // a writer changed a mass. The marks are the records' setters' to set;
    // the physics only clears what it has read.
    // A changed mass leaves its assembly's mass sums to be summed again.
    void weigh(Member& member, FrameMarks& marks, bool massChanged);
    // Counts a member in its assembly and adds its force and torque.
    void addThrust(Assembly& a, std::uint32_t member, const Thrust& sum) const;
    static void clearForces(Assembly& a);
    static void clearMasses(Assembly& a);
    // Whether an assembly moves in this frame, and whether its masses are
    // summed for it, once its forces are summed.
    void decideMotion(Assembly& a, std::uint32_t root);
    // Adds a member's mass and inertia to its assembly, from its place on its root.
    static void addMass(Assembly& a, double mass, const Vec3& pos, const Sym3& unitInertia);
    void markAlone();
    // Copies what the integration reads of a member's link beside the
    // member: a root's own inertia if it is alone, a child's place on its root.
    void keepForIntegration(std::uint32_t member);
    // Whether a root stays as it is under these sums: at rest under no force
    // or torque in free space; resting on the surface under none with a body.
    template <class Sums>
    bool staysPut(const Sums& sums, std::uint32_t root);
    bool grounded(std::uint32_t root);
    // Whether a root at this distance from the centre is down to the radius
    // plus its size.
    bool onSurface(const Member& root, double distance) const;
    // Keeps a root's surface state in its member and its link.
    void setGrounded(std::uint32_t root, bool grounded);
    // The surface rule, after a root moved: down to the radius plus its size,
    // it rests there.
    void settle(std::uint32_t root, Body& body);
    // What the integration's pass goes by, and the first member, in creation
    // order, that it found not savable.
    struct Pass {
        double dt = 0.0;
        double gm = 0.0;  // 0 in free space
        bool lookAtAll = false;
        std::uint32_t first = UINT32_MAX;
    };
    // Advances a root's assembly, or leaves it as it is.
    void moveRoot(std::uint32_t member, Pass& pass);
    // Carries a child along with its root, after the root has moved.
    void placeChild(std::uint32_t member, Pass& pass);
    static void advance(Body& body, const Assembly& assembly, double dt, double gm);
    // Whether every rider of a root with this reach is savable when the
    // root's body is: its position and velocity within their limits with
    // room for the arm, and its spin well inside the spin that needs a look.
    static bool hasRoomForRiders(const Body& root, double reach);
    // RiderPlacer: carries a rider left unplaced onto its root, from the
    // scratch of the last integration, which holds until the next layout.
    void place(std::uint32_t slot) override;
    void placeAll() override;

    Host& host;
    // What the last frame's step went by: the host's counts of attachment
    // changes and of vessels and definitions made, and its length.
    struct Seen {
        std::uint64_t attachments = UINT64_MAX;
        std::uint64_t layout = UINT64_MAX;
        double dt = 0.0;
    } seen;
    // The same count when the integration last looked at every body.
    std::uint64_t attachmentsLookedAt = UINT64_MAX;
    VesselId firstUnsavable = kNoVessel;
    std::optional<CentralBody> central;
    std::vector<Landing> landed;  // within the capacity of one per vessel
    std::vector<Slot> slots;
    std::vector<Member> members;
    std::vector<Thrust> thrusts;  // per member, written when it fires
    // An assembly of one is summed apart, in `lone`, from its own inertia
    // here: through `assemblies` as every other root, a fleet of released
    // domes takes some 12 % longer a frame (BM_ReleasedFleetFrame/5000).
    // Per member that is alone: the diagonal of its link's inertia per kg (its
    // principal moments; the rest of the link is 0), so that its sums need no
    // look at its slot.
    std::vector<Vec3> ownInertia;
    // Per member that is a child: its link's place on its root, which the
    // integration reads to carry it, one after another in creation order
    // (96 bytes a child, against the four cache lines of its slot; in orbit,
    // where every child is carried in every frame, BM_OrbitFleetFrame/5000).
    std::vector<AttachmentPose> places;
    // Some child comes before its root in creation order (it was made first):
    // the integration carries it after its pass over the members.
    bool childBeforeRoot = false;
    std::vector<std::uint8_t> resolved;  // per member while relinking
    std::vector<double> delivered;       // per thruster, at its vessel's offset
    std::vector<double> demands;  // per tank, at its vessel's offset: the last full burn's draw
    std::vector<double> tankDemand;
    std::vector<double> tankShare;
    std::vector<Assembly> assemblies;  // per member index of a root with riders
    Assembly lone;                     // the sums of a root alone, one after another
};

}  // namespace vh
