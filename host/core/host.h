// The headless host: an in-memory implementation of every host operation the
// vessel modules call, and the lifecycle around them.
//
// Vessels live in a flat table addressed by stable ids; a deleted vessel's
// slot is reused with a new generation, so stale ids and handles resolve to
// nothing. All calls into a module run on the calling thread, one at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <memory_resource>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/core/journal.h"
#include "host/core/misuse.h"
#include "host/core/module_loader.h"
#include "host/core/name_registry.h"
#include "host/core/records.h"
#include "host/core/state.h"

namespace vh {

class HostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A module let a C++ exception out of an entry point. The message names the
// module, the entry point, the vessel and the exception. It is not a
// HostError: whoever turns the host's refusals into diagnostics lets it pass,
// since the module broke, not the input.
class ModuleFault : public std::runtime_error {
public:
    ModuleFault(std::string module, EntryPoint entry, const std::string& message)
        : std::runtime_error(message), culprit(std::move(module)), where(entry) {}
    const std::string& module() const { return culprit; }
    EntryPoint entry() const { return where; }

private:
    std::string culprit;
    EntryPoint where;
};

// Inside a catch block: the exception in flight as a module's fault reads,
// "std::runtime_error ("what")", or its type alone when it is no
// std::exception.
std::string currentExceptionText();

// The module call running on this thread, for a handler that reports how the
// process is ending. The texts belong to the host's records.
struct RunningCall {
    const char* module = "";  // the class name
    const char* file = "";    // the module's file
    const char* entry = "";   // "ovcTimestep"
    const char* vessel = "";
};

// What the host tells an observer as it happens. Every method has an empty
// default; the host calls them on its own thread, never re-entrantly.
class HostObserver {
public:
    virtual ~HostObserver() = default;
    virtual void vesselCreated(VesselId) {}
    virtual void attached(VesselId /*child*/, VesselId /*parent*/, std::uint32_t /*parentPoint*/) {}
    virtual void keyEvent(VesselId, DWORD /*key*/, bool /*down*/, bool /*consumed*/) {}
    // A module set a thruster's level (after clamping to 0..1) to another
    // than it had; setting the level a thruster has is no news.
    virtual void levelSet(VesselId, std::uint32_t /*thruster*/, double /*previous*/, double /*level*/) {}
    virtual void detached(VesselId /*child*/, VesselId /*parent*/, std::uint32_t /*parentPoint*/) {}
    virtual void deletionRequested(VesselId) {}
    // Just before ovcExit; the record is still readable.
    virtual void deleting(VesselId) {}
};

struct HostOptions {
    std::vector<std::filesystem::path> moduleDirectories;  // searched first
    bool journal = false;
};

// The fleet, in vessels, from which a frame reads ahead what lies in no
// stream the processor follows (Host::timestepAll, the physics' burn): some
// 1000 vessels' records, objects and runs fill a core's second-level cache.
inline constexpr std::size_t kReadAheadFleet = 1024;

// Every call into a module runs at one boundary: a C++ exception that leaves
// an entry point becomes a ModuleFault (the vessel of a failed ovcInit is
// freed, the host's scenario handles are closed), and a module that ends the
// process with exit() or quick_exit() inside an entry point is reported on
// stderr, naming the module, the entry point and the vessel, and the process
// ends with status 1 instead of the module's status.
class Host {
public:
    explicit Host(HostOptions options = {});
    // Calls ovcExit for every live vessel, newest first. A module that lets
    // an exception out of ovcExit here ends the process as exit() would.
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    ModuleLoader& loader() { return loader_; }
    Journal& journal() { return journal_; }
    const Journal& journal() const { return journal_; }
    void setObserver(HostObserver* observer) { observer_ = observer; }

