// The host's records of a vessel: everything a module declares, and the
// vessel's state in flight. Records live in flat arrays; each sub-object is
// addressed by its index in creation order, which is also what its handle
// carries.
#pragma once

#include <bit>
#include <cstdint>
#include <memory_resource>
#include <string>
#include <type_traits>
#include <vector>

#include "frame/host/types.h"
#include "host/core/dense.h"
#include "host/core/math.h"

class VESSEL;

namespace vh {

class LoadedModule;

// A vessel's stable id: its slot in the host's table and the slot's generation.
struct VesselId {
    std::uint32_t slot = UINT32_MAX;
    std::uint32_t generation = 0;
    constexpr bool valid() const { return slot != UINT32_MAX; }
    friend constexpr bool operator==(VesselId, VesselId) = default;
};
inline constexpr VesselId kNoVessel{};

inline constexpr std::uint32_t kNone = UINT32_MAX;

// The hull's parameters but its empty mass, which a vessel's record keeps
// among what a frame reads.
struct Hull {
    double size = 0.0;
    double cwZPos = 0.0, cwZNeg = 0.0, cwX = 0.0, cwY = 0.0;
    double wingAspect = 0.0;
    double wingEffectiveness = 0.0;
    Vec3 crossSections{0, 0, 0};
    double frictionLongitudinal = 0.0, frictionLateral = 0.0;
    Vec3 rotDrag{0, 0, 0};
    Vec3 pmi{0, 0, 0};  // principal moments of inertia per unit mass [m^2]
    double trimScale = 0.0;
    Vec3 cameraOffset{0, 0, 0};
    bool transponder = false;
    DWORD navRadios = 0;
};

struct DockPort {
    Vec3 pos, dir, rot;
};

// What a frame reads of a tank; its efficiency lies apart.
struct Tank {
    double capacity = 0.0;
    double mass = 0.0;
};

struct TankEfficiency {
    double value = 1.0;
};

// What a frame reads of a thruster; its reference values lie apart.
struct Thruster {
    Vec3 pos, dir;
    double maxThrust = 0.0;
    std::uint32_t tank = kNone;  // index into the vessel's tanks, or kNone
    double isp = 0.0;
};

// The specific impulse at a reference pressure, and that pressure.
struct ThrusterReference {
    double ispRef = 0.0;
    double pRef = 0.0;
};

struct ThrusterGroup {
    THGROUP_TYPE type = THGROUP_MAIN;
    // Copied out of the caller's array, into the host's small blocks
    // (VesselPools::smallBlocks) where the host makes the group.
    std::pmr::vector<std::uint32_t> thrusters;
};

struct Exhaust {
    std::uint32_t thruster = kNone;
    double length = 0.0, width = 0.0;
    Vec3 pos, dir;
    std::uint32_t texture = kNone;  // index into the host's texture registry, or kNone (default)
};

// What an attachment point holds: kept apart from the point's definition,
// in an array of their own, since every frame reads them.
struct AttachmentLink {
    VesselId attached = kNoVessel;       // the vessel on the other end, if any
    std::uint32_t attachedPoint = kNone; // the other vessel's point (index into its attachments)
};

struct AttachmentPoint {
    std::uint32_t sideIndex = 0;         // number among the points of its side
    bool toParent = false;
    bool loose = false;
    Vec3 pos, dir, rot;
    std::string id;
};

struct MeshSlot {
    std::uint32_t mesh = kNone;  // index into the host's mesh registry, or kNone
    bool hasOffset = false;
    Vec3 offset{0, 0, 0};
    WORD visibility = MESHVIS_EXTERNAL;
};

// Motion state in the global frame; a child rides with its parent.
struct Body {
    Vec3 pos{0, 0, 0};
    Vec3 vel{0, 0, 0};
    Mat3 rot;                 // vessel frame to global frame
    Vec3 angVel{0, 0, 0};     // rad/s, in the vessel frame
};

// Where a child rides in its parent's frame: its attitude and its origin.
// The child's point lies on the parent's, its direction opposite, its
// rotation reference aligned.
struct AttachmentPose {
    Mat3 rot;  // child frame to parent frame
    Vec3 pos;  // the child's origin, parent frame
};
inline AttachmentPose attachmentPose(const AttachmentPoint& parentPoint, const AttachmentPoint& childPoint) {
    const Mat3 rot =
        attachmentFrame(parentPoint.dir, parentPoint.rot) * transpose(attachmentFrame(-childPoint.dir, childPoint.rot));
    return {rot, parentPoint.pos - rot * childPoint.pos};
}
// Moves a body riding at `pose` in the frame of `base` with it: the arm from
// the base's origin taken from the pose, not from the two positions, whose
// difference loses its digits far from the origin.
inline void carryBody(const Body& base, const AttachmentPose& pose, Body& child) {
    const Vec3 arm = base.rot * pose.pos;
    const Vec3 omega = base.rot * base.angVel;
    child.rot = base.rot * pose.rot;
    child.pos = base.pos + arm;
    child.vel = base.vel + cross(omega, arm);
    child.angVel = transpose(child.rot) * omega;
}

// What the propellant stage needs to know of a vessel before it reads the
// vessel's record: how many thrusters are lit, whether a tank's mass or the
// empty mass was written since the stage last weighed the vessel, and whether
// a level changed since it last worked out the thrusters' draw. Kept at
// the vessel's slot, dense over the fleet, by every writer of a level, a
// tank's mass or the empty mass (the record's setters below).
struct FrameMarks {
    std::uint32_t lit = 0;  // thrusters at a level above 0
    bool reweigh = true;    // a mass was written since the last weighing
    bool relevel = true;    // a level changed since the last full burn
};

// The child-side point a vessel rides on and the parent's point it hangs
// on, each an index into its vessel's attachments.
struct Mount {
    VesselId parent = kNoVessel;
    std::uint32_t childPoint = kNone;
    std::uint32_t parentPoint = kNone;
};

// A scenario's ATTACHED line, resolved once every vessel exists.
struct PendingAttachment {
    std::uint32_t childPoint = 0;
    std::uint32_t parentPoint = 0;
    std::string parentName;
    int line = 0;  // line number in the scenario file, 0 if unknown
};

// Works out a rider's body from its root's when the body is read. The
// physics moves the root of each assembly in a frame and leaves its riders'
// bodies unplaced until something reads them: most frames nothing does.
class RiderPlacer {
public:
    // Places the unplaced body at a slot, as the last integration would have.
    virtual void place(std::uint32_t slot) = 0;
    // Places every unplaced body: before the placer goes or another takes over.
    virtual void placeAll() = 0;

protected:
    ~RiderPlacer() = default;
};

// Where the host keeps what its vessels' frames read: each kind in a pool of
// its own, dense over the fleet, and each vessel's body at its slot.
struct VesselPools {
    // The host's own small heap blocks: what a record keeps in a container
    // of its own (a group's thrusters) and the nodes of the host's index of
    // names. Made between two vessels' ovcInit calls, on the general heap
    // they would lie between the modules' objects, which the modules make
    // one after another on that heap; here the objects of a fleet made in
    // one go lie side by side. First, so that it outlives the runs.
    std::pmr::unsynchronized_pool_resource smallBlocks;
    // The blocks of the runs, the bodies, the marks and the host's records;
    // before the pools, so that it outlives them.
    BlockSource blockSource;
    RunPool<Tank> tanks{blockSource};
    RunPool<double> levels{blockSource};
    RunPool<Thruster> thrusters{blockSource};
    RunPool<AttachmentPoint> attachments{blockSource};
    RunPool<AttachmentLink> links{blockSource};
    RunPool<std::uint32_t> sidePoints{blockSource};
    SlotArray<Body> bodies{blockSource};
    SlotArray<FrameMarks> marks{blockSource};
    // Per slot, 1 while the body there waits for the placer: a rider whose
    // root moved since the body was last placed. Read through `body`.
    std::vector<std::uint8_t> unplaced;
    RiderPlacer* placer = nullptr;
    // The definitions a frame does not read, off the heap that the modules'
    // own objects come from, so that those lie close together too.
    RunPool<TankEfficiency> tankEfficiencies{blockSource};
    RunPool<ThrusterReference> thrusterReferences{blockSource};
    RunPool<DockPort> docks{blockSource};
    RunPool<ThrusterGroup> groups{blockSource};
    RunPool<Exhaust> exhausts{blockSource};
    RunPool<MeshSlot> meshes{blockSource};
    RunPool<PendingAttachment> pendingAttachments{blockSource};
    // Counts every item added to a run and every record made or freed: while
    // it stands still, every vessel has the items it had.
    std::uint64_t changes = 0;

