// The host's lifecycle: creating vessels through their modules, calling their
// entry points, attachments, and the deferred deletion at the end of a frame.
#include "host/core/host.h"

#include <cxxabi.h>

#include <algorithm>
#include <array>
#include <atomic>

#include "host/core/handles.h"
#include "host/core/internal.h"
#include "host/core/module_faults.h"
#include "frame/host/keys.h"

namespace vh {

namespace detail {
[[gnu::tls_model("initial-exec")]] thread_local constinit Host* currentHost = nullptr;
}  // namespace detail

using detail::currentHost;

namespace {

std::atomic<std::uint32_t> hostSerials{1};

constexpr std::uint32_t kConfigFile = 0;
constexpr std::uint32_t kReadFile = 1;
constexpr std::uint32_t kWriteFile = 2;

FILEHANDLE fileHandle(std::uint32_t serial, std::uint32_t index) {
    return toHandle<FILEHANDLE>({HandleKind::file, 0, serial, index});
}

// Closes one of the host's scenario handles when the module call ends, the
// way it ends.
template <class T>
struct ClosedAfterCall {
    T*& handle;
    ~ClosedAfterCall() { handle = nullptr; }
};
// Spelled out for compilers without class template argument deduction for
// aggregates (clang 14, which the fuzz build uses).
template <class T>
ClosedAfterCall(T*&) -> ClosedAfterCall<T>;

}  // namespace

bool Host::runningCall(RunningCall& call) {
    const Host* host = currentHost;
    if (host == nullptr || host->running.entry == EntryPoint::none) return false;
    call.entry = entryPointName(host->running.entry);
    if (const VesselRecord* vessel = host->find(host->running.vessel)) {
        call.module = vessel->className.c_str();
        call.vessel = vessel->name.c_str();
    }
    return true;
}

// Makes the host current and records which vessel's entry point runs, for
// the duration of one call into a module.
class Host::CallScope {
public:
    CallScope(Host& host, VesselId vessel, EntryPoint entry)
        : self(host), previousHost(currentHost), previous(host.running) {
        currentHost = &host;
        host.running = Context{vessel, entry, host.handleOf(vessel), host.find(vessel)};
        watchCall(host.running.record, vessel.slot, entry);
    }
    ~CallScope() {
        self.running = previous;
        currentHost = previousHost;
        watchCall(previous.record, previous.vessel.slot, previous.entry);
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    Host& self;
    Host* previousHost;
    Context previous;
};

// One call into a module. The happy path costs nothing beyond the scope; an
// exception the module lets out is caught here, never passed on as it is.
template <class Call>
auto Host::callModule(VesselId vessel, EntryPoint entry, Call&& call) {
    CallScope scope(*this, vessel, entry);
    try {
        return call();
    } catch (abi::__forced_unwind&) {
        throw;  // a cancelled thread unwinds on
    } catch (...) {
        throwFault(vessel, entry);
    }
}

void Host::throwFault(VesselId vessel, EntryPoint entry) const {
    const VesselRecord* target = find(vessel);
    const std::string module = target != nullptr ? target->className : std::string("?");
    const std::string name = target != nullptr ? target->name : std::string("?");
    throw ModuleFault(module, entry,
                      "module \"" + module + "\" let " + currentExceptionText() + " out of " + entryPointName(entry) +
                          " of vessel \"" + name + "\"");
}

Host::Host(HostOptions options)
    : modules(std::move(options.moduleDirectories)),
      hostSerial(hostSerials.fetch_add(1) & 0xFFFFu) {
    calls.setEnabled(options.journal);
    doomed.reserve(64);
    swept.reserve(64);
    watchForExitInModules();
}

Host::~Host() {
    while (!order.empty()) {
        try {
            destroyVessel(order.back());
        } catch (const ModuleFault& fault) {
            endProcessForModule(fault.module().c_str(), fault.what());
        }
    }
}

Host* Host::current() { return currentHost; }

FILEHANDLE Host::defaultConfig() { return toHandle<FILEHANDLE>({HandleKind::file, 0, 0, kConfigFile}); }

// --- records ----------------------------------------------------------------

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

const VesselRecord* Host::findByHandle(OBJHANDLE handle) const {
    return const_cast<Host*>(this)->findByHandle(handle);
}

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
        freeSlots.reserve(slots.size());  // so that a deletion never allocates
    }
    ++pools.changes;
    pools.bodies.make(slot);
    pools.marks.make(slot);
    VesselRecord& record = records.make(slot, pools, VesselId{slot, generations[slot]});
    record.serial = nextSerial++;
    record.name = std::move(name);
    record.className = module.className();
    record.module = &module;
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
    slots[vessel.slot] = nullptr;
    generations[vessel.slot] = (generations[vessel.slot] + 1) & 0xFFFFu;
    freeSlots.push_back(vessel.slot);
    // The host's teardown frees the newest vessel first: then this is constant time.
    if (!order.empty() && order.back() == vessel)
        order.pop_back();
    else
        order.erase(std::remove(order.begin(), order.end(), vessel), order.end());
    doomed.erase(std::remove(doomed.begin(), doomed.end(), vessel), doomed.end());
}

