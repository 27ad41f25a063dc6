/*
 * Copies a loaded world's vessels into flat arrays and flies them frame by frame. The host's table
 * holds what modules read and write (tank masses, thruster levels, parents); thrust, masses and
 * bodies are kept here under the same slots. In a step the modules run, burn turns levels into
 * thrust and mass, the sums gather these on each assembly's root, and advance integrates the roots
 * that move. The table is a single shared one which the constructor resets, so building a second
 * frame takes it from the first.
 */
#include "bench/floor_frame.h"

#include <algorithm>
#include <string>

#include "bench/floor_host.h"
#include "host/sim/orbit.h"

namespace bench {

using vh::Vec3;
using vh::operator+;
using vh::operator-;
using vh::operator*;
using vh::operator+=;
using vh::operator-=;
using vh::operator==;

namespace {

// Inertia per unit of mass about the root's origin, in the root's axes: the diagonal j turned by
// r, then moved by p with the parallel axis rule. An offset of (2, 0, 0) adds 4 to yy and zz and
// nothing to xx. With mass left out, step need only scale it as tanks drain.
vh::Sym3 rotatedInertia(const vh::Mat3& r, const Vec3& j, const Vec3& p) {
    const double jj[3] = {j.x, j.y, j.z};
    double out[3][3] = {};
    for (int a = 0; a < 3; ++a)
        for (int b = a; b < 3; ++b)
            for (int k = 0; k < 3; ++k) out[a][b] += r(a, k) * jj[k] * r(b, k);
    vh::Sym3 m{out[0][0], out[1][1], out[2][2], out[0][1], out[0][2], out[1][2]};
    m.xx += p.y * p.y + p.z * p.z;
    m.yy += p.x * p.x + p.z * p.z;
    m.zz += p.x * p.x + p.y * p.y;
    m.xy -= p.x * p.y;
    m.xz -= p.x * p.z;
    m.yz -= p.y * p.z;
    return m;
}

}  // namespace

// Takes two passes, because a vessel's link needs its root's body, and the root may stand at a
// later slot.
FloorFrame::FloorFrame(const vh::Host& host, double centralGm) : gm(centralGm) {
    floorhost::Table& t = floorhost::table();
    t = floorhost::Table{};
    const auto live = host.vessels();
    std::vector<std::uint32_t> slotOf(live.size());
    for (std::uint32_t i = 0; i < live.size(); ++i) {
        const vh::VesselRecord& r = host.record(live[i]);
        floorhost::Slot slot;
        // Read before this vessel's tanks are appended: after a first vessel with 3 tanks, the
        // second has base 3 and its tank 1 is flat index 4.
        slot.tankBase = static_cast<std::uint32_t>(t.tankMass.size());
        slot.tankCount = static_cast<std::uint32_t>(r.tanks.size());
        slot.thrusterBase = static_cast<std::uint32_t>(t.level.size());
        slot.thrusterCount = static_cast<std::uint32_t>(r.thrusters.size());
        t.slots.push_back(slot);
        for (const vh::Tank& tank : r.tanks) {
            t.tankMass.push_back(tank.mass);
            t.tankCapacity.push_back(tank.capacity);
        }
        for (std::size_t k = 0; k < r.thrusters.size(); ++k) {
            const vh::Thruster& th = r.thrusters[k];
            t.level.push_back(r.levels[k]);
            thrusters.push_back({th.pos, vh::normalized(th.dir), th.maxThrust, th.isp,
                                 th.tank == vh::kNone ? UINT32_MAX : slot.tankBase + th.tank});
        }
        floormodule::Vessel v;
        v.self = floorhost::handle(floorhost::vessel, i, 0, 0);
        const bool carrier = r.className == "Tamsorel";
        for (std::uint32_t k = 0; k < 3 && k < r.tanks.size(); ++k) {
            v.tanks[k] = floorhost::handle(floorhost::tank, i, 0, k);
            v.capacity[k] = r.tanks[k].capacity;
        }
        if (carrier) {
            // The strobes are the carrier's tank 2 and thrusters 0 and 1; it tops up its tanks in that order.
            v.tanks[0] = floorhost::handle(floorhost::tank, i, 0, 2);
            v.tanks[2] = floorhost::handle(floorhost::tank, i, 0, 1);
            v.tanks[1] = floorhost::handle(floorhost::tank, i, 0, 0);
            v.capacity[0] = r.tanks[2].capacity;
            v.capacity[1] = r.tanks[0].capacity;
            v.capacity[2] = r.tanks[1].capacity;
            v.thrusters[0] = floorhost::handle(floorhost::thruster, i, 0, 0);
            v.thrusters[1] = floorhost::handle(floorhost::thruster, i, 0, 1);
        } else {
            v.thrusters[0] = floorhost::handle(floorhost::thruster, i, 0, 4);  // push
            v.thrusters[1] = floorhost::handle(floorhost::thruster, i, 0, 2);  // flare
        }
        modules.push_back(v);
        entries.push_back(carrier ? &floormodule::carrierTimestep : &floormodule::domeTimestep);
        emptyMass.push_back(r.emptyMass);
        bodies.push_back(r.body());
    }
    for (std::uint32_t i = 0; i < live.size(); ++i) {
        const vh::VesselRecord& r = host.record(live[i]);
        // Climbs to the vessel that rides on none. A vessel without a parent is its own root,
        // which is how step tells roots (root[i] == i).
        std::uint32_t top = i;
        for (vh::VesselId up = r.parent(); up.valid(); up = host.record(up).parent())
            top = static_cast<std::uint32_t>(std::find(live.begin(), live.end(), up) - live.begin());
        const vh::VesselId parent = r.parent();
        t.slots[i].parent = parent.valid()
                                ? static_cast<std::uint32_t>(std::find(live.begin(), live.end(), parent) - live.begin())
                                : UINT32_MAX;
        root.push_back(top);
        const vh::Body& base = bodies[top];
        linkRot.push_back(vh::transpose(base.rot) * r.body().rot);
        linkPos.push_back(vh::transpose(base.rot) * (r.body().pos - base.pos));
        unitInertia.push_back(rotatedInertia(linkRot.back(), r.hull.pmi, linkPos.back()));
    }
    delivered.assign(thrusters.size(), 0.0);
    demand.assign(t.tankMass.size(), 0.0);
    drawn.assign(t.tankMass.size(), 0.0);
    steady.assign(live.size(), 0);
    moves.assign(live.size(), 0);
    share.assign(t.tankMass.size(), 1.0);
    // These zeros never count as masses: each slot starts with massWritten set, so the first burn
    // weighs the vessel.
    mass.assign(live.size(), 0.0);
    fires.assign(live.size(), 0);
    assemblies.assign(live.size(), Assembly{});
}

std::size_t FloorFrame::attached() const {
    const auto& slots = floorhost::table().slots;
    return static_cast<std::size_t>(
        std::count_if(slots.begin(), slots.end(), [](const floorhost::Slot& s) { return s.parent != UINT32_MAX; }));
}

void FloorFrame::step(double dt) {
    floorhost::Table& t = floorhost::table();
    const auto n = static_cast<std::uint32_t>(modules.size());
    // The modules' timesteps.
    for (std::uint32_t i = 0; i < n; ++i) {
        // The host accepts only handles of the running vessel, so this must be set before the
        // entry point is called.
        t.running = i;
        entries[i](modules[i], simt);
    }
    // Propellant: every firing thruster's demand on its tank, the tank's share, the thrust delivered.
    stepAsBefore = dt == lastDt;
    lastDt = dt;
    for (std::uint32_t i = 0; i < n; ++i) burn(i, dt);
    // Forces: each assembly's force and torque, and the mass, centre and
    // inertia of each that moves.
    for (std::uint32_t i = 0; i < n; ++i) {
        if (root[i] != i) continue;
        // Field by field, as the host clears an assembly: no rep stos.
        Assembly& a = assemblies[i];
        a.mass = 0.0;
        a.massMoment = a.force = a.torque = Vec3{0, 0, 0};
        a.inertia = vh::Sym3{};
        a.members = 0;
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        Assembly& a = assemblies[root[i]];
        ++a.members;
        if (!fires[i]) continue;
        const std::uint32_t first = t.slots[i].thrusterBase, last = first + t.slots[i].thrusterCount;
        for (std::uint32_t k = first; k < last; ++k) {
            if (delivered[k] == 0.0) continue;
            // The link turns direction and position from the vessel's axes into the root's. Torque
            // is taken about the root's origin; advance moves it to the centre of mass.
            const Vec3 f = linkRot[i] * (delivered[k] * thrusters[k].dir);
            a.force += f;
            a.torque += vh::cross(linkPos[i] + linkRot[i] * thrusters[k].pos, f);
        }
    }
    for (std::uint32_t i = 0; i < n; ++i)
        if (root[i] == i) moves[i] = gm > 0.0 || !atRest(bodies[i], assemblies[i]);
    // Masses are summed only after the forces have shown which assemblies move, so one at rest
    // costs no inertia sum.
    for (std::uint32_t i = 0; i < n; ++i) {
        if (!moves[root[i]]) continue;
        Assembly& a = assemblies[root[i]];
        const double m = mass[i];
        a.mass += m;
        a.massMoment += m * linkPos[i];
        const vh::Sym3& u = unitInertia[i];
        a.inertia.xx += m * u.xx, a.inertia.yy += m * u.yy, a.inertia.zz += m * u.zz;
        a.inertia.xy += m * u.xy, a.inertia.xz += m * u.xz, a.inertia.yz += m * u.yz;
    }
    // Integration: every assembly that moves or is pushed. Its children's
    // bodies are not a frame's work: they are placed on the root's when read.
    for (std::uint32_t i = 0; i < n; ++i)
        if (root[i] == i && moves[i]) advance(i, assemblies[i], dt);
    simt += dt;
}

// Takes the cheapest of three ways: nothing lit, the last draw repeated, or the full sum. Each
// passes through weigh, so mass is current before step sums it.
void FloorFrame::burn(std::uint32_t i, double dt) {
    floorhost::Table& t = floorhost::table();
    const floorhost::Slot& slot = t.slots[i];
    const std::uint32_t first = slot.thrusterBase, last = first + slot.thrusterCount;
    const std::uint32_t tanks = slot.tankBase, tankEnd = tanks + slot.tankCount;
    // A vessel whose thrusters are all at rest keeps its thrust at 0 and its mass.
    bool lit = false;
    for (std::uint32_t k = first; k < last; ++k) lit = lit || t.level[k] > 0.0;
    if (!lit) {
        // Only a vessel that fired before has thrust left to clear.
        if (fires[i]) std::fill(delivered.begin() + first, delivered.begin() + last, 0.0);
        fires[i] = false;
        return weigh(i);
    }
    // The same levels over the same step as the last full burn, fed in full:
    // the same draw and the same thrust.
    if (steady[i] && !slot.levelChanged && stepAsBefore && drawAsBefore(i)) return weigh(i);
    t.slots[i].levelChanged = false;
    bool firing = false;
    for (std::uint32_t k = first; k < last; ++k) {
        const Thruster& th = thrusters[k];
        const double level = t.level[k];
        // Propellant per second: level 0.5 with maxThrust 1000 and isp 2500 gives 0.2. Without a
        // tank or an isp the flow is 0, and so is the thrust. delivered holds this flow until the
        // last loop replaces it with thrust.
        const double flow = level > 0.0 && th.tank != UINT32_MAX && th.isp > 0.0 ? level * th.maxThrust / th.isp : 0.0;
        delivered[k] = flow;
        if (flow > 0.0) {
            demand[th.tank] += flow * dt;
            firing = true;
        }
    }
    fires[i] = steady[i] = firing;
    if (!firing) return weigh(i);
    for (std::uint32_t k = tanks; k < tankEnd; ++k) {
        // Thrusters on one tank bear a shortage alike: a demand of 4 against 3 held gives a share
        // of 0.75, empties the tank and clears steady, so the next frame cannot repeat this draw.
        // demand returns to 0 because the loop above adds to it.
        const double held = t.tankMass[k];
        share[k] = demand[k] <= held ? 1.0 : held / demand[k];
        steady[i] = steady[i] && demand[k] <= held;
        t.tankMass[k] = demand[k] <= held ? held - demand[k] : 0.0;
        drawn[k] = demand[k];
        demand[k] = 0.0;
    }
    t.slots[i].massWritten = true;
    weigh(i);
    for (std::uint32_t k = first; k < last; ++k)
        if (delivered[k] > 0.0) delivered[k] = t.level[k] * thrusters[k].maxThrust * share[thrusters[k].tank];
}

// Checks all tanks before drawing from any, so a false result leaves them untouched for the full
// burn. On success the propellant is already drawn, so burn must test this last.
bool FloorFrame::drawAsBefore(std::uint32_t i) {
    floorhost::Table& t = floorhost::table();
    const std::uint32_t tanks = t.slots[i].tankBase, tankEnd = tanks + t.slots[i].tankCount;
    for (std::uint32_t k = tanks; k < tankEnd; ++k)
        if (!(drawn[k] <= t.tankMass[k])) return false;
    for (std::uint32_t k = tanks; k < tankEnd; ++k) t.tankMass[k] -= drawn[k];
    t.slots[i].massWritten = true;
    return true;
}

// Sums again only after a tank's mass was written; otherwise the last sum still holds.
void FloorFrame::weigh(std::uint32_t i) {
    floorhost::Table& t = floorhost::table();
    if (!t.slots[i].massWritten) return;
    t.slots[i].massWritten = false;
    const std::uint32_t tanks = t.slots[i].tankBase, tankEnd = tanks + t.slots[i].tankCount;
    double m = emptyMass[i];
    for (std::uint32_t k = tanks; k < tankEnd; ++k) m += t.tankMass[k];
    mass[i] = m;
}

bool FloorFrame::atRest(const vh::Body& body, const Assembly& a) {
    const Vec3 zero{0, 0, 0};
    return a.force == zero && a.torque == zero && body.vel == zero && body.angVel == zero;
}

// Works through the centre of mass: the spin is solved first, then the centre moves, and the
// root's origin is placed back from it. Force and torque come in the root's axes.
void FloorFrame::advance(std::uint32_t index, const Assembly& a, double dt) {
    vh::Body& body = bodies[index];
    const Vec3 centre = a.members > 1 ? (1.0 / a.mass) * a.massMoment : Vec3{0, 0, 0};
    vh::Sym3 inertia = a.inertia;
    Vec3 torque = a.torque;
    if (a.members > 1) {
        // Moves the inertia from the root's origin to the centre. With mass 3 at the origin and 1
        // at x = 4, the centre is x = 1, and the 16 which the offset gave yy loses 4, leaving 12.
        inertia.xx -= a.mass * (centre.y * centre.y + centre.z * centre.z);
        inertia.yy -= a.mass * (centre.x * centre.x + centre.z * centre.z);
        inertia.zz -= a.mass * (centre.x * centre.x + centre.y * centre.y);
        inertia.xy += a.mass * centre.x * centre.y;
        inertia.xz += a.mass * centre.x * centre.z;
        inertia.yz += a.mass * centre.y * centre.z;
        torque -= vh::cross(centre, a.force);
    }
    const Vec3 w = body.angVel;
    // The spin at mid-step depends on itself through the gyroscopic term. This first value uses
    // the starting spin; the loop refines it until the relative change is about 1e-15 (1e-30
    // squared) or 64 rounds are done. From no spin, the first value stands.
    Vec3 mid = w + (0.5 * dt) * vh::solve(inertia, torque - vh::cross(w, inertia * w));
    if (!(w == Vec3{0, 0, 0}))
        for (int round = 0; round < 64; ++round) {
            const Vec3 next = w + (0.5 * dt) * vh::solve(inertia, torque - vh::cross(mid, inertia * mid));
            const Vec3 change = next - mid;
            mid = next;
            if (vh::dot(change, change) <= 1e-30 * vh::dot(mid, mid)) break;
        }
    // The middle spin is the mean of start and end: a start of 1 and a middle of 1.5 end at 2.
    const Vec3 w1 = 2.0 * mid - w;
    if (gm > 0.0) {
        // Half the frame's thrust, in body axes. The first half is turned by the starting rotation
        // and the second by the new one, as body.rot changes in between.
        const Vec3 push = (0.5 * dt / a.mass) * a.force;
        vh::OrbitState c{body.pos + body.rot * centre, body.vel + body.rot * vh::cross(w, centre) + body.rot * push};
        if (!(mid == Vec3{0, 0, 0})) body.rot = vh::orthonormalized(body.rot * vh::rotationFromVector(dt * mid));
        c = vh::propagateKepler(c, dt, gm);
        c.vel += body.rot * push;
        body.angVel = w1;
        body.pos = c.pos - body.rot * centre;
        body.vel = c.vel - body.rot * vh::cross(w1, centre);
        return;
    }
    // The whole kick comes first, then the centre drifts at the new velocity: with dt 0.1 and
    // force over mass 10, velocity gains 1 and position 0.1. Both need the starting rotation, so
    // they come before its update.
    const Vec3 centreVel = body.vel + body.rot * vh::cross(w, centre) + (dt / a.mass) * (body.rot * a.force);
    const Vec3 centrePos = body.pos + body.rot * centre + dt * centreVel;
    if (!(mid == Vec3{0, 0, 0})) body.rot = vh::orthonormalized(body.rot * vh::rotationFromVector(dt * mid));
    body.angVel = w1;
    body.pos = centrePos - body.rot * centre;
    body.vel = centreVel - body.rot * vh::cross(w1, centre);
}

}  // namespace bench