    // The body at a slot, placed first if it waits for the placer.
    Body& body(std::uint32_t slot) {
        if (unplaced[slot] != 0) placer->place(slot);
        return bodies[slot];
    }

    // The pool of runs of T.
    template <class T>
    RunPool<T>& of() {
        if constexpr (std::is_same_v<T, Tank>) return tanks;
        else if constexpr (std::is_same_v<T, double>) return levels;
        else if constexpr (std::is_same_v<T, Thruster>) return thrusters;
        else if constexpr (std::is_same_v<T, AttachmentPoint>) return attachments;
        else if constexpr (std::is_same_v<T, AttachmentLink>) return links;
        else if constexpr (std::is_same_v<T, std::uint32_t>) return sidePoints;
        else if constexpr (std::is_same_v<T, TankEfficiency>) return tankEfficiencies;
        else if constexpr (std::is_same_v<T, ThrusterReference>) return thrusterReferences;
        else if constexpr (std::is_same_v<T, DockPort>) return docks;
        else if constexpr (std::is_same_v<T, ThrusterGroup>) return groups;
        else if constexpr (std::is_same_v<T, Exhaust>) return exhausts;
        else if constexpr (std::is_same_v<T, MeshSlot>) return meshes;
        else return pendingAttachments;
    }
};

// What a frame touches of a record fills its first two cache lines; the
// items of its runs lie in the host's pools.
struct alignas(64) VesselRecord {
    VesselRecord(VesselPools& vesselPools, VesselId slotId) : id(slotId), pools(vesselPools) {}
    VesselRecord(const VesselRecord&) = delete;
    VesselRecord& operator=(const VesselRecord&) = delete;
    ~VesselRecord();  // releases every run to its pool