void Host::noteMisuse(VesselId vessel, const char* call, MisuseKind kind, std::string what) {
    refused.note(Misuse{vessel, running.entry, kind, call, std::move(what)});
}

namespace {

std::uint64_t misuseKey(VesselId vessel, MisuseKind kind) {
    // Generations count to 0xFFFF: the three fields do not overlap.
    return std::uint64_t{vessel.slot} << 32 | std::uint64_t{vessel.generation & 0xFFFFFFu} << 8 |
           static_cast<std::uint64_t>(kind);
}

}  // namespace

void MisuseLog::note(Misuse misuse) {
    ++total;
    const auto [at, added] = index.try_emplace(misuseKey(misuse.vessel, misuse.kind), byVessel.size());
    if (added) byVessel.push_back(Tally{misuse.vessel, misuse.kind, 0, {}});
    Tally& tally = byVessel[at->second];
    ++tally.count;
    if (firstOfAll.size() < kFirst) firstOfAll.push_back(misuse);
    if (tally.first.size() < kEachKept) tally.first.push_back(std::move(misuse));
}

void MisuseLog::clear() {
    total = 0;
    firstOfAll.clear();
    byVessel.clear();
    index.clear();
}

const MisuseLog::Tally* MisuseLog::find(VesselId vessel, MisuseKind kind) const {
    const auto found = index.find(misuseKey(vessel, kind));
    return found == index.end() ? nullptr : &byVessel[found->second];
}

std::uint64_t MisuseLog::count(VesselId vessel, MisuseKind kind) const {
    const Tally* tally = find(vessel, kind);
    return tally != nullptr ? tally->count : 0;
}

std::span<const Misuse> MisuseLog::examples(VesselId vessel, MisuseKind kind) const {
    const Tally* tally = find(vessel, kind);
    return tally != nullptr ? std::span<const Misuse>(tally->first) : std::span<const Misuse>();
}

std::uint32_t Host::registerMesh(std::string_view name) {
    for (std::size_t i = 0; i < meshNames.size(); ++i)
        if (meshNames[i] == name) return static_cast<std::uint32_t>(i);
    meshNames.emplace_back(name);
    return static_cast<std::uint32_t>(meshNames.size() - 1);
}

std::uint32_t Host::registerTexture(std::string_view name) {
    for (std::size_t i = 0; i < textureNames.size(); ++i)
        if (textureNames[i] == name) return static_cast<std::uint32_t>(i);
    textureNames.emplace_back(name);
    return static_cast<std::uint32_t>(textureNames.size() - 1);
}

ScenarioReader* Host::reader(FILEHANDLE file) {
    return activeReader != nullptr && file == fileHandle(hostSerial, kReadFile) ? activeReader : nullptr;
}

ScenarioWriter* Host::writer(FILEHANDLE file) {
    return activeWriter != nullptr && file == fileHandle(hostSerial, kWriteFile) ? activeWriter : nullptr;
}

ParseStatus* Host::parseStatus(void* status) {
    return activeStatus != nullptr && status == activeStatus ? activeStatus : nullptr;
}

// --- lifecycle ----------------------------------------------------------------

