// The floor: the least a host can do for the demo's per-frame calls. A host
// of dense arrays indexed by vessel slot, whose calls check their handles as
// the real host's do (kind, vessel slot and generation, index in range, a
// finite value within range) and keep every refusal in one cold function.
// It lives in a shared library of its own, so that a module's calls reach it
// through the PLT as they reach the real host.
#pragma once

#include <cstdint>
#include <vector>

namespace floorhost {

enum Kind : std::uint8_t { vessel = 0x5A, tank, thruster, attachment };

constexpr std::uint64_t handle(Kind kind, std::uint32_t slot, std::uint32_t generation, std::uint32_t index) {
    return (std::uint64_t{kind} << 56) | (std::uint64_t{generation & 0xFFFFu} << 40) |
           (std::uint64_t{slot & 0xFFFFFu} << 20) | std::uint64_t{index & 0xFFFFFu};
}

// A vessel's place in the flat arrays: its tanks and thrusters from their bases.
struct Slot {
    std::uint32_t generation = 0;
    std::uint32_t tankBase = 0, tankCount = 0;
    std::uint32_t thrusterBase = 0, thrusterCount = 0;
    std::uint32_t parent = UINT32_MAX;  // slot of the parent, or none
    // A level changed, a tank's mass was written: set by the calls, cleared by the frame's burn.
    bool levelChanged = true, massWritten = true;
};

// Per-frame state in arrays indexed by slot.
struct Table {
    std::vector<Slot> slots;
    std::vector<double> tankMass, tankCapacity;
    std::vector<double> level;
    std::uint32_t running = 0;  // the slot whose entry point runs
    std::uint64_t refused = 0;
};

Table& table();

// Nothing at all: the cost of a call through the PLT.
void emptyCall();

void setPropellantMass(std::uint64_t self, std::uint64_t tank, double mass);
double getPropellantMass(std::uint64_t self, std::uint64_t tank);
void setThrusterLevel(std::uint64_t self, std::uint64_t thruster, double level);
std::uint64_t attachmentHandle(std::uint64_t self, bool toParent, std::uint32_t index);
// The parent's vessel handle while the vessel rides on one, else 0.
std::uint64_t attachmentStatus(std::uint64_t self, std::uint64_t attachment);

}  // namespace floorhost
