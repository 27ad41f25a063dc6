// The host's records of a vessel: everything a module declares, and the
// vessel's state in flight. Records live in flat arrays; each sub-object is
// addressed by its index in creation order, which is also what its handle
// carries.
#pragma once

#include <cstdint>
#include <string>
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

struct Hull {
    double emptyMass = 0.0;  // first: every frame reads it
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

struct Tank {
    double capacity = 0.0;
    double mass = 0.0;
    double efficiency = 1.0;
};

struct Thruster {
    Vec3 pos, dir;
    double maxThrust = 0.0;
    std::uint32_t tank = kNone;  // index into the vessel's tanks, or kNone
    double isp = 0.0;
    double ispRef = 0.0;
    double pRef = 0.0;
};

struct ThrusterGroup {
    THGROUP_TYPE type = THGROUP_MAIN;
    std::vector<std::uint32_t> thrusters;  // copied out of the caller's array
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

// A scenario's ATTACHED line, resolved once every vessel exists.
struct PendingAttachment {
    std::uint32_t childPoint = 0;
    std::uint32_t parentPoint = 0;
    std::string parentName;
    int line = 0;  // line number in the scenario file, 0 if unknown
};

// Where the host keeps what its vessels' frames read: each kind in a pool of
// its own, dense over the fleet, and each vessel's body at its slot.
struct VesselPools {
    RunPool<Tank> tanks;
    RunPool<double> levels;
    RunPool<Thruster> thrusters;
    RunPool<AttachmentPoint> attachments;
    RunPool<AttachmentLink> links;
    RunPool<std::uint32_t> sidePoints;
    SlotArray<Body> bodies;
    // The definitions a frame does not read, off the heap that the modules'
    // own objects come from, so that those lie close together too.
    RunPool<DockPort> docks;
    RunPool<ThrusterGroup> groups;
    RunPool<Exhaust> exhausts;
    RunPool<MeshSlot> meshes;
    RunPool<PendingAttachment> pendingAttachments;
};

// The fields a frame touches come first, so that they share few cache lines;
// their items lie in the host's pools.
struct alignas(64) VesselRecord {
    VesselRecord(VesselPools& pools, VesselId slotId)
        : id(slotId),
          body(pools.bodies[slotId.slot]),
          tanks(pools.tanks),
          levels(pools.levels),
          thrusters(pools.thrusters),
          childSidePoints(pools.sidePoints),
          links(pools.links),
          attachments(pools.attachments),
          parentSidePoints(pools.sidePoints),
          docks(pools.docks),
          groups(pools.groups),
          exhausts(pools.exhausts),
          meshes(pools.meshes),
          pendingAttachments(pools.pendingAttachments) {}
    VesselRecord(const VesselRecord&) = delete;
    VesselRecord& operator=(const VesselRecord&) = delete;

    // --- read or written every frame
    VesselId id;
    LoadedModule* module = nullptr;
    VESSEL* object = nullptr;
    std::uint64_t serial = 0;  // creation order within the host
    Body& body;  // at the vessel's slot in the host's bodies
    DenseRun<Tank> tanks;
    // Each thruster's level, always within 0 to 1. Kept apart from the
    // thrusters so that a frame's look at the levels reads a few cache lines.
    DenseRun<double> levels;
    DenseRun<Thruster> thrusters;
    DenseRun<std::uint32_t> childSidePoints;    // indices into attachments
    DenseRun<AttachmentLink> links;             // each point's, at the point's index
    DenseRun<AttachmentPoint> attachments;      // all points, in creation order
    DenseRun<std::uint32_t> parentSidePoints;   // indices into attachments
    Hull hull;  // its empty mass in the third line, the rest of it cold
    int attitudeMode = 0;
    bool deletionRequested = false;

    // --- the rest of the definition
    std::string name;
    std::string className;
    DenseRun<DockPort> docks;
    DenseRun<ThrusterGroup> groups;
    DenseRun<Exhaust> exhausts;
    DenseRun<MeshSlot> meshes;
    std::vector<std::string> extraStateLines;  // scenario lines the parser did not know
    DenseRun<PendingAttachment> pendingAttachments;

    // The parent this vessel rides on (through its first occupied child-side point).
    VesselId parent() const;
    double propellantMass() const;
    double mass() const { return hull.emptyMass + propellantMass(); }
};

}  // namespace vh