VesselId Host::createVessel(std::string name, std::string_view className, FILEHANDLE cfg) {
    return createVessel(std::move(name), modules.load(className), cfg);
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
        const std::string what = "ovcInit of class \"" + module.className() + "\" returned no vessel for \"" +
                                 record.name + "\"";
        freeRecord(id);
        throw HostError(what);
    }
    record.object = object;
    order.push_back(id);
    if (watcher != nullptr) watcher->vesselCreated(id);
    return id;
}

void Host::setClassCaps(VesselId vessel, FILEHANDLE cfg) {
    VesselRecord& target = record(vessel);
    callModule(vessel, EntryPoint::setClassCaps, [&] { target.module->entry().setClassCaps(target.object, cfg); });
}

std::vector<Diagnostic> Host::loadState(VesselId vessel, const ScenarioBlock& block) {
    VesselRecord& target = record(vessel);
    ScenarioReader lines(block);
    ParseStatus status{&lines, block.file, {}};
    activeReader = &lines;
    activeStatus = &status;
    const ClosedAfterCall closeReader{activeReader};
    const ClosedAfterCall closeStatus{activeStatus};
    callModule(vessel, EntryPoint::loadState, [&] {
        target.module->entry().loadState(target.object, fileHandle(hostSerial, kReadFile), &status);
    });
    return std::move(status.diagnostics);
}

std::vector<std::string> Host::saveState(VesselId vessel) {
    VesselRecord& target = record(vessel);
    ScenarioWriter out;
    activeWriter = &out;
    const ClosedAfterCall closeWriter{activeWriter};
    callModule(vessel, EntryPoint::saveState,
               [&] { target.module->entry().saveState(target.object, fileHandle(hostSerial, kWriteFile)); });
    return std::move(out.lines);
}

void Host::timestep(VesselId vessel, double simt) {
    VesselRecord* target = find(vessel);
    if (target == nullptr) return;
    callModule(vessel, EntryPoint::timestep, [&] { target->module->entry().timestep(target->object, simt); });
}

void Host::timestepAll(double simt) {
    for (std::size_t i = 0; i < order.size(); ++i) timestep(order[i], simt);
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
    if (watcher != nullptr) watcher->keyEvent(vessel, key, down, result != 0);
    return result != 0;
}

bool Host::keyPress(VesselId vessel, DWORD key, std::span<const DWORD> held) {
    const bool consumed = keyEvent(vessel, key, true, held);
    if (alive(vessel)) keyEvent(vessel, key, false, held);
    return consumed;
}

void Host::destroyVessel(VesselId vessel) {
    VesselRecord& target = record(vessel);
    if (watcher != nullptr) watcher->deleting(vessel);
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
    if (watcher != nullptr) watcher->deletionRequested(vessel);
}

void Host::processDeletions() {
    if (doomed.empty()) return;
    swept.swap(doomed);
    for (VesselId vessel : swept)
        if (alive(vessel)) destroyVessel(vessel);
    swept.clear();
}

// --- attachments --------------------------------------------------------------

namespace {

bool ridesOn(const Host& host, VesselId vessel, VesselId ancestor) {
    for (VesselId at = vessel; at.valid();) {
        if (at == ancestor) return true;
        const VesselRecord* record = host.find(at);
        at = record != nullptr ? record->parent() : kNoVessel;
    }
    return false;
}

// From the parent's origin to the child's, the child hanging on the parent's
// point: taken from the points, not from the two positions, whose difference
// loses its digits when the assembly is far from the origin.
Vec3 attachmentArm(const VesselRecord& parent, const AttachmentPoint& parentPoint, const VesselRecord& child,
                   const AttachmentPoint& childPoint) {
    return parent.body.rot * parentPoint.pos - child.body.rot * childPoint.pos;
}

}  // namespace