    // --- lifecycle ---------------------------------------------------------
    // ovcInit, then ovcSetClassCaps with `cfg`. Throws HostError (a duplicate
    // name, a null ovcInit) or ModuleError (no such module).
    VesselId createVessel(std::string name, std::string_view className,
                          FILEHANDLE cfg = defaultConfig());
    VesselId createVessel(std::string name, LoadedModule& module,
                          FILEHANDLE cfg = defaultConfig());
    // ovcInit alone, for tools that drive the class-caps entry themselves.
    VesselId instantiate(std::string name, LoadedModule& module);
    void setClassCaps(VesselId vessel, FILEHANDLE cfg = defaultConfig());
    // ovcLoadStateEx over the block; returns what the default parser refused.
    std::vector<Diagnostic> loadState(VesselId vessel, const ScenarioBlock& block);
    // ovcSaveState; the lines the vessel's block holds.
    std::vector<std::string> saveState(VesselId vessel);
    void timestep(VesselId vessel, double simt);
    // ovcTimestep for every live vessel in creation order.
    void timestepAll(double simt);
    // One buffered key event; `held` lists the codes held down with it.
    bool keyEvent(VesselId vessel, DWORD key, bool down, std::span<const DWORD> held = {});
    // A press: down, then up. The result is the down event's.
    bool keyPress(VesselId vessel, DWORD key, std::span<const DWORD> held = {});
    // Detaches the vessel from parent and children, calls ovcExit, frees it.
    void destroyVessel(VesselId vessel);
    // Carries out the deletions modules asked for during the frame.
    void processDeletions();
    bool deletionPending() const { return !doomed.empty(); }

    // --- attachments -------------------------------------------------------
    // Hangs the child's child-side point on the parent's parent-side point and
    // places the child there. Throws HostError saying what is wrong.
    void attach(VesselId child, std::uint32_t childPoint, VesselId parent, std::uint32_t parentPoint);
    // Frees the child at the parent-side point, as DetachChild does.
    bool detach(VesselId parent, std::uint32_t parentPoint, double velocity);
    // Moves every vessel riding on `root`, directly or not, onto its point.
    void placeChildren(VesselId root);
    // Counts every attach and detach: while it stands still, no vessel's
    // attachments have changed.
    std::uint64_t attachmentChanges() const { return attachmentChanges_; }
    // Counts vessels made and destroyed and every tank, thruster, point or
    // other definition added: the same count, the same vessels with the same items.
    std::uint64_t layoutChanges() const { return pools.changes; }
    // The largest hull size [m] any vessel has set, 0 before any: never
    // lowered, so no live vessel's hull is larger. A test against it needs
    // no look at a record.
    double largestVesselSize() const { return largestVesselSize_; }
    // For SetSize, the one writer of a hull's size.
    void noteVesselSize(double size) {
        if (size > largestVesselSize_) largestVesselSize_ = size;
    }
    // The marks of the vessel in a slot: how many thrusters it has lit,
    // whether a mass was written since the propellant stage weighed it, and
    // whether a level changed since the stage last worked out its draw.
    FrameMarks& marks(std::uint32_t slot) { return pools.marks[slot]; }
    // The body of the vessel in a slot, without a look at its record; a
    // rider's is placed on its root first if it waits for that.
    Body& body(std::uint32_t slot) { return pools.body(slot); }
    // --- for the physics, which places riders when their bodies are read
    // The body in a slot as it is, placed or not.
    Body& bodyAsIs(std::uint32_t slot) { return pools.bodies[slot]; }
    // Leaves the body in a slot to the placer, or marks it placed.
    void leaveUnplaced(std::uint32_t slot) { pools.unplaced[slot] = 1; }
    void markPlaced(std::uint32_t slot) { pools.unplaced[slot] = 0; }
    bool unplaced(std::uint32_t slot) const { return pools.unplaced[slot] != 0; }
    // The placer of unplaced bodies. One at a time: the one it replaces
    // places every body it left first, and so does one that goes.
    void setRiderPlacer(RiderPlacer* placer);
    void releaseRiderPlacer(RiderPlacer* placer);

    // --- records -----------------------------------------------------------
    bool alive(VesselId vessel) const { return find(vessel) != nullptr; }
    VesselRecord* find(VesselId vessel) {
        if (vessel.slot >= slots.size()) return nullptr;
        VesselRecord* found = slots[vessel.slot];
        return found != nullptr && generations[vessel.slot] == vessel.generation ? found : nullptr;
    }
    const VesselRecord* find(VesselId vessel) const { return const_cast<Host*>(this)->find(vessel); }
    VesselRecord& record(VesselId vessel);  // throws HostError when not alive
    const VesselRecord& record(VesselId vessel) const;
    VesselId findByName(std::string_view name) const;
    std::span<const VesselId> vessels() const { return vessels_; }  // live, creation order
    // The names of every mesh and exhaust texture registered, at their numbers.
    const std::vector<std::string>& meshRegistry() const { return meshRegistry_.entries(); }
    const std::vector<std::string>& textureRegistry() const { return textureRegistry_.entries(); }
    const MisuseLog& misuses() const { return misuses_; }
    void clearMisuses() { misuses_.clear(); }

