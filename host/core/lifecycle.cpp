// The host's lifecycle: creating vessels through their modules, calling their
// entry points, and the deferred deletion at the end of a frame.
#include <algorithm>
#include <array>

#include "frame/host/keys.h"
#include "host/core/module_call.h"

namespace vh {

VesselId Host::createVessel(std::string name, std::string_view className, FILEHANDLE cfg) {
    return createVessel(std::move(name), loader_.load(className), cfg);
}

VesselId Host::createVessel(std::string name, LoadedModule& module, FILEHANDLE cfg) {
    const VesselId id = instantiate(std::move(name), module);
    setClassCaps(id, cfg);
    return id;
}

VesselId Host::instantiate(std::string name, LoadedModule& module) {
    if (name.empty()) throw HostError("a vessel needs a name");
    if (findByName(name).valid()) throw HostError("a vessel named \"" + name + "\" exists already");
    VesselRecord& record = allocateRecord(std::move(name), module);
    const VesselId id = record.id;
    VESSEL* object = nullptr;
    try {
        object = callModule(id, EntryPoint::init, [&] { return module.entry().init(handleOf(id), 1); });
    } catch (const ModuleFault&) {
        freeRecord(id);
        throw;
    }
    if (object == nullptr) {
        const std::string what =
            "ovcInit of class \"" + module.className() + "\" returned no vessel for \"" + record.name + "\"";
        freeRecord(id);
        throw HostError(what);
    }
    record.object = object;
    vessels_.push_back(id);
    if (observer_ != nullptr) observer_->vesselCreated(id);
    return id;
}

void Host::setClassCaps(VesselId vessel, FILEHANDLE cfg) {
    VesselRecord& target = record(vessel);
    callModule(vessel, EntryPoint::setClassCaps, [&] { target.module->entry().setClassCaps(target.object, cfg); });
}

void Host::timestep(VesselId vessel, double simt) {
    VesselRecord* target = find(vessel);
    if (target == nullptr) return;
    const LoadedModule& module = *slotModules[vessel.slot];
    callModule(vessel, EntryPoint::timestep, [&] { module.entry().timestep(target->object, simt); });
}

void Host::timestepAll(double simt) {
    // A fleet that fits the caches needs no reading ahead, whose look-ups
    // add 2 to 4 % to a small fleet's instructions.
    const bool ahead = vessels_.size() >= kReadAheadFleet;
    // A vessel a module makes in a timestep steps in this frame too.
    for (std::size_t i = 0; i < vessels_.size(); ++i) {
        if (ahead) readAhead(i);
        timestep(vessels_[i], simt);
    }
}

// What a timestep reads first of a vessel lies in no stream the processor
// follows by itself: its record (a 576-byte stride) and the module's object
// (where the module's heap put it), and the runs, its marks, which the
// record points to. Once a fleet's frame outgrows the last-level cache each
// was a wait; read ahead, the 5000-carrier frames take up to a fifth less
// (BENCHMARKS.md, "Reading ahead"). The record eight vessels ahead, the rest
// four ahead, from the record read then.
void Host::readAhead(std::size_t i) {
    constexpr std::size_t kRecordAhead = 8, kCallsAhead = 4;
    if (i + kRecordAhead < vessels_.size()) {
        const char* record = reinterpret_cast<const char*>(slots[vessels_[i + kRecordAhead].slot]);
        __builtin_prefetch(record);
        __builtin_prefetch(record + 64);
    }
    if (i + kCallsAhead >= vessels_.size()) return;
    const std::uint32_t slot = vessels_[i + kCallsAhead].slot;
    const VesselRecord& next = *slots[slot];
    __builtin_prefetch(next.object);
    __builtin_prefetch(reinterpret_cast<const char*>(next.object) + 64);
    __builtin_prefetch(next.tanks.data());
    __builtin_prefetch(next.childSidePoints.data());
    __builtin_prefetch(next.links.data());
    __builtin_prefetch(&pools.marks[slot]);
}

bool Host::keyEvent(VesselId vessel, DWORD key, bool down, std::span<const DWORD> held) {
    VesselRecord& target = record(vessel);
    std::array<char, OAPI_KEY_STATE_SIZE> kstate{};
    for (DWORD code : held)
        if (code < kstate.size()) kstate[code] = static_cast<char>(0x80);
    if (down && key < kstate.size()) kstate[key] = static_cast<char>(0x80);
    const int result = callModule(vessel, EntryPoint::consumeKey, [&] {
        return target.module->entry().consumeKey(target.object, key, down, kstate.data());
    });
    if (observer_ != nullptr) observer_->keyEvent(vessel, key, down, result != 0);
    return result != 0;
}

bool Host::keyPress(VesselId vessel, DWORD key, std::span<const DWORD> held) {
    const bool consumed = keyEvent(vessel, key, true, held);
    if (alive(vessel)) keyEvent(vessel, key, false, held);
    return consumed;
}

void Host::destroyVessel(VesselId vessel) {
    VesselRecord& target = record(vessel);
    if (observer_ != nullptr) observer_->deleting(vessel);
    detachAll(target);
    try {
        callModule(vessel, EntryPoint::exit, [&] { target.module->entry().exit(target.object); });
    } catch (const ModuleFault&) {
        freeRecord(vessel);  // the object is the module's to have lost; never called again
        throw;
    }
    target.object = nullptr;
    freeRecord(vessel);
}

void Host::requestDeletion(VesselId vessel) {
    VesselRecord* target = find(vessel);
    if (target == nullptr || target->deletionRequested) return;
    target->deletionRequested = true;
    doomed.push_back(vessel);
    if (observer_ != nullptr) observer_->deletionRequested(vessel);
}

void Host::processDeletions() {
    if (doomed.empty()) return;
    swept.swap(doomed);
    for (VesselId vessel : swept)
        if (alive(vessel)) destroyVessel(vessel);
    swept.clear();
}

}  // namespace vh
