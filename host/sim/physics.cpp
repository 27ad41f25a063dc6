#include "host/sim/physics.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace vh {

Vec3 operator*(const Sym3& m, const Vec3& v) {
    return {m.xx * v.x + m.xy * v.y + m.xz * v.z, m.xy * v.x + m.yy * v.y + m.yz * v.z,
            m.xz * v.x + m.yz * v.y + m.zz * v.z};
}

Vec3 solve(const Sym3& m, const Vec3& b) {
    const double cxx = m.yy * m.zz - m.yz * m.yz;
    const double cxy = m.xz * m.yz - m.xy * m.zz;
    const double cxz = m.xy * m.yz - m.xz * m.yy;
    const double cyy = m.xx * m.zz - m.xz * m.xz;
    const double cyz = m.xy * m.xz - m.xx * m.yz;
    const double czz = m.xx * m.yy - m.xy * m.xy;
    const double det = m.xx * cxx + m.xy * cxy + m.xz * cxz;
    if (!(det > 0.0) || !std::isfinite(det)) return {0, 0, 0};
    return {(cxx * b.x + cxy * b.y + cxz * b.z) / det, (cxy * b.x + cyy * b.y + cyz * b.z) / det,
            (cxz * b.x + cyz * b.y + czz * b.z) / det};
}

Mat3 rotationFromVector(const Vec3& w) {
    const double angle = length(w);
    if (angle == 0.0) return Mat3{};
    const Vec3 u = (1.0 / angle) * w;
    const double s = std::sin(angle);
    const double half = std::sin(0.5 * angle);
    const double k = 2.0 * half * half;  // 1 - cos(angle), without cancellation
    const double c = 1.0 - k;
    return Mat3{{c + k * u.x * u.x, k * u.x * u.y - s * u.z, k * u.x * u.z + s * u.y,  //
                 k * u.x * u.y + s * u.z, c + k * u.y * u.y, k * u.y * u.z - s * u.x,  //
                 k * u.x * u.z - s * u.y, k * u.y * u.z + s * u.x, c + k * u.z * u.z}};
}

Mat3 orthonormalized(const Mat3& r) {
    const Vec3 c0 = normalized(Vec3{r(0, 0), r(1, 0), r(2, 0)});
    const Vec3 raw1{r(0, 1), r(1, 1), r(2, 1)};
    const Vec3 c1 = normalized(raw1 - dot(c0, raw1) * c0);
    const Vec3 c2 = cross(c0, c1);
    return Mat3{{c0.x, c1.x, c2.x, c0.y, c1.y, c2.y, c0.z, c1.z, c2.z}};
}

