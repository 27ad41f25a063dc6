// The host's table of vessels: records at their slots, found by id, by name
// and by handle; a freed slot taken again with the next generation.
#include <algorithm>

#include "host/core/handles.h"
#include "host/core/host.h"

namespace vh {

VesselRecord& Host::record(VesselId vessel) {
    VesselRecord* found = find(vessel);
    if (found == nullptr) throw HostError("no such vessel");
    return *found;
}

const VesselRecord& Host::record(VesselId vessel) const { return const_cast<Host*>(this)->record(vessel); }

VesselId Host::findByName(std::string_view name) const {
    const auto found = names.find(name);
    return found != names.end() ? found->second : kNoVessel;
}

OBJHANDLE Host::handleOf(VesselId vessel) const {
    if (!alive(vessel)) return nullptr;
    return toHandle<OBJHANDLE>({HandleKind::vessel, vessel.slot, vessel.generation, 0});
}

VesselId Host::idOf(OBJHANDLE handle) const {
    const VesselRecord* record = findByHandle(handle);
    return record != nullptr ? record->id : kNoVessel;
}

VesselRecord* Host::findByHandle(OBJHANDLE handle) {
    const auto fields = fromHandle(handle, HandleKind::vessel);
    if (!fields || fields->index != 0) return nullptr;
    return find(VesselId{fields->slot, fields->generation});
}

const VesselRecord* Host::findByHandle(OBJHANDLE handle) const { return const_cast<Host*>(this)->findByHandle(handle); }

VesselRecord& Host::allocateRecord(std::string name, LoadedModule& module) {
    std::uint32_t slot = 0;
    if (!freeSlots.empty()) {
        slot = freeSlots.back();
        freeSlots.pop_back();
    } else {
        if (slots.size() >= kHandleSlotLimit) throw HostError("too many vessels");
        slot = static_cast<std::uint32_t>(slots.size());
        slots.emplace_back();
        generations.push_back(0);
        slotModules.push_back(nullptr);
        pools.unplaced.push_back(0);
        // So that a deletion never allocates: a place for every slot. Reserved
        // as the slots grow, not one more at a time, so that making a vessel
        // does not move the list (and leave a hole in the heap) each time.
        freeSlots.reserve(slots.capacity());
    }
    ++pools.changes;
    pools.bodies.make(slot);
    pools.marks.make(slot);
    pools.unplaced[slot] = 0;
    VesselRecord& record = records.make(slot, pools, VesselId{slot, generations[slot]});
    record.serial = nextSerial++;
    record.name = std::move(name);
    record.className = module.className();
    record.module = &module;
    slotModules[slot] = &module;
    names.emplace(record.name, record.id);
    slots[slot] = &record;
    return record;
}

void Host::freeRecord(VesselId vessel) {
    ++pools.changes;
    names.erase(slots[vessel.slot]->name);
    records.unmake(vessel.slot);
    pools.bodies.unmake(vessel.slot);
    pools.marks.unmake(vessel.slot);
    pools.unplaced[vessel.slot] = 0;
    slots[vessel.slot] = nullptr;
    slotModules[vessel.slot] = nullptr;
    generations[vessel.slot] = (generations[vessel.slot] + 1) & kHandleGenerationMask;
    freeSlots.push_back(vessel.slot);
    // The host's teardown frees the newest vessel first: then this is constant time.
    if (!vessels_.empty() && vessels_.back() == vessel)
        vessels_.pop_back();
    else
        vessels_.erase(std::remove(vessels_.begin(), vessels_.end(), vessel), vessels_.end());
    doomed.erase(std::remove(doomed.begin(), doomed.end(), vessel), doomed.end());
}

void Host::setRiderPlacer(RiderPlacer* placer) {
    if (pools.placer != nullptr && pools.placer != placer) pools.placer->placeAll();
    pools.placer = placer;
}

void Host::releaseRiderPlacer(RiderPlacer* placer) {
    if (pools.placer != placer) return;
    placer->placeAll();
    pools.placer = nullptr;
}

}  // namespace vh
