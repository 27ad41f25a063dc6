// The world's frame loop over a loaded host.
//
// A frame runs these stages in order, in step():
//   dueEvents    the scenario's input events whose time has come, in order
//   vesselSteps  every live vessel's ovcTimestep, in creation order
//   propellant   each firing thruster drains its tank
//   forces       each assembly's force and torque, and the mass and inertia of one that moves
//   integration  each assembly moves; its children are placed on it
//   deletions    the deletions that modules asked for during the frame
// and then the simulation time advances by the frame length. Frame k runs at
// start time + k x frame length (computed, not accumulated), and the same
// scenario gives the same trajectory bit for bit.
//
// A vessel whose motion or propellant is no longer finite after a frame's
// integration, or whose motion is beyond what a scenario's state lines hold
// (so that its save would not load again), stops the run: step() throws
// RunawayState naming it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "host/core/host.h"
#include "host/sim/flight_controls.h"
#include "host/sim/physics.h"
#include "host/sim/scenario.h"

namespace vh {

class RunawayState : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Why the vessel's state cannot be saved and loaded again (`the velocity of
// vessel "D1" is no longer finite`, `... is beyond the 299792458 m/s a
// scenario holds`), or empty when it can.
std::string runawayReason(const VesselRecord& vessel);

enum class Stage : std::uint8_t { dueEvents, vesselSteps, propellant, forces, integration, deletions };
const char* stageName(Stage stage);

// What a simulation reports besides the host's own observer.
class SimulationListener {
public:
    virtual ~SimulationListener() = default;
    // After each stage of each frame that the listener hears.
    virtual void stageDone(Stage) {}
    // Whether it hears the end of a stage; asked once, when it is set.
    virtual bool hears(Stage) const { return true; }
    // The flight controls set a thruster group (a THGROUP event).
    virtual void groupSet(VesselId, THGROUP_TYPE, double /*level*/, std::size_t /*thrusters*/) {}
    // An event whose vessel no longer exists (or never did).
    virtual void eventSkipped(const ScenarioEvent&) {}
    // A vessel came down to the central body's surface at this speed [m/s] and rests there.
    virtual void reachedSurface(VesselId, double /*speed*/) {}
};

class Simulation {
public:
    Simulation(Host& host, const Environment& environment, std::vector<ScenarioEvent> events);

    // One frame. Throws RunawayState (the frame's stages up to the
    // integration have run; its deletions have not).
    void step();

    double time() const { return timeOfFrame(frameCount); }  // the next frame's time
    double frameLength() const { return dt; }
    // The body the world is around, or none for free space.
    const std::optional<CentralBody>& centralBody() const { return body; }
    // The environment as it stands now, as a save writes it: the next
    // frame's time, the frame length and the body.
    Environment environmentNow() const { return {time(), frameLength(), body}; }
    std::uint64_t frames() const { return frameCount; }  // frames run so far
    double timeOfFrame(std::uint64_t frame) const { return start + static_cast<double>(frame) * dt; }

    // The earliest END event, or the end set by the caller, if any.
    std::optional<double> endTime() const { return end; }
    void setEndTime(double time);
    // Whether an input event (not an END) is still to run.
    bool eventsPending() const;
    // The events not run yet that still apply, END events included: those
    // for a vessel that is gone are left out, so that a save of them loads.
    std::vector<ScenarioEvent> remainingEvents() const;
    // Whether a vessel that can ride on a parent flies free: a released dome.
    bool freeFlyersAlive() const;
    // The run is over: the end time is reached or, without one, no input is
    // left and no free flyer is alive.
    bool finished() const;

    // One key event at a vessel's controls between frames: to its module
    // first, then, when the module did not consume it, to the flight
    // controls. What the flight controls leave to the caller (focus) is
    // returned.
    FlightAction keyInput(VesselId vessel, DWORD key, bool down, std::span<const DWORD> held = {});

    void setListener(SimulationListener* listener) {
        listening = listener;
        heard = 0;
        for (std::uint8_t s = 0; listener != nullptr && s <= static_cast<std::uint8_t>(Stage::deletions); ++s)
            if (listener->hears(Stage{s})) heard |= 1u << s;
        controls.setListener(listener);
    }
    FlightControls& flightControls() { return controls; }
    FlightPhysics& physics() { return flight; }
    Host& world() { return host; }
    const Host& world() const { return host; }

private:
    void runDueEvents();
    void stepVessels();
    void runEvent(const ScenarioEvent& event, VesselId vessel);
    void checkRunaway() const;
    void done(Stage stage) {
        if ((heard >> static_cast<unsigned>(stage) & 1u) != 0) listening->stageDone(stage);
    }
    bool reached(double t) const { return time() >= t - 1e-6 * dt; }

    Host& host;
    double start;
    double dt;
    std::optional<CentralBody> body;
    std::vector<ScenarioEvent> events;
    std::vector<VesselId> eventVessels;
    std::size_t nextEvent = 0;
    std::optional<double> end;
    std::uint64_t frameCount = 0;
    FlightPhysics flight;
    FlightControls controls;
    SimulationListener* listening = nullptr;
    std::uint32_t heard = 0;  // the stages whose end the listener hears, by bit
};

}  // namespace vh