namespace {

inline double flowOf(const Thruster& t, double level, std::size_t tanks) {
    if (!(level > 0.0) || t.tank >= tanks || !(t.isp > 0.0)) return 0.0;
    return level * t.maxThrust / t.isp;
}

bool isZero(const Vec3& v) { return v.x == 0.0 && v.y == 0.0 && v.z == 0.0; }

// The larger of two distances, NaN if either is.
double fartherOf(double a, double b) { return std::isnan(a) || std::isnan(b) ? a + b : std::max(a, b); }

// The largest magnitude of the three components.
double largestComponent(const Vec3& v) { return std::max({std::abs(v.x), std::abs(v.y), std::abs(v.z)}); }

// A body at rest under no force or torque stays as it is.
template <class Sums>
bool restsUnder(const Sums& a, const Body& body) {
    return isZero(a.force) && isZero(a.torque) && isZero(body.vel) && isZero(body.angVel);
}

// Whether a body could be saved and loaded again: x * 0 is 0 for a finite x
// and NaN for a NaN or an infinity; the motion is within the limits of the
// state lines. A vessel's propellant needs no look: every writer of a tank's
// mass refuses or clamps what is not finite or out of range, and a burn takes
// at most what a tank holds.
bool savable(const Body& body) {
    double zero = 0.0;
    for (const double m : body.rot.m) zero += m * 0.0;
    return zero == 0.0 && !motionBeyondLimits(body);
}

// m += s x n
void addScaled(Sym3& m, double s, const Sym3& n) {
    m.xx += s * n.xx;
    m.yy += s * n.yy;
    m.zz += s * n.zz;
    m.xy += s * n.xy;
    m.xz += s * n.xz;
    m.yz += s * n.yz;
}

// r diag(j) r^T: a member's own inertia turned into the root frame.
Sym3 rotated(const Mat3& r, const Vec3& j) {
    const double jj[3] = {j.x, j.y, j.z};
    double out[3][3] = {};
    for (int a = 0; a < 3; ++a)
        for (int b = a; b < 3; ++b)
            for (int k = 0; k < 3; ++k) out[a][b] += r(a, k) * jj[k] * r(b, k);
    return Sym3{out[0][0], out[1][1], out[2][2], out[0][1], out[0][2], out[1][2]};
}

// m += mass (|p|^2 E - p p^T): a point mass at p (parallel axes).
void addPointMass(Sym3& m, double mass, const Vec3& p) {
    m.xx += mass * (p.y * p.y + p.z * p.z);
    m.yy += mass * (p.x * p.x + p.z * p.z);
    m.zz += mass * (p.x * p.x + p.y * p.y);
    m.xy -= mass * p.x * p.y;
    m.xz -= mass * p.x * p.z;
    m.yz -= mass * p.y * p.z;
}

// The midpoint angular velocity wm of one implicit midpoint step,
// wm = w + dt/2 f(wm) with f the angular acceleration, by fixed-point
// iteration. A step of dt |w| well below 1 (every realistic rate) contracts by
// about that factor each round, so a few rounds reach rounding.
template <class Acceleration>
Vec3 midpointSpin(const Vec3& w, double dt, Acceleration f) {
    Vec3 mid = w + (0.5 * dt) * f(w);
    for (int round = 0; round < 64; ++round) {
        const Vec3 next = w + (0.5 * dt) * f(mid);
        const Vec3 change = next - mid;
        mid = next;
        if (dot(change, change) <= 1e-30 * dot(mid, mid)) break;
    }
    return mid;
}

// The attitude's turn over a midpoint step whose midpoint angular velocity
// times dt is theta: about theta by 2 atan(|theta| / 2), the Cayley rotation.
// It is the turn that matches the midpoint step of the angular velocity, so a
// torque-free body's angular momentum keeps its direction in the global
// frame as well as its length.
Mat3 midpointTurn(const Vec3& theta) {
    const double angle = length(theta);
    // 2 atan(a/2) / a is 1 to the last digit below a = 1e-8, and a may
    // square to nothing at all.
    const double scale = angle > 1e-8 ? 2.0 * std::atan(0.5 * angle) / angle : 1.0;
    return rotationFromVector(scale * theta);
}

}  // namespace

double propellantFlow(const Thruster& thruster, double level) {
    return thruster.tank == kNone ? 0.0 : flowOf(thruster, level, std::size_t{thruster.tank} + 1);
}

FlightPhysics::FlightPhysics(Host& target) : host(target) {
    layout();
    host.setRiderPlacer(this);
}

FlightPhysics::~FlightPhysics() { host.releaseRiderPlacer(this); }

void FlightPhysics::layout() {
    std::size_t slotCount = 0;
    for (const VesselId id : host.vessels()) slotCount = std::max<std::size_t>(slotCount, id.slot + 1);
    slots.assign(slotCount, Slot{});
    members.reserve(host.vessels().size());
    sizeScratch(host.vessels().size());
    layOutScratch();
}

void FlightPhysics::sizeScratch(std::size_t vessels) {
    landed.reserve(vessels);
    assemblies.resize(vessels);
    resolved.resize(vessels);
    thrusts.resize(vessels);
    ownInertia.resize(vessels);
    places.resize(vessels);
}

void FlightPhysics::layOutScratch() {
    std::uint32_t thrusters = 0;
    std::uint32_t tanks = 0;
    for (const VesselId id : host.vessels()) {
        const VesselRecord& vessel = *host.find(id);
        fit(vessel, thrusters, tanks);
        thrusters += static_cast<std::uint32_t>(vessel.thrusters.size());
        tanks += static_cast<std::uint32_t>(vessel.tanks.size());
    }
    // Within the capacity whenever the fleet was as large before.
    delivered.resize(thrusters);
    demands.resize(tanks);
}