    OBJHANDLE handleOf(VesselId vessel) const;
    VesselId idOf(OBJHANDLE handle) const;
    VesselRecord* findByHandle(OBJHANDLE handle);
    const VesselRecord* findByHandle(OBJHANDLE handle) const;

    // The handle passed as the class-configuration file (never read).
    static FILEHANDLE defaultConfig();
    // The host whose module call is running on this thread, or null.
    static Host* current();
    // The module call running on this thread, or false when none runs. Only
    // reads memory, so a fatal signal's handler may use it.
    static bool runningCall(RunningCall& call);
    // Called, before the process ends with status 1, with the module that
    // ended it and the message the host printed; for a parent process that
    // wants to know which module it was. One hook for the process.
    using ProcessEndHook = void (*)(const char* module, const char* message);
    static void setProcessEndHook(ProcessEndHook hook);

    // --- used by the host's own operations --------------------------------
    struct Context {
        VesselId vessel;
        EntryPoint entry = EntryPoint::none;
        // The running vessel's handle and record, resolved once per entry
        // point so that its calls need not look them up again.
        OBJHANDLE handle = nullptr;
        VesselRecord* record = nullptr;
    };
    const Context& context() const { return running; }
    HostObserver* observer() const { return observer_; }
    std::uint32_t serial() const { return serial_; }
    void noteMisuse(VesselId vessel, const char* call, MisuseKind kind, std::string what);
    // The name's number in its registry, or kNone when the registry is full.
    std::uint32_t registerMesh(std::string_view name) { return meshRegistry_.acquire(name); }
    std::uint32_t registerTexture(std::string_view name) { return textureRegistry_.acquire(name); }
    void requestDeletion(VesselId vessel);
    class ScenarioReader* reader(FILEHANDLE file);
    class ScenarioWriter* writer(FILEHANDLE file);
    struct ParseStatus* parseStatus(void* status);

private:
    class CallScope;
    template <class Call>
    auto callModule(VesselId vessel, EntryPoint entry, Call&& call);
    [[noreturn]] void throwFault(VesselId vessel, EntryPoint entry) const;
    VesselRecord& allocateRecord(std::string name, LoadedModule& module);
    void freeRecord(VesselId vessel);
    void detachAll(VesselRecord& record);
    // Asks the processor for what the timesteps of the vessels after the
    // i-th read first (timestepAll).
    void readAhead(std::size_t i);

    ModuleLoader loader_;
    Journal journal_;
    HostObserver* observer_ = nullptr;
    std::uint32_t serial_;
    std::uint64_t nextSerial = 0;
    std::uint64_t attachmentChanges_ = 0;
    double largestVesselSize_ = 0.0;
    // The pools before the records, which take their blocks from the pools'
    // block source and release their runs to the pools.
    VesselPools pools;
    SlotArray<VesselRecord> records{pools.blockSource};  // the live ones at their slots
    std::vector<VesselRecord*> slots;  // null for a free slot
    std::vector<std::uint32_t> generations;
    // Each slot's module, as its record has it: the frame's timesteps read
    // it here, so that a record's first line has room for what the
    // vessel's calls and its weighing read.
    std::vector<LoadedModule*> slotModules;
    std::vector<std::uint32_t> freeSlots;
    std::vector<VesselId> vessels_;
    // Each live vessel by its name, the record's own (which lives as long as
    // the record), in the host's small blocks.
    std::pmr::map<std::string_view, VesselId> names{&pools.smallBlocks};
    std::vector<VesselId> doomed;
    std::vector<VesselId> swept;
    NameRegistry meshRegistry_;
    NameRegistry textureRegistry_;
    MisuseLog misuses_;
    Context running;
    class ScenarioReader* activeReader = nullptr;
    class ScenarioWriter* activeWriter = nullptr;
    struct ParseStatus* activeStatus = nullptr;
};

}  // namespace vh
