// The keyboard filter every key event passes before it reaches a vessel.
//
// Releases and anything with Shift are refused; with Control only the keypad
// divide key counts, and it toggles the attitude-thruster mode; every other
// press goes to the vessel's key hook.
#pragma once

#include "frame/host/keys.h"
#include "frame/host/vessel.h"

namespace frame {

inline bool shiftHeld(const char* kstate) {
    return KEYDOWN(kstate, OAPI_KEY_LSHIFT) || KEYDOWN(kstate, OAPI_KEY_RSHIFT);
}

inline bool controlHeld(const char* kstate) {
    return KEYDOWN(kstate, OAPI_KEY_LCONTROL) || KEYDOWN(kstate, OAPI_KEY_RCONTROL);
}

// Off becomes rotation; rotation and translation become off. 1 when the host
// accepted the new mode.
inline int toggleAttitudeMode(const VESSEL& vessel) {
    const int next = vessel.GetAttitudeMode() < RCS_ROT ? RCS_ROT : RCS_NONE;
    return vessel.SetAttitudeMode(next) ? 1 : 0;
}

// Decides one buffered key event; `hook` is called only for a press with
// neither Shift nor Control held, and its result is the event's result.
template <class Vessel>
int filterKey(Vessel& vessel, DWORD key, bool down, const char* kstate) {
    if (!down) return 0;
    if (shiftHeld(kstate)) return 0;
    if (controlHeld(kstate)) return key == OAPI_KEY_DIVIDE ? toggleAttitudeMode(vessel) : 0;
    return vessel.consumeKey(key);
}

}  // namespace frame