void FlightPhysics::fit(const VesselRecord& vessel, std::uint32_t thrusterOffset, std::uint32_t tankOffset) {
    if (vessel.id.slot >= slots.size()) slots.resize(vessel.id.slot + std::size_t{1});
    Slot& slot = slots[vessel.id.slot];
    if (slot.serial != vessel.serial) slot.link = Link{};
    slot.serial = vessel.serial;
    slot.thrusterOffset = thrusterOffset;
    slot.thrusterCount = static_cast<std::uint32_t>(vessel.thrusters.size());
    slot.tankOffset = tankOffset;
    if (vessel.tanks.size() > tankDemand.size()) {
        tankDemand.resize(vessel.tanks.size());
        tankShare.resize(vessel.tanks.size());
    }
}

FlightPhysics::Step FlightPhysics::beginStep(double dt) {
    const Step step{
        .dt = dt,
        .sameLength = dt == seen.dt,
        .layoutAsBefore = host.layoutChanges() == seen.layout,
        .attachmentsAsBefore = host.attachmentChanges() == seen.attachments,
    };
    seen.dt = dt;
    seen.layout = host.layoutChanges();
    seen.attachments = host.attachmentChanges();
    return step;
}

void FlightPhysics::burnPropellant(double dt) {
    const Step step = beginStep(dt);
    // With the same vessels, definitions and attachments as in the last
    // frame, its members, their slots and roots still hold: only the burn is new.
    if (step.layoutAsBefore && step.attachmentsAsBefore) {
        const bool ahead = members.size() >= kReadAheadFleet;
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (ahead) readBurnAhead(i);
            burn(members[i], thrusts[i], step);
        }
        return;
    }
    // Otherwise one pass over the vessels: this frame's members, whether an
    // attachment changed, and the burn. The riders left unplaced are placed
    // first, while the last integration's members and places still hold.
    placeAll();
    const std::span<const VesselId> live = host.vessels();
    if (live.size() > members.capacity()) members.reserve(live.size());
    if (live.size() > assemblies.size()) sizeScratch(live.size());
    members.resize(live.size());  // within the capacity: no allocation
    if (!step.layoutAsBefore) layOutScratch();
    // The members are laid out anew: no assembly's mass sums hold.
    for (std::size_t i = 0; i < live.size(); ++i) {
        assemblies[i].massesKnown = false;
        assemblies[i].reach = 0.0;
    }
    childBeforeRoot = false;
    bool current = true;
    for (std::size_t i = 0; i < live.size(); ++i) {
        VesselRecord* r = host.find(live[i]);
        const std::uint32_t slotIndex = live[i].slot;
        Slot& slot = slots[slotIndex];
        assert(slot.serial == r->serial && slot.thrusterCount == r->thrusters.size());
        members[i] = Member{.record = r,
                            .slot = slotIndex,
                            .thrusterOffset = slot.thrusterOffset,
                            .tankOffset = slot.tankOffset,
                            .surfaceKnown = slot.link.surfaceKnown,
                            .grounded = slot.link.grounded};
        slot.member = static_cast<std::uint32_t>(i);
        // Without an attach or detach, a link worked out then still holds,
        // and the vessels' points need no look.
        current = current && slot.link.linked && (step.attachmentsAsBefore || linkCurrent(*r, slot.link));
        burn(members[i], thrusts[i], step);
    }
    if (!current) return relink();
    for (std::uint32_t i = 0; i < members.size(); ++i) {
        Member& m = members[i];
        const Link& link = slots[m.slot].link;
        m.root = link.parent.valid() ? slots[link.root.slot].member : i;
        m.alone = !link.parent.valid() && !link.ridden;
        m.placed = link.placed;
        keepForIntegration(i);
    }
}

// A burn of a vessel with thrusters lit reads its record and its tanks,
// which lie in no stream the processor follows by itself (a record is a
// 576-byte stride, and most vessels' burns read neither): the record eight
// members ahead, the tanks and their demands four ahead.
void FlightPhysics::readBurnAhead(std::size_t i) {
    constexpr std::size_t kRecordAhead = 8, kTanksAhead = 4;
    const std::size_t count = members.size();
    if (i + kRecordAhead < count && host.marks(members[i + kRecordAhead].slot).lit != 0)
        __builtin_prefetch(members[i + kRecordAhead].record);
    if (i + kTanksAhead >= count) return;
    const Member& next = members[i + kTanksAhead];
    if (host.marks(next.slot).lit == 0) return;
    __builtin_prefetch(next.record->tanks.data());
    __builtin_prefetch(demands.data() + next.tankOffset);
}

