/*
 * Turns one key event into thruster levels, an attitude mode change or a request to move the
 * focus. FlightControls::key() offers the event to attitude() first, then looks for the focus keys
 * and the mode switch, and leaves the rest to throttle(). The vessel's own thruster levels are the
 * working state: the methods read them with groupLevel() and change them through set(), which
 * writes the whole group and informs the listener.
 */
#include "host/sim/flight_controls.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "frame/host/keys.h"
#include "host/core/internal.h"
#include "host/sim/simulation.h"

namespace vh {

namespace {

// Only flightKeyMap() reads this table; key() and the methods it calls test the key codes
// themselves. A binding added, moved or removed here therefore needs the same change there.
constexpr FlightKey kFlightKeys[] = {
    {OAPI_KEY_ADD, false, "NumpadAdd", "throttle up a tenth (retro down first)"},
    {OAPI_KEY_SUBTRACT, false, "NumpadSubtract", "throttle down a tenth (then retro up)"},
    {OAPI_KEY_ADD, true, "Control+NumpadAdd", "full main throttle"},
    {OAPI_KEY_SUBTRACT, true, "Control+NumpadSubtract", "full retro throttle"},
    {OAPI_KEY_MULTIPLY, false, "NumpadMultiply", "cut main and retro"},
    {OAPI_KEY_NUMPAD2, false, "Numpad2", "pitch up / translate down (held)"},
    {OAPI_KEY_NUMPAD8, false, "Numpad8", "pitch down / translate up (held)"},
    {OAPI_KEY_NUMPAD1, false, "Numpad1", "yaw left (held)"},
    {OAPI_KEY_NUMPAD3, false, "Numpad3", "yaw right / translate back (held)"},
    {OAPI_KEY_NUMPAD4, false, "Numpad4", "bank left / translate left (held)"},
    {OAPI_KEY_NUMPAD6, false, "Numpad6", "bank right / translate right (held)"},
    {OAPI_KEY_NUMPAD9, false, "Numpad9", "translate forward (held)"},
    {OAPI_KEY_DIVIDE, false, "NumpadDivide", "attitude mode: rotation <-> translation"},
    {OAPI_KEY_RBRACKET, false, "BracketRight", "focus the next vessel"},
    {OAPI_KEY_LBRACKET, false, "BracketLeft", "focus the previous vessel"},
};

// What an attitude key fires in each mode; THGROUP_MAIN stands for nothing.
struct AttitudeKey {
    DWORD key;
    THGROUP_TYPE rotation;
    THGROUP_TYPE translation;
};
constexpr AttitudeKey kAttitudeKeys[] = {
    {OAPI_KEY_NUMPAD1, THGROUP_ATT_YAWLEFT, THGROUP_MAIN},
    {OAPI_KEY_NUMPAD2, THGROUP_ATT_PITCHUP, THGROUP_ATT_DOWN},
    {OAPI_KEY_NUMPAD3, THGROUP_ATT_YAWRIGHT, THGROUP_ATT_BACK},
    {OAPI_KEY_NUMPAD4, THGROUP_ATT_BANKLEFT, THGROUP_ATT_LEFT},
    {OAPI_KEY_NUMPAD6, THGROUP_ATT_BANKRIGHT, THGROUP_ATT_RIGHT},
    {OAPI_KEY_NUMPAD8, THGROUP_ATT_PITCHDOWN, THGROUP_ATT_UP},
    {OAPI_KEY_NUMPAD9, THGROUP_MAIN, THGROUP_ATT_FORWARD},
};

bool heldAny(std::span<const DWORD> held, DWORD a, DWORD b) {
    return std::find(held.begin(), held.end(), a) != held.end() || std::find(held.begin(), held.end(), b) != held.end();
}

// Throttle levels stay on whole tenths, not on sums of 0.1.
double tenths(double level) { return std::clamp(std::round(level * 10.0) / 10.0, 0.0, 1.0); }

}  // namespace

std::span<const FlightKey> flightKeyMap() { return kFlightKeys; }

std::size_t setGroupLevel(VesselRecord& vessel, THGROUP_TYPE type, double level) {
    std::size_t count = 0;
    for (const ThrusterGroup& group : vessel.groups) {
        if (group.type != type) continue;
        for (const std::uint32_t index : group.thrusters) {
            if (index >= vessel.thrusters.size()) continue;
            vessel.setLevel(index, level);
            ++count;
        }
    }
    return count;
}

double groupLevel(const VesselRecord& vessel, THGROUP_TYPE type) {
    for (const ThrusterGroup& group : vessel.groups)
        if (group.type == type && !group.thrusters.empty() && group.thrusters[0] < vessel.levels.size())
            return vessel.levels[group.thrusters[0]];
    return 0.0;
}

FlightAction FlightControls::key(VesselId id, DWORD key, bool down, std::span<const DWORD> held) {
    VesselRecord* vessel = host.find(id);
    if (vessel == nullptr) return FlightAction::none;
    const bool control = heldAny(held, OAPI_KEY_LCONTROL, OAPI_KEY_RCONTROL);
    // Attitude keys come before the check for a press because their release has to stop the
    // thrusters.
    if (const FlightAction a = attitude(*vessel, key, down); a != FlightAction::none) return a;
    if (!down) return FlightAction::none;
    if (key == OAPI_KEY_RBRACKET) return FlightAction::focusNext;
    if (key == OAPI_KEY_LBRACKET) return FlightAction::focusPrevious;
    // With Control held this key goes on to throttle(), which has no binding for it and returns
    // none.
    if (key == OAPI_KEY_DIVIDE && !control) return switchAttitudeMode(*vessel);
    return throttle(*vessel, key, control);
}

// A step first takes back the opposite side. With retro at 0.1, the first press of the add key
// brings retro to 0 and leaves main alone; the next one raises main to 0.1. A level off the grid
// lands on it: main at 0.34 goes to 0.44 and is rounded to 0.4.
FlightAction FlightControls::throttle(VesselRecord& vessel, DWORD key, bool control) {
    const double main = groupLevel(vessel, THGROUP_MAIN);
    const double retro = groupLevel(vessel, THGROUP_RETRO);
    double toMain = main;
    double toRetro = retro;
    if (key == OAPI_KEY_ADD && control) {
        toMain = 1.0, toRetro = 0.0;
    } else if (key == OAPI_KEY_SUBTRACT && control) {
        toMain = 0.0, toRetro = 1.0;
    } else if (key == OAPI_KEY_ADD) {
        (retro > 0.0 ? toRetro : toMain) = tenths(retro > 0.0 ? retro - kThrottleStep : main + kThrottleStep);
    } else if (key == OAPI_KEY_SUBTRACT) {
        (main > 0.0 ? toMain : toRetro) = tenths(main > 0.0 ? main - kThrottleStep : retro + kThrottleStep);
    } else if (key == OAPI_KEY_MULTIPLY) {
        toMain = 0.0, toRetro = 0.0;
    } else {
        return FlightAction::none;
    }
    // An unchanged side is left alone, so the listener gets no event for it. At full throttle a
    // further step gives 1.1, clamped to exactly 1.0, which equals the present level; the key
    // still counts as handled.
    if (toMain != main) set(vessel, THGROUP_MAIN, toMain);
    if (toRetro != retro) set(vessel, THGROUP_RETRO, toRetro);
    return FlightAction::handled;
}

// A key from the table is reported as handled in every mode, even where it fires nothing, for
// example Numpad1 in mode 2 or any of them in mode 0.
FlightAction FlightControls::attitude(VesselRecord& vessel, DWORD key, bool down) {
    const auto* binding = std::find_if(std::begin(kAttitudeKeys), std::end(kAttitudeKeys),
                                       [&](const AttitudeKey& a) { return a.key == key; });
    if (binding == std::end(kAttitudeKeys)) return FlightAction::none;
    if (!down) {
        // Whatever the mode became while the key was held.
        for (const THGROUP_TYPE type : {binding->rotation, binding->translation})
            if (type != THGROUP_MAIN && groupLevel(vessel, type) != 0.0) set(vessel, type, 0.0);
        return FlightAction::handled;
    }
    const THGROUP_TYPE type = vessel.attitudeMode == 1   ? binding->rotation
                              : vessel.attitudeMode == 2 ? binding->translation
                                                         : THGROUP_MAIN;
    if (type != THGROUP_MAIN) set(vessel, type, 1.0);
    return FlightAction::handled;
}

FlightAction FlightControls::switchAttitudeMode(VesselRecord& vessel) {
    // Modes 0 and 2 both lead to 1, and 1 leads to 2; when that mode is not available nothing
    // changes.
    const int next = vessel.attitudeMode == 1 ? 2 : 1;
    if (!attitudeModeAvailable(vessel, next)) return FlightAction::handled;
    // Attitude groups still firing are stopped before the mode changes, so a key held across the
    // switch does not keep burning; it fires in the new mode from its next press event. The loop
    // relies on the enumerators from PITCHUP to BACK having consecutive values.
    for (int type = THGROUP_ATT_PITCHUP; type <= THGROUP_ATT_BACK; ++type)
        if (groupLevel(vessel, static_cast<THGROUP_TYPE>(type)) != 0.0)
            set(vessel, static_cast<THGROUP_TYPE>(type), 0.0);
    vessel.attitudeMode = next;
    return FlightAction::handled;
}

// The listener hears of a set even when the count is 0, as on a vessel without such a group.
void FlightControls::set(VesselRecord& vessel, THGROUP_TYPE type, double level) {
    const std::size_t count = setGroupLevel(vessel, type, level);
    if (listening != nullptr) listening->groupSet(vessel.id, type, level, count);
}

}  // namespace vh
