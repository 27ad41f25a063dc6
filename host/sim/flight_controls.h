// The host's own flight controls: what a key does when the focused vessel's
// module did not consume it.
//
// The controls act on the vessel's thruster groups as a pilot's stick and
// throttle would:
//   - one throttle axis from full retro to full main, stepped a tenth at a
//     time, set full either way, or cut;
//   - the attitude thrusters while a key is held: the rotation groups in
//     attitude mode 1, the translation groups in mode 2, none in mode 0;
//   - the attitude mode itself (rotation or translation);
//   - focus to the next or the previous vessel (carried out by whoever keeps
//     the focus; a scenario run has none).
// They keep no state of their own: a throttle step reads the levels the
// vessel's groups have now, and releasing an attitude key sets both groups
// the key may have fired to 0, whatever the mode is by then.
#pragma once

#include <cstdint>
#include <span>

#include "frame/host/types.h"
#include "host/core/host.h"

namespace vh {

class SimulationListener;

enum class FlightAction : std::uint8_t {
    none,           // not a flight control key (or not in this state)
    handled,        // the controls acted on the vessel
    focusNext,      // the caller moves the focus on
    focusPrevious,  // the caller moves the focus back
};

// One line of the key map, as the viewer's help shows it.
struct FlightKey {
    DWORD key;
    bool control;      // with Control held
    const char* keys;  // the keys as the page's key codes name them
    const char* action;
};
// Every binding, in the order the help lists them.
std::span<const FlightKey> flightKeyMap();

// Sets every thruster of the vessel's groups of `type` to `level` (0 to 1);
// returns how many thrusters that was.
std::size_t setGroupLevel(VesselRecord& vessel, THGROUP_TYPE type, double level);
// The level of the first thruster of the vessel's first group of `type`;
// 0 without one.
double groupLevel(const VesselRecord& vessel, THGROUP_TYPE type);

class FlightControls {
public:
    explicit FlightControls(Host& target) : host(target) {}
    // Gets every group the controls set, as a THGROUP event would report it.
    void setListener(SimulationListener* listener) { listening = listener; }

    // One key event the vessel's module did not consume; `held` lists the
    // other keys held down with it (modifiers among them).
    FlightAction key(VesselId vessel, DWORD key, bool down, std::span<const DWORD> held = {});

    static constexpr double kThrottleStep = 0.1;

private:
    FlightAction throttle(VesselRecord& vessel, DWORD key, bool control);
    FlightAction attitude(VesselRecord& vessel, DWORD key, bool down);
    FlightAction switchAttitudeMode(VesselRecord& vessel);
    void set(VesselRecord& vessel, THGROUP_TYPE type, double level);

    Host& host;
    SimulationListener* listening = nullptr;
};

}  // namespace vh