bool FlightPhysics::linkCurrent(const VesselRecord& vessel, const Link& link) const {
    if (!link.linked) return false;
    // A vessel rides on one parent at most: while the point it rode on still
    // holds the same parent's point, nothing changed for it.
    if (link.parent.valid()) {
        if (link.childPoint >= vessel.links.size()) return false;
        const AttachmentLink& held = vessel.links[link.childPoint];
        return held.attached == link.parent && held.attachedPoint == link.parentPoint;
    }
    return !vessel.parent().valid();
}

void FlightPhysics::relink() {
    std::fill_n(resolved.begin(), members.size(), std::uint8_t{0});
    for (std::uint32_t i = 0; i < members.size(); ++i) resolve(i, 0);
    markAlone();
}

void FlightPhysics::markAlone() {
    for (const Member& m : members) slots[m.slot].link.ridden = false;
    for (std::uint32_t i = 0; i < members.size(); ++i)
        if (members[i].root != i) slots[members[members[i].root].slot].link.ridden = true;
    for (std::uint32_t i = 0; i < members.size(); ++i) {
        members[i].alone = members[i].root == i && !slots[members[i].slot].link.ridden;
        keepForIntegration(i);
    }
}

void FlightPhysics::keepForIntegration(std::uint32_t member) {
    const Member& m = members[member];
    const Link& link = slots[m.slot].link;
    if (m.alone) ownInertia[member] = Vec3{link.unitInertia.xx, link.unitInertia.yy, link.unitInertia.zz};
    if (m.root == member) return;
    places[member] = AttachmentPose{link.rot, link.pos};
    double& reach = assemblies[m.root].reach;
    reach = fartherOf(reach, length(link.pos));
    if (m.root > member) childBeforeRoot = true;
}

std::uint32_t FlightPhysics::resolve(std::uint32_t index, std::uint32_t depth) {
    Member& member = members[index];
    if (resolved[index] != 0) return member.root;
    resolved[index] = 1;
    const VesselRecord& vessel = *member.record;
    Link& link = slots[member.slot].link;
    const Mount mount = vessel.mount();
    const VesselRecord* parent = host.find(mount.parent);
    link.parent = mount.parent;
    link.childPoint = mount.childPoint;
    link.parentPoint = mount.parentPoint;
    link.linked = true;
    link.placed = false;
    if (parent == nullptr || depth > members.size()) {
        link.root = vessel.id;
        link.parent = kNoVessel;
        link.childPoint = kNone;
        link.parentPoint = kNone;
        link.rot = Mat3{};
        link.pos = Vec3{0, 0, 0};
        link.unitInertia = Sym3{vessel.hull.pmi.x, vessel.hull.pmi.y, vessel.hull.pmi.z, 0, 0, 0};
        member.root = index;
        return index;
    }
    const std::uint32_t parentIndex = slots[parent->id.slot].member;
    member.root = resolve(parentIndex, depth + 1);
    const Link& up = slots[parent->id.slot].link;
    const AttachmentPose pose = attachmentPose(parent->attachments[mount.parentPoint], vessel.attachments[mount.childPoint]);
    link.root = up.parent.valid() ? up.root : parent->id;
    link.rot = up.rot * pose.rot;
    link.pos = up.pos + up.rot * pose.pos;
    link.unitInertia = rotated(link.rot, vessel.hull.pmi);
    addPointMass(link.unitInertia, 1.0, link.pos);
    return member.root;
}

// The burn's few steps for every member are inline: with them called, a
// fleet at rest takes some 4 % longer a frame (BM_FleetFrame/1).
inline bool FlightPhysics::repeatLastBurn(const Member& member, const FrameMarks& marks, const Step& step) {
    // Nothing lit after a burn that delivered nothing: nothing to draw or
    // deliver, and the vessel's record needs no look. Most of a fleet's
    // vessels, most of the time.
    if (marks.lit == 0) return member.last == LastBurn::quiet;
    // The same levels over the same step as a burn that every tank fed: the
    // thrusters draw and deliver what they did, if the tanks hold it again.
    return member.last == LastBurn::fed && !marks.relevel && step.sameLength &&
           drawAsBefore(member);
}