void Host::attach(VesselId child, std::uint32_t childPoint, VesselId parent, std::uint32_t parentPoint) {
    VesselRecord* c = find(child);
    VesselRecord* p = find(parent);
    if (c == nullptr || p == nullptr) throw HostError("no such vessel");
    if (child == parent) throw HostError("a vessel cannot ride on itself");
    if (childPoint >= c->childSidePoints.size())
        throw HostError("\"" + c->name + "\" has no child-side attachment point " + std::to_string(childPoint) +
                        " (it has " + std::to_string(c->childSidePoints.size()) + ")");
    if (parentPoint >= p->parentSidePoints.size())
        throw HostError("\"" + p->name + "\" has no parent-side attachment point " + std::to_string(parentPoint) +
                        " (it has " + std::to_string(p->parentSidePoints.size()) + ")");
    const std::uint32_t childIndex = c->childSidePoints[childPoint];
    const std::uint32_t parentIndex = p->parentSidePoints[parentPoint];
    AttachmentLink& cp = c->links[childIndex];
    AttachmentLink& pp = p->links[parentIndex];
    if (c->parent().valid()) throw HostError("\"" + c->name + "\" rides on a parent already");
    if (pp.attached.valid())
        throw HostError("parent-side point " + std::to_string(parentPoint) + " of \"" + p->name + "\" is occupied");
    if (ridesOn(*this, parent, child)) throw HostError("\"" + p->name + "\" rides on \"" + c->name + "\"");
    ++attachmentEpoch;
    cp.attached = parent;
    cp.attachedPoint = parentIndex;
    pp.attached = child;
    pp.attachedPoint = childIndex;
    placeChildren(parent);
    if (watcher != nullptr) watcher->attached(child, parent, parentPoint);
}

bool Host::detach(VesselId parent, std::uint32_t parentPoint, double velocity) {
    VesselRecord* p = find(parent);
    if (p == nullptr || parentPoint >= p->parentSidePoints.size()) return false;
    const std::uint32_t parentIndex = p->parentSidePoints[parentPoint];
    const AttachmentPoint& pp = p->attachments[parentIndex];
    AttachmentLink& parentLink = p->links[parentIndex];
    VesselRecord* c = find(parentLink.attached);
    if (c == nullptr) return false;
    const AttachmentPoint& cp = c->attachments[parentLink.attachedPoint];
    AttachmentLink& childLink = c->links[parentLink.attachedPoint];
    const VesselId child = c->id;
    // Free with the velocity its own origin had in the turning assembly, plus
    // the push along the point's direction.
    const Vec3 omega = p->body.rot * p->body.angVel;
    const Vec3 arm = attachmentArm(*p, pp, *c, cp);
    c->body.vel = p->body.vel + cross(omega, arm) + velocity * (p->body.rot * normalized(pp.dir));
    c->body.angVel = transpose(c->body.rot) * omega;
    ++attachmentEpoch;
    parentLink = AttachmentLink{};
    childLink = AttachmentLink{};
    placeChildren(child);
    if (watcher != nullptr) watcher->detached(child, parent, parentPoint);
    return true;
}

void Host::placeChildren(VesselId root) {
    VesselRecord* p = find(root);
    if (p == nullptr) return;
    const Vec3 omega = p->body.rot * p->body.angVel;
    for (std::uint32_t index : p->parentSidePoints) {
        const AttachmentPoint& pp = p->attachments[index];
        const AttachmentLink& link = p->links[index];
        VesselRecord* c = find(link.attached);
        if (c == nullptr) continue;
        const AttachmentPoint& cp = c->attachments[link.attachedPoint];
        // The child's point lies on the parent's, its direction opposite, its
        // rotation reference aligned.
        const Mat3 parentFrame = attachmentFrame(pp.dir, pp.rot);
        const Mat3 childFrame = attachmentFrame(-cp.dir, cp.rot);
        c->body.rot = p->body.rot * parentFrame * transpose(childFrame);
        const Vec3 arm = attachmentArm(*p, pp, *c, cp);
        c->body.pos = p->body.pos + arm;
        c->body.vel = p->body.vel + cross(omega, arm);
        c->body.angVel = transpose(c->body.rot) * omega;
        placeChildren(c->id);
    }
}

void Host::detachAll(VesselRecord& target) {
    for (std::uint32_t index : target.childSidePoints) {
        const AttachmentLink& link = target.links[index];
        VesselRecord* p = find(link.attached);
        if (p == nullptr) continue;
        const std::uint32_t parentSide = p->attachments[link.attachedPoint].sideIndex;
        detach(p->id, parentSide, 0.0);
    }
    for (std::uint32_t i = 0; i < target.parentSidePoints.size(); ++i) detach(target.id, i, 0.0);
}

}  // namespace vh
