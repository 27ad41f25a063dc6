/*
 * Advances a loaded host frame by frame: due events go to the vessels, the modules take their
 * timestep, the flight physics burns propellant and moves the assemblies, and deletions come last.
 * The events lie sorted by time beside a parallel list of the vessels they address, and a cursor
 * marks the next one to run. The frame counter goes up at the very end of step(), so time() gives
 * the same value throughout a frame. A runaway vessel ends step() with an exception before that
 * frame's deletions and count.
 */
#include "host/sim/simulation.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "host/sim/text.h"

namespace vh {

const char* stageName(Stage stage) {
    switch (stage) {
        case Stage::dueEvents: return "dueEvents";
        case Stage::vesselSteps: return "vesselSteps";
        case Stage::propellant: return "propellant";
        case Stage::forces: return "forces";
        case Stage::integration: return "integration";
        case Stage::deletions: return "deletions";
    }
    return "?";
}

Simulation::Simulation(Host& target, const Environment& environment, std::vector<ScenarioEvent> input)
    : host(target),
      start(environment.startTime),
      dt(environment.frameLength),
      body(environment.centralBody),
      events(std::move(input)),
      flight(target),
      controls(target) {
    flight.setCentralBody(body);
    // Stable, so events of equal time run in the order given. The sort has to come before
    // eventVessels is filled, since the two lists are matched by index.
    std::stable_sort(events.begin(), events.end(),
                     [](const ScenarioEvent& a, const ScenarioEvent& b) { return a.time < b.time; });
    eventVessels.reserve(events.size());
    for (const ScenarioEvent& event : events) {
        // Names are resolved once, here, so the scenario's vessels must already be in the host
        // when the simulation is built.
        eventVessels.push_back(event.kind == EventKind::end ? kNoVessel : host.findByName(event.vessel));
        if (event.kind == EventKind::end && (!end || event.time < *end)) end = event.time;
    }
}

// Can bring the end forward but not put it off: with an end at 100, setting 50 gives 50, while
// setting 200 changes nothing.
void Simulation::setEndTime(double time) {
    if (!end || time < *end) end = time;
}

void Simulation::step() {
    runDueEvents();
    done(Stage::dueEvents);
    stepVessels();
    done(Stage::vesselSteps);
    flight.burnPropellant(dt);
    done(Stage::propellant);
    flight.sumForces();
    done(Stage::forces);
    flight.integrate(dt);
    // Has to follow the integration, whose result it judges, and it throws before landings are
    // reported or deletions processed.
    checkRunaway();
    if (listening != nullptr)
        for (const FlightPhysics::Landing& landing : flight.landings()) listening->reachedSurface(landing.vessel, landing.speed);
    done(Stage::integration);
    host.processDeletions();
    done(Stage::deletions);
    ++frameCount;
}

void Simulation::stepVessels() { host.timestepAll(time()); }

// An event runs in the first frame that is not before its time, give or take a millionth of a
// frame. With start 0 and frames of 0.1 s, an event at 0.25 runs in the frame at 0.3.
void Simulation::runDueEvents() {
    while (nextEvent < events.size() && reached(events[nextEvent].time)) {
        runEvent(events[nextEvent], eventVessels[nextEvent]);
        ++nextEvent;
    }
}

void Simulation::runEvent(const ScenarioEvent& event, VesselId vessel) {
    if (event.kind == EventKind::end) return;
    VesselRecord* record = host.find(vessel);
    if (record == nullptr) {
        if (listening != nullptr) listening->eventSkipped(event);
        return;
    }
    if (event.kind == EventKind::key) {
        keyInput(vessel, event.key, true, event.held);
        // A key event is a press and a release in the same frame. The press may have led the
        // module to delete its vessel, in which case the release is dropped.
        if (host.alive(vessel)) keyInput(vessel, event.key, false, event.held);
        return;
    }
    if (event.kind == EventKind::keyDown || event.kind == EventKind::keyUp) {
        keyInput(vessel, event.key, event.kind == EventKind::keyDown, event.held);
        return;
    }
    // Whatever is neither an END nor a key event is handled as a thruster group setting.
    const std::size_t count = setGroupLevel(*record, event.group, event.level);
    if (listening != nullptr) listening->groupSet(vessel, event.group, event.level, count);
}

FlightAction Simulation::keyInput(VesselId vessel, DWORD key, bool down, std::span<const DWORD> held) {
    // The order of the two tests matters: whether the vessel is alive is asked after its module
    // has seen the key, because the module may delete it. A consumed key and a vanished vessel
    // both give none.
    if (host.keyEvent(vessel, key, down, held) || !host.alive(vessel)) return FlightAction::none;
    return controls.key(vessel, key, down, held);
}

bool Simulation::eventsPending() const {
    for (std::size_t i = nextEvent; i < events.size(); ++i)
        if (events[i].kind != EventKind::end) return true;
    return false;
}

std::vector<ScenarioEvent> Simulation::remainingEvents() const {
    std::vector<ScenarioEvent> left;
    // An END event has no vessel (its id is kNoVessel), so it is kept without asking whether one
    // is alive.
    for (std::size_t i = nextEvent; i < events.size(); ++i)
        if (events[i].kind == EventKind::end || host.alive(eventVessels[i])) left.push_back(events[i]);
    return left;
}

namespace {

// What of the vessel's state is not finite ("attitude", "propellant"), or null.
const char* nonFinitePart(const VesselRecord& vessel) {
    const Body& body = vessel.body();
    if (!isFinite(body.pos)) return "position";
    if (!isFinite(body.vel)) return "velocity";
    if (!isFinite(body.rot)) return "attitude";
    if (!isFinite(body.angVel)) return "angular velocity";
    for (const Tank& tank : vessel.tanks)
        if (!isFinite(tank.mass)) return "propellant";
    return nullptr;
}

}  // namespace

std::string runawayReason(const VesselRecord& vessel) {
    const std::string whose = " of vessel " + text::inQuotes(vessel.name);
    // Finiteness comes first, so the limits are compared with finite motion. saveScenarioText()
    // applies this same function, so a save and a running frame judge a vessel alike.
    if (const char* part = nonFinitePart(vessel)) return "the " + std::string(part) + whose + " is no longer finite";
    if (const auto beyond = motionBeyondLimits(vessel.body()))
        return "the " + std::string(beyond->part) + whose + " is beyond the " + beyond->limitText +
               " a scenario holds";
    return {};
}

void Simulation::checkRunaway() const {
    // The integration looked at every vessel as it left it.
    const VesselRecord* vessel = host.find(flight.unsavable());
    if (vessel == nullptr) return;
    // The counter has not gone up yet, so the time named is that of the frame just run: with start
    // 0 and frames of 0.1 s, the third frame reports t = 0.2.
    throw RunawayState(runawayReason(*vessel) + " after the frame at t = " + text::shortest(time()) + " s");
}

bool Simulation::freeFlyersAlive() const {
    for (const VesselId id : host.vessels()) {
        const VesselRecord& r = *host.find(id);
        // A vessel without child-side points cannot ride on a parent and so does not keep the run
        // going.
        if (!r.childSidePoints.empty() && host.find(r.parent()) == nullptr) return true;
    }
    return false;
}

bool Simulation::finished() const {
    // A set end time decides alone; events still pending do not prolong the run.
    if (end) return reached(*end);
    return !eventsPending() && !freeFlyersAlive();
}

}  // namespace vh