inline void FlightPhysics::weigh(Member& member, FrameMarks& marks, bool massChanged) {
    if (!massChanged && !marks.reweigh) return;
    const double before = member.mass;
    member.mass = member.record->mass();
    marks.reweigh = false;
    // A root alone keeps no sums; in a frame that lays the members out, the
    // root is not known yet, and every assembly sums its masses afresh.
    if (!member.alone && !(member.mass == before)) assemblies[member.root].massesKnown = false;
}

void FlightPhysics::burn(Member& member, Thrust& sum, const Step& step) {
    FrameMarks& marks = host.marks(member.slot);
    // A burn that fired took from the tanks: the mass is new.
    if (repeatLastBurn(member, marks, step)) return weigh(member, marks, member.last == LastBurn::fed);
    const bool weighed = member.last != LastBurn::none;
    member.last = burnAfresh(member, sum, marks, step.dt);
    weigh(member, marks, !weighed || fires(member.last));
}

FlightPhysics::LastBurn FlightPhysics::burnAfresh(const Member& member, Thrust& sum, FrameMarks& marks, double dt) {
    VesselRecord& vessel = *member.record;
    const std::size_t tanks = vessel.tanks.size();
    const std::size_t count = vessel.thrusters.size();
    double* thrust = delivered.data() + member.thrusterOffset;
    std::fill_n(tankDemand.begin(), tanks, 0.0);
    bool firing = false;
    for (std::size_t k = 0; k < count; ++k) {
        // A thruster at rest is not looked at: most of a fleet's are.
        const double level = vessel.levels[k];
        if (!(level > 0.0)) {
            thrust[k] = 0.0;
            continue;
        }
        const Thruster& t = vessel.thrusters[k];
        const double flow = flowOf(t, level, tanks);
        thrust[k] = flow;
        if (flow > 0.0) {
            tankDemand[t.tank] += flow * dt;
            firing = true;
        }
    }
    marks.relevel = false;
    if (!firing) return LastBurn::quiet;
    std::copy_n(tankDemand.begin(), tanks, demands.data() + member.tankOffset);
    LastBurn outcome = LastBurn::fed;
    for (std::size_t i = 0; i < tanks; ++i) {
        Tank& tank = vessel.tanks[i];
        const double demand = tankDemand[i];
        if (demand <= tank.mass) {
            tankShare[i] = 1.0;
            tank.mass -= demand;
        } else {
            tankShare[i] = tank.mass / demand;
            tank.mass = 0.0;
            outcome = LastBurn::starved;
        }
    }
    sum = Thrust{};
    for (std::size_t k = 0; k < count; ++k) {
        if (thrust[k] == 0.0) continue;
        const Thruster& t = vessel.thrusters[k];
        thrust[k] = vessel.levels[k] * t.maxThrust * tankShare[t.tank];
        if (thrust[k] == 0.0) continue;
        const Vec3 force = thrust[k] * normalized(t.dir);
        sum.force += force;
        sum.torque += cross(t.pos, force);
    }
    return outcome;
}

bool FlightPhysics::drawAsBefore(const Member& member) {
    VesselRecord& vessel = *member.record;
    const double* demand = demands.data() + member.tankOffset;
    for (std::size_t i = 0; i < vessel.tanks.size(); ++i)
        if (!(demand[i] <= vessel.tanks[i].mass)) return false;
    for (std::size_t i = 0; i < vessel.tanks.size(); ++i) vessel.tanks[i].mass -= demand[i];
    return true;
}

double FlightPhysics::deliveredThrust(VesselId vessel, std::uint32_t thruster) const {
    // A destroyed vessel's slot may hold another's place in the scratch.
    const VesselRecord* record = host.find(vessel);
    if (record == nullptr || vessel.slot >= slots.size()) return 0.0;
    const Slot& slot = slots[vessel.slot];
    if (slot.serial != record->serial) return 0.0;
    return thruster < slot.thrusterCount ? delivered[slot.thrusterOffset + thruster] : 0.0;
}

