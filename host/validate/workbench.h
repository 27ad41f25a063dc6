// The trials' common tools: a host of their own, frames with propellant
// drawn, key events under modifiers, partner vessels on the attachment
// points, scripted workouts, and the host's record of refused calls sorted
// by kind.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "frame/host/keys.h"
#include "host/core/host.h"
#include "host/validate/check.h"

namespace vh::validate {

// --- hosts and vessels ---------------------------------------------------------

std::unique_ptr<Host> newHost(bool journal);
LoadedModule& loadModule(Host& host, const ModuleTarget& target);
// ovcInit and ovcSetClassCaps; throws HostError when ovcInit gives no vessel.
VesselId createVessel(Host& host, const ModuleTarget& target, std::string name);

// --- frames ----------------------------------------------------------------------

// Draws what each thruster burnt in `dt` seconds from its tank (level times
// maximum thrust over Isp), as a flying host would; tanks stop at empty.
void burnPropellant(VesselRecord& vessel, double dt);

// One frame: ovcTimestep for each live vessel of the list, then the burn.
void runFrame(Host& host, std::span<const VesselId> vessels, double simt, double dt);

// --- keys ------------------------------------------------------------------------

// The four modifiers a key event is tried under; a mask picks a combination.
inline constexpr std::array<DWORD, 4> kModifierKeys = {OAPI_KEY_LSHIFT, OAPI_KEY_RSHIFT, OAPI_KEY_LCONTROL,
                                                       OAPI_KEY_RCONTROL};
inline constexpr unsigned kModifierCombinations = 16;
inline constexpr unsigned kShiftMask = 0x3;
inline constexpr unsigned kControlMask = 0xC;
inline constexpr DWORD kKeyCodes = 256;

// The codes the mask holds down, in `buffer`.
std::span<const DWORD> heldKeys(unsigned mask, std::array<DWORD, 4>& buffer);
// "LSHIFT+RCONTROL", or "no modifier".
std::string modifierText(unsigned mask);
// "K (37)"; a code without a name prints as its number.
std::string keyText(DWORD key);
// "K (37) down with LCONTROL".
std::string keyEventText(DWORD key, bool down, unsigned mask);

// Every key code down and then up, under every modifier combination; the
// combinations with modifiers first, so that unmodified presses (which may
// release a child) come last.
template <class Visit>
void sweepKeys(Visit&& visit) {
    for (unsigned step = 1; step <= kModifierCombinations; ++step) {
        const unsigned mask = step % kModifierCombinations;
        for (DWORD key = 0; key < kKeyCodes; ++key) {
            if (!visit(key, true, mask)) return;
            if (!visit(key, false, mask)) return;
        }
    }
}

// --- partners on the attachment points -------------------------------------------

// Vessels of other modules of the run (or of the module itself) that give a
// vessel something to hang on or something hanging on it.
struct Rigging {
    VesselId parent = kNoVessel;     // the vessel the target rides on, if any
    std::uint32_t parentPoint = 0;   // its parent-side point
    std::vector<VesselId> children;  // children[i] rides on the target's parent-side point i
    std::string note;                // what was rigged, for the report
    bool attachedAsChild() const { return parent.valid(); }
};

// Hangs the target on a partner's first parent-side point (when the target
// has a child-side point) and a partner child on each of the target's
// parent-side points. Partners that fail to load are passed over.
Rigging rig(Host& host, VesselId target, const CheckContext& context);
// Frees the target from its parent and every child from the target.
void releaseRigging(Host& host, VesselId target, const Rigging& rigging, double velocity);
// Hangs the target on its parent again (when it has one and is free).
void reattachRigging(Host& host, VesselId target, const Rigging& rigging);

// --- workouts ----------------------------------------------------------------------

struct WorkoutPlan {
    bool rigging = true;         // hang partners on the points, release them midway
    bool keySweep = true;        // every key under every modifier combination
    int frames = 240;            // scripted frames of 0.05 s
    int randomSteps = 2000;      // seeded frames, key events and saves
    double start = 0.0;          // the simulation time the vessel has reached
};

struct WorkoutLog {
    Rigging rigging;
    int framesRun = 0;
    int keyEvents = 0;
    bool deletionRequested = false;
};

// A broad, seeded exercise of one vessel: its saved state loaded back,
// frames attached and released, every key under every modifier, then random
// frames, key events and saves. Stops early if the vessel is deleted.
WorkoutLog workout(Host& host, VesselId target, const CheckContext& context, const WorkoutPlan& plan);

// The same inputs for several vessels, each input to each vessel in turn:
// frames, every key under every modifier, then seeded steps.
// The simulation time reached.
double interleavedWorkout(Host& host, std::span<const VesselId> vessels, std::uint64_t seed, int steps);

// --- refused calls -------------------------------------------------------------------


// The first calls of that kind the host kept in full (MisuseLog::kEachKept).
std::vector<Misuse> misusesOf(const Host& host, VesselId vessel, MisuseKind kind);
// "SetThrusterLevel during ovcTimestep: level 1.5 outside 0 to 1 for thruster 0".
std::string describe(const Misuse& misuse);
// "5 refused calls: A (2 times); B" (up to `shown` different ones of those
// kept listed); `total` counts the calls not kept in full too.
std::string summarize(const std::vector<Misuse>& kept, std::uint64_t total, std::size_t shown = 3);

// --- formatting ------------------------------------------------------------------------

std::string number(double value);  // shortest form that reads back the same
// The first difference of two call lists: "call 12: X here, Y there".
std::string firstDifference(const std::vector<std::string>& expected, const std::vector<std::string>& actual,
                            std::string_view expectedName, std::string_view actualName);

}  // namespace vh::validate
