/*
 * Answers the modules' calls from one table shared by the whole library. A call turns its own
 * handle into a slot, then the second handle into an index within that vessel, and base plus index
 * finds the value. A bad handle or a non-finite number is counted and changes nothing; a finite
 * number out of range is counted too, but stored at the nearest limit. Writes that change a value
 * also flag the slot, which tells the frame's burn what it must work out again.
 */
#include "bench/floor_host.h"

#include <cmath>

namespace floorhost {

namespace {

Table theTable;

[[gnu::cold, gnu::noinline]] void refuse() { ++theTable.refused; }

// The slot of a vessel handle of the running vessel, or UINT32_MAX.
inline std::uint32_t selfSlot(std::uint64_t self) {
    // The slot is compared with the running one before it indexes the table, so a stray number in
    // a handle never reaches slots.
    const auto slot = static_cast<std::uint32_t>((self >> 20) & 0xFFFFFu);
    if ((self >> 56) != vessel || slot != theTable.running ||
        ((self >> 40) & 0xFFFFu) != (theTable.slots[slot].generation & 0xFFFFu))
        return UINT32_MAX;
    return slot;
}

// The index of a handle of `kind` on the slot's vessel below `count`, or UINT32_MAX.
inline std::uint32_t indexOf(std::uint64_t h, Kind kind, std::uint32_t slot, std::uint32_t count) {
    // The index counts within the vessel, so a tank handle of another vessel fails on its slot
    // even when the index is in range.
    const auto index = static_cast<std::uint32_t>(h & 0xFFFFFu);
    if ((h >> 56) != kind || ((h >> 20) & 0xFFFFFu) != slot ||
        ((h >> 40) & 0xFFFFu) != (theTable.slots[slot].generation & 0xFFFFu) || index >= count)
        return UINT32_MAX;
    return index;
}

}  // namespace

Table& table() { return theTable; }

void emptyCall() {}

void setPropellantMass(std::uint64_t self, std::uint64_t tank, double mass) {
    const std::uint32_t slot = selfSlot(self);
    if (slot == UINT32_MAX) return refuse();
    const std::uint32_t i = indexOf(tank, floorhost::tank, slot, theTable.slots[slot].tankCount);
    if (i == UINT32_MAX || !std::isfinite(mass)) return refuse();
    double& stored = theTable.tankMass[theTable.slots[slot].tankBase + i];
    const double capacity = theTable.tankCapacity[theTable.slots[slot].tankBase + i];
    if (mass < 0.0 || mass > capacity) {
        refuse();
        mass = mass < 0.0 ? 0.0 : capacity;
    }
    // Topping up a full tank changes nothing and leaves the flag alone, which spares the frame a
    // new mass sum.
    if (stored != mass) theTable.slots[slot].massWritten = true;
    stored = mass;
}

double getPropellantMass(std::uint64_t self, std::uint64_t tank) {
    const std::uint32_t slot = selfSlot(self);
    if (slot == UINT32_MAX) return refuse(), 0.0;
    const std::uint32_t i = indexOf(tank, floorhost::tank, slot, theTable.slots[slot].tankCount);
    if (i == UINT32_MAX) return refuse(), 0.0;
    return theTable.tankMass[theTable.slots[slot].tankBase + i];
}

void setThrusterLevel(std::uint64_t self, std::uint64_t thruster, double level) {
    const std::uint32_t slot = selfSlot(self);
    if (slot == UINT32_MAX) return refuse();
    const std::uint32_t i = indexOf(thruster, floorhost::thruster, slot, theTable.slots[slot].thrusterCount);
    if (i == UINT32_MAX || !std::isfinite(level)) return refuse();
    if (level < 0.0 || level > 1.0) {
        refuse();
        level = level < 0.0 ? 0.0 : 1.0;
    }
    double& stored = theTable.level[theTable.slots[slot].thrusterBase + i];
    // Setting the same level again leaves the flag alone, so the frame may repeat its last draw.
    if (stored != level) theTable.slots[slot].levelChanged = true;
    stored = level;
}

std::uint64_t attachmentHandle(std::uint64_t self, bool toParent, std::uint32_t index) {
    const std::uint32_t slot = selfSlot(self);
    if (slot == UINT32_MAX || !toParent || index != 0) return refuse(), 0;
    return handle(attachment, slot, theTable.slots[slot].generation, 0);
}

std::uint64_t attachmentStatus(std::uint64_t self, std::uint64_t point) {
    const std::uint32_t slot = selfSlot(self);
    if (slot == UINT32_MAX) return refuse(), 0;
    if (indexOf(point, attachment, slot, 1) == UINT32_MAX) return refuse(), 0;
    const std::uint32_t parent = theTable.slots[slot].parent;
    // A vessel handle has a nonzero kind in its top byte, so 0 can stand for no parent.
    return parent == UINT32_MAX ? 0 : handle(vessel, parent, theTable.slots[parent].generation, 0);
}

}  // namespace floorhost