void FlightPhysics::sumForces() {
    // Only the entry of a root with riders is summed into and read; a root
    // alone is summed where the integration needs it.
    for (std::uint32_t i = 0; i < members.size(); ++i)
        if (members[i].root == i && !members[i].alone) clearForces(assemblies[i]);
    for (std::uint32_t i = 0; i < members.size(); ++i)
        if (!members[i].alone) addThrust(assemblies[members[i].root], i, thrusts[i]);
    // The masses only of an assembly that moves, and only when a member's
    // mass changed since they were summed: the same sums of the same values.
    for (const Member& m : members) {
        if (m.alone) continue;
        Assembly& a = assemblies[m.root];
        if (a.motion == Motion::unknown) decideMotion(a, m.root);
        if (a.summingMasses) {
            const Link& link = slots[m.slot].link;
            addMass(a, m.mass, link.pos, link.unitInertia);
        }
    }
}

void FlightPhysics::decideMotion(Assembly& a, std::uint32_t root) {
    a.motion = staysPut(a, root) ? Motion::rests : Motion::moves;
    a.summingMasses = a.motion == Motion::moves && !a.massesKnown;
    if (!a.summingMasses) return;
    clearMasses(a);
    a.massesKnown = true;  // once every member has added its mass, in this stage
}

// Field by field: the compiler makes a rep stos of a whole 144-byte
// assignment, which takes longer to start than the stores take.
void FlightPhysics::clearForces(Assembly& a) {
    a.force = a.torque = Vec3{0, 0, 0};
    a.members = 0;
    a.motion = Motion::unknown;
    a.summingMasses = false;
}

void FlightPhysics::clearMasses(Assembly& a) {
    a.mass = 0.0;
    a.massMoment = Vec3{0, 0, 0};
    a.inertia = Sym3{};
    a.massesKnown = false;
}

void FlightPhysics::addMass(Assembly& a, double mass, const Vec3& pos, const Sym3& unitInertia) {
    a.mass += mass;
    a.massMoment += mass * pos;
    addScaled(a.inertia, mass, unitInertia);
}

void FlightPhysics::addThrust(Assembly& a, std::uint32_t index, const Thrust& sum) const {
    const Member& member = members[index];
    const bool first = a.members++ == 0;
    if (!fires(member.last)) return;
    const bool isRoot = member.root == index;
    if (isRoot && first) {
        // Its thrusters would add their forces to an assembly holding none yet.
        a.force = sum.force;
        a.torque = sum.torque;
        return;
    }
    const Link& link = slots[member.slot].link;
    const VesselRecord& vessel = *member.record;
    const double* thrust = delivered.data() + member.thrusterOffset;
    for (std::size_t k = 0; k < vessel.thrusters.size(); ++k) {
        if (thrust[k] == 0.0) continue;
        const Thruster& t = vessel.thrusters[k];
        const Vec3 force = thrust[k] * normalized(t.dir);
        const Vec3 f = isRoot ? force : link.rot * force;
        const Vec3 r = isRoot ? t.pos : link.pos + link.rot * t.pos;
        a.force += f;
        a.torque += cross(r, f);
    }
}

void FlightPhysics::integrate(double dt) {
    // A body this integration leaves as it was needs no second look unless an
    // attach or detach placed it since the last: between two integrations only
    // those and the scenario's parser, which refuses what it could not give
    // again, write a body.
    const bool lookAtAll = host.attachmentChanges() != attachmentsLookedAt;
    attachmentsLookedAt = host.attachmentChanges();
    Pass pass{.dt = dt, .gm = central ? central->gm : 0.0, .lookAtAll = lookAtAll};
    landed.clear();
    // One pass in creation order: a child follows its root there, which has
    // moved by then, and is carried while the root's body is at hand.
    for (std::uint32_t i = 0; i < members.size(); ++i) {
        const std::uint32_t root = members[i].root;
        if (root == i) moveRoot(i, pass);
        else if (root < i) placeChild(i, pass);
    }
    if (childBeforeRoot)
        for (std::uint32_t i = 0; i < members.size(); ++i)
            if (members[i].root > i) placeChild(i, pass);
    firstUnsavable = pass.first == UINT32_MAX ? kNoVessel : members[pass.first].record->id;
}

