#include "host/sim/physics.h"

#include <algorithm>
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

double propellantFlow(const Thruster& thruster) {
    if (thruster.tank == kNone || !(thruster.isp > 0.0) || thruster.level <= 0.0) return 0.0;
    return thruster.level * thruster.maxThrust / thruster.isp;
}

namespace {

// m += r diag(j) r^T: a member's own inertia turned into the root frame.
void addRotated(Sym3& m, const Mat3& r, const Vec3& j) {
    const double jj[3] = {j.x, j.y, j.z};
    double out[3][3] = {};
    for (int a = 0; a < 3; ++a)
        for (int b = a; b < 3; ++b)
            for (int k = 0; k < 3; ++k) out[a][b] += r(a, k) * jj[k] * r(b, k);
    m.xx += out[0][0];
    m.yy += out[1][1];
    m.zz += out[2][2];
    m.xy += out[0][1];
    m.xz += out[0][2];
    m.yz += out[1][2];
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

}  // namespace

FlightPhysics::FlightPhysics(Host& target) : host(target) { layout(); }

void FlightPhysics::layout() {
    std::size_t slotCount = 0;
    std::size_t thrusters = 0;
    std::size_t tanks = 0;
    for (const VesselId id : host.vessels()) {
        const VesselRecord& r = host.record(id);
        slotCount = std::max<std::size_t>(slotCount, id.slot + 1);
        thrusters += r.thrusters.size();
        tanks = std::max(tanks, r.tanks.size());
    }
    slots.assign(std::max(slotCount, slots.size()), Slot{});
    assemblies.resize(slots.size());
    delivered.assign(std::max(thrusters, delivered.size()), 0.0);
    tankDemand.resize(std::max(tanks, tankDemand.size()));
    tankShare.resize(tankDemand.size());
    std::size_t offset = 0;
    for (const VesselId id : host.vessels()) {
        const VesselRecord& r = host.record(id);
        slots[id.slot] = Slot{r.serial, offset, r.thrusters.size()};
        offset += r.thrusters.size();
    }
}

bool FlightPhysics::laidOut() const {
    for (const VesselId id : host.vessels()) {
        const VesselRecord* r = host.find(id);
        if (id.slot >= slots.size()) return false;
        const Slot& slot = slots[id.slot];
        if (slot.serial != r->serial || slot.thrusterCount != r->thrusters.size() ||
            r->tanks.size() > tankDemand.size())
            return false;
    }
    return true;
}

void FlightPhysics::burnPropellant(double dt) {
    if (!laidOut()) layout();
    for (const VesselId id : host.vessels()) burn(*host.find(id), dt);
}

void FlightPhysics::burn(VesselRecord& vessel, double dt) {
    const std::size_t tanks = vessel.tanks.size();
    std::fill_n(tankDemand.begin(), tanks, 0.0);
    for (const Thruster& t : vessel.thrusters)
        if (t.tank < tanks) tankDemand[t.tank] += propellantFlow(t) * dt;
    for (std::size_t i = 0; i < tanks; ++i) {
        Tank& tank = vessel.tanks[i];
        const double demand = tankDemand[i];
        if (demand <= tank.mass) {
            tankShare[i] = 1.0;
            tank.mass -= demand;
        } else {
            tankShare[i] = tank.mass / demand;
            tank.mass = 0.0;
        }
    }
    double* thrust = delivered.data() + slots[vessel.id.slot].thrusterOffset;
    for (std::size_t k = 0; k < vessel.thrusters.size(); ++k) {
        const Thruster& t = vessel.thrusters[k];
        thrust[k] = propellantFlow(t) > 0.0 && t.tank < tanks ? t.level * t.maxThrust * tankShare[t.tank] : 0.0;
    }
}

double FlightPhysics::deliveredThrust(VesselId vessel, std::uint32_t thruster) const {
    if (vessel.slot >= slots.size()) return 0.0;
    const Slot& slot = slots[vessel.slot];
    return thruster < slot.thrusterCount ? delivered[slot.thrusterOffset + thruster] : 0.0;
}

VesselId FlightPhysics::rootOf(const VesselRecord& vessel) const {
    VesselId at = vessel.id;
    for (std::size_t depth = 0; depth <= host.vessels().size(); ++depth) {
        const VesselId up = host.find(at)->parent();
        if (!up.valid() || host.find(up) == nullptr) return at;
        at = up;
    }
    return at;
}

void FlightPhysics::sumForces() {
    for (const VesselId id : host.vessels()) assemblies[id.slot] = Assembly{};
    for (const VesselId id : host.vessels()) {
        const VesselRecord& member = *host.find(id);
        addMember(*host.find(rootOf(member)), member);
    }
}

void FlightPhysics::addMember(const VesselRecord& root, const VesselRecord& member) {
    Assembly& a = assemblies[root.id.slot];
    const bool isRoot = &root == &member;
    const Mat3 toRoot = isRoot ? Mat3{} : transpose(root.body.rot) * member.body.rot;
    const Vec3 at = isRoot ? Vec3{0, 0, 0} : transpose(root.body.rot) * (member.body.pos - root.body.pos);
    const double mass = member.mass();
    a.mass += mass;
    a.massMoment += mass * at;
    ++a.members;
    const Vec3 own = mass * member.hull.pmi;
    if (isRoot) {
        a.inertia.xx += own.x;
        a.inertia.yy += own.y;
        a.inertia.zz += own.z;
    } else {
        addRotated(a.inertia, toRoot, own);
        addPointMass(a.inertia, mass, at);
    }
    const double* thrust = delivered.data() + slots[member.id.slot].thrusterOffset;
    for (std::size_t k = 0; k < member.thrusters.size(); ++k) {
        if (thrust[k] == 0.0) continue;
        const Thruster& t = member.thrusters[k];
        const Vec3 force = thrust[k] * normalized(t.dir);
        const Vec3 f = isRoot ? force : toRoot * force;
        const Vec3 r = isRoot ? t.pos : at + toRoot * t.pos;
        a.force += f;
        a.torque += cross(r, f);
    }
}

void FlightPhysics::integrate(double dt) {
    for (std::size_t i = 0; i < host.vessels().size(); ++i) {
        const VesselId id = host.vessels()[i];
        VesselRecord& vessel = *host.find(id);
        if (vessel.parent().valid() && host.find(vessel.parent()) != nullptr) continue;
        const Assembly& a = assemblies[id.slot];
        advance(vessel, a, dt);
        if (a.members > 1) host.placeChildren(id);
    }
}

void FlightPhysics::advance(VesselRecord& root, const Assembly& a, double dt) {
    Body& body = root.body;
    if (!(a.mass > 0.0)) {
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
    // Rotation: I dw/dt = torque - w x (I w), in the root frame.
    const Vec3 w = body.angVel;
    const Vec3 spin = torque - cross(w, inertia * w);
    Vec3 dw{0, 0, 0};
    if (a.members > 1) {
        dw = solve(inertia, spin);
    } else {
        dw = {inertia.xx > 0.0 ? spin.x / inertia.xx : 0.0, inertia.yy > 0.0 ? spin.y / inertia.yy : 0.0,
              inertia.zz > 0.0 ? spin.z / inertia.zz : 0.0};
    }
    const Vec3 w1 = w + dt * dw;
    // Translation of the centre of mass.
    const Vec3 centreVel = body.vel + body.rot * cross(w, centre) + (dt / a.mass) * (body.rot * a.force);
    const Vec3 centrePos = body.pos + body.rot * centre + dt * centreVel;
    if (!(w1 == Vec3{0, 0, 0})) body.rot = orthonormalized(body.rot * rotationFromVector(dt * w1));
    body.angVel = w1;
    body.pos = centrePos - body.rot * centre;
    body.vel = centreVel - body.rot * cross(w1, centre);
}

}  // namespace vh