    // --- read or written every frame. The first line holds what a vessel's
    // timestep, its calls on its tanks and on the point it rides on, and
    // the weighing read: an attached dome's whole frame, and a released
    // one's weighing (the count of a kind bounds its handles, and the links
    // count the points). The second holds what its calls on its thrusters
    // read. The timesteps find the module at the host's slot.
    VESSEL* object = nullptr;
    // The tanks' masses, the empty mass and the levels are written through
    // setTankMass, setEmptyMass and setLevel below, which keep the marks.
    DenseRun<Tank> tanks;
    DenseRun<std::uint32_t> childSidePoints;    // indices into attachments
    DenseRun<AttachmentLink> links;             // each point's, at the point's index
    double emptyMass = 0.0;
    LoadedModule* module = nullptr;
    VesselId id;
    // Each thruster's level, always within 0 to 1. Kept apart from the
    // thrusters so that a frame's look at the levels reads a few cache lines.
    DenseRun<double> levels;
    DenseRun<Thruster> thrusters;
    DenseRun<AttachmentPoint> attachments;      // all points, in creation order

    // --- the rest of the definition
    std::uint64_t serial = 0;  // creation order within the host
    DenseRun<std::uint32_t> parentSidePoints;   // indices into attachments
    int attitudeMode = 0;
    bool deletionRequested = false;
    Hull hull;
    DenseRun<TankEfficiency> tankEfficiencies;  // each tank's, at the tank's index
    DenseRun<ThrusterReference> thrusterReferences;  // each thruster's, at its index
    std::string name;
    std::string className;
    DenseRun<DockPort> docks;
    DenseRun<ThrusterGroup> groups;
    DenseRun<Exhaust> exhausts;
    DenseRun<MeshSlot> meshes;
    std::vector<std::string> extraStateLines;  // scenario lines the parser did not know
    DenseRun<PendingAttachment> pendingAttachments;
    VesselPools& pools;

    // Adds an item to one of the record's runs, in the run's pool.
    template <class T, class... Args>
    T& add(DenseRun<T>& run, Args&&... args) {
        ++pools.changes;
        return run.emplace_back(pools.of<T>(), std::forward<Args>(args)...);
    }
    // Releases a run to its pool.
    template <class T>
    void release(DenseRun<T>& run) {
        run.release(pools.of<T>());
    }

    // The writers of a level, a tank's mass and the empty mass, which keep
    // the vessel's marks. `vesselMarks` is the vessel's, where the caller
    // has it at hand; `marks()` finds it.
    FrameMarks& marks() { return pools.marks[id.slot]; }
    // Returns the level the thruster had.
    double setLevel(FrameMarks& vesselMarks, std::uint32_t thruster, double level) {
        const double previous = levels[thruster];
        if (previous != level) {
            vesselMarks.relevel = true;
            if ((previous > 0.0) != (level > 0.0)) level > 0.0 ? ++vesselMarks.lit : --vesselMarks.lit;
        }
        levels[thruster] = level;
        return previous;
    }
    void setTankMass(FrameMarks& vesselMarks, std::uint32_t tank, double mass) {
        double& current = tanks[tank].mass;
        if (std::bit_cast<std::uint64_t>(current) != std::bit_cast<std::uint64_t>(mass)) vesselMarks.reweigh = true;
        current = mass;
    }
    double setLevel(std::uint32_t thruster, double level) { return setLevel(marks(), thruster, level); }
    void setTankMass(std::uint32_t tank, double mass) { setTankMass(marks(), tank, mass); }
    void setEmptyMass(double mass) {
        emptyMass = mass;
        marks().reweigh = true;
    }

    // The vessel's motion, at its slot in the host's bodies; a rider's is
    // placed on its root first if it waits for that.
    Body& body() { return pools.body(id.slot); }
    const Body& body() const { return pools.body(id.slot); }

    // Where this vessel rides: its first occupied child-side point, if any.
    Mount mount() const;
    // The parent this vessel rides on, or kNoVessel.
    VesselId parent() const { return mount().parent; }
    double propellantMass() const;
    // The empty mass and every tank's, added in that order.
    double mass() const {
        double total = emptyMass;
        for (const Tank& tank : tanks) total += tank.mass;
        return total;
    }
};

}  // namespace vh