// Both steps of the pass are inline: called, the demo frame took some 100
// instructions more, attached or released, in free space and in orbit.
inline void FlightPhysics::moveRoot(std::uint32_t i, Pass& pass) {
    Member& m = members[i];
    // A root is never left unplaced: only the riders of the last integration
    // are, and a vessel that stops riding is read as it goes.
    assert(!host.unplaced(m.slot));
    Body& body = host.bodyAsIs(m.slot);
    bool moved = false;
    if (m.alone) {
        // Summed here, as the forces stage would have.
        Assembly& one = lone;
        clearForces(one);
        clearMasses(one);
        addThrust(one, i, thrusts[i]);
        moved = !staysPut(one, i);
        if (moved) {
            const Vec3& own = ownInertia[i];
            addMass(one, m.mass, Vec3{0, 0, 0}, Sym3{own.x, own.y, own.z, 0, 0, 0});
            advance(body, one, pass.dt, pass.gm);
        }
    } else {
        moved = assemblies[i].motion == Motion::moves;
        if (moved) advance(body, assemblies[i], pass.dt, pass.gm);
    }
    m.moved = moved;
    if (moved && central) settle(i, body);
    if (!moved && !pass.lookAtAll) return;
    const bool inLimits = savable(body);
    if (!inLimits && i < pass.first) pass.first = i;
    if (!m.alone) m.ridersInLimits = inLimits && hasRoomForRiders(body, assemblies[i].reach);
}

inline void FlightPhysics::placeChild(std::uint32_t i, Pass& pass) {
    Member& m = members[i];
    const Member& root = members[m.root];
    const bool carried = root.moved || !m.placed;
    if (!carried && !pass.lookAtAll) return;
    if (!m.placed) slots[m.slot].link.placed = m.placed = true;
    // Its root was looked at in this pass and leaves room for it: savable too,
    // and placed when something reads it.
    if ((root.moved || pass.lookAtAll) && root.ridersInLimits) {
        if (carried) host.leaveUnplaced(m.slot);
        return;
    }
    if (carried) {
        carryBody(host.bodyAsIs(root.slot), places[i], host.bodyAsIs(m.slot));
        host.markPlaced(m.slot);
    }
    if (i < pass.first && !savable(host.body(m.slot))) pass.first = i;
}

bool FlightPhysics::hasRoomForRiders(const Body& root, double reach) {
    // A rider's origin lies `reach` at most from the root's, turning with it
    // at the root's spin: its position and velocity differ from the root's by
    // at most reach and spin x reach, its spin is the root's turned. The slack
    // covers the rounding many times over.
    constexpr double kSlack = 1.0 - 1e-9;
    const double spin = length(root.angVel);
    return largestComponent(root.pos) + reach <= kSlack * kMaxPosition &&
           largestComponent(root.vel) + spin * reach <= kSlack * kMaxVelocity && spin <= 61.0;
}

void FlightPhysics::place(std::uint32_t slot) {
    const std::uint32_t i = slots[slot].member;
    const Member& m = members[i];
    carryBody(host.bodyAsIs(members[m.root].slot), places[i], host.bodyAsIs(slot));
    host.markPlaced(slot);
}

void FlightPhysics::placeAll() {
    for (const Member& m : members)
        if (host.unplaced(m.slot)) place(m.slot);
}

template <class Sums>
bool FlightPhysics::staysPut(const Sums& sums, std::uint32_t root) {
    // Under gravity nothing is at rest but what the surface holds.
    if (central) return grounded(root) && isZero(sums.force) && isZero(sums.torque);
    return restsUnder(sums, host.bodyAsIs(members[root].slot));
}

// The surface's two steps are inline: called, a released fleet in orbit
// took some 13 instructions more a vessel a frame (frame_counts orbit-released).
inline bool FlightPhysics::onSurface(const Member& root, double distance) const {
    // No vessel's hull is larger than the largest any vessel set, and adding
    // the larger size gives the larger sum: beyond that surface no record
    // needs a look (a record's line a root in every frame in orbit).
    if (!(distance <= central->radius + host.largestVesselSize())) return false;
    return distance <= central->radius + root.record->hull.size;
}

inline void FlightPhysics::setGrounded(std::uint32_t root, bool grounded) {
    Member& m = members[root];
    if (m.surfaceKnown && m.grounded == grounded) return;
    Link& link = slots[m.slot].link;
    m.surfaceKnown = link.surfaceKnown = true;
    m.grounded = link.grounded = grounded;
}

bool FlightPhysics::grounded(std::uint32_t root) {
    const Member& m = members[root];
    if (!m.surfaceKnown) {
        // A vessel loaded on the surface rests there from its first frame.
        const Body& body = host.bodyAsIs(m.slot);
        setGrounded(root, isZero(body.vel) && onSurface(m, length(body.pos)));
    }
    return m.grounded;
}

void FlightPhysics::settle(std::uint32_t root, Body& body) {
    const Member& m = members[root];
    const double distance = length(body.pos);
    if (!onSurface(m, distance)) return setGrounded(root, false);
    if (!m.grounded) landed.push_back(Landing{m.record->id, length(body.vel)});
    setGrounded(root, true);
    const double surface = central->radius + m.record->hull.size;
    body.pos = distance > 0.0 ? (surface / distance) * body.pos : Vec3{surface, 0, 0};
    body.vel = body.angVel = Vec3{0, 0, 0};
}

void FlightPhysics::advance(Body& body, const Assembly& a, double dt, double gm) {
    if (!(a.mass > 0.0)) {
        if (gm > 0.0) {
            const OrbitState next = propagateKepler(OrbitState{body.pos, body.vel}, dt, gm);
            body.pos = next.pos;
            body.vel = next.vel;
            return;
        }
        body.pos += dt * body.vel;
        return;
    }
    // The centre of mass in the root frame, and the inertia and torque about it.
    const Vec3 centre = a.members > 1 ? (1.0 / a.mass) * a.massMoment : Vec3{0, 0, 0};
    Sym3 inertia = a.inertia;
    Vec3 torque = a.torque;
    if (a.members > 1) {
        addPointMass(inertia, -a.mass, centre);
        torque -= cross(centre, a.force);
    }
    // Rotation: I dw/dt = torque - w x (I w), in the root frame, by the
    // implicit midpoint rule, which keeps a torque-free body's angular
    // momentum and rotational energy.
    const Vec3 w = body.angVel;
    const bool diagonal = a.members <= 1;
    const auto accelerate = [&](const Vec3& spin) {
        if (!diagonal) return solve(inertia, spin);
        return Vec3{inertia.xx > 0.0 ? spin.x / inertia.xx : 0.0, inertia.yy > 0.0 ? spin.y / inertia.yy : 0.0,
                    inertia.zz > 0.0 ? spin.z / inertia.zz : 0.0};
    };
    const Vec3 mid = midpointSpin(w, dt, [&](const Vec3& wm) {
        return accelerate(torque - cross(wm, inertia * wm));
    });
    const Vec3 w1 = 2.0 * mid - w;
    if (gm > 0.0) {
        // The centre of mass: half the thrust, the frame's Kepler drift, the other half.
        const Vec3 push = (0.5 * dt / a.mass) * a.force;
        OrbitState c{body.pos + body.rot * centre, body.vel + body.rot * cross(w, centre) + body.rot * push};
        if (!(mid == Vec3{0, 0, 0})) body.rot = orthonormalized(body.rot * midpointTurn(dt * mid));
        c = propagateKepler(c, dt, gm);
        c.vel += body.rot * push;
        body.angVel = w1;
        body.pos = c.pos - body.rot * centre;
        body.vel = c.vel - body.rot * cross(w1, centre);
        return;
    }
    // Translation of the centre of mass.
    const Vec3 centreVel = body.vel + body.rot * cross(w, centre) + (dt / a.mass) * (body.rot * a.force);
    const Vec3 centrePos = body.pos + body.rot * centre + dt * centreVel;
    if (!(mid == Vec3{0, 0, 0})) body.rot = orthonormalized(body.rot * midpointTurn(dt * mid));
    body.angVel = w1;
    body.pos = centrePos - body.rot * centre;
    body.vel = centreVel - body.rot * cross(w1, centre);
}

}  // namespace vh
