// The host operations a module calls: the VESSEL members and the oapi
// functions, acting on the records of the host whose module call is running.
//
// Each operation resolves its vessel and handles first; a null or foreign
// handle makes it do nothing and return the neutral result. Each is journaled
// when the journal is on.
#include <cmath>
#include <cstring>

#include "frame/host/oapi.h"
#include "frame/host/vessel.h"
#include "host/core/handles.h"
#include "host/core/host.h"
#include "host/core/internal.h"

using vh::HandleKind;
using vh::Host;
using vh::VesselId;
using vh::VesselRecord;

namespace {

// Runs f out of line, among the cold code: the journal's and the misuse
// list's formatting stay off the path a well-behaved call takes.
template <class F>
[[gnu::noinline, gnu::cold]] void coldly(const F& f) {
    f();
}

// The vessel a call acts on, or none when no host runs or the handle is stale.
struct Caller {
    Host* host = nullptr;
    VesselRecord* vessel = nullptr;
    explicit operator bool() const { return vessel != nullptr; }
    VesselId id() const { return vessel->id; }

    bool journaling() const { return host->journal().enabled(); }
    template <class... Args>
    void journal(const char* name, const Args&... args) const {
        if (host->journal().enabled()) [[unlikely]]
            coldly([&] { host->journal().record(vessel->id, host->context().entry, name, args...); });
    }
    [[gnu::noinline, gnu::cold]] void misuse(const char* call, vh::MisuseKind kind, std::string what) const {
        host->noteMisuse(vessel->id, call, kind, std::move(what));
    }
    // The same with a fixed text, so that the caller builds no string.
    [[gnu::noinline, gnu::cold]] void misuse(const char* call, vh::MisuseKind kind, const char* what) const {
        host->noteMisuse(vessel->id, call, kind, what);
    }

    // Definitions (tanks, thrusters, groups, exhausts, points, meshes) belong in class caps.
    void definition(const char* call) const {
        if (host->context().entry != vh::EntryPoint::setClassCaps)
            misuse(call, vh::MisuseKind::definition,
                   std::string("defines the vessel outside ovcSetClassCaps (during ") +
                       vh::entryPointName(host->context().entry) + ")");
    }
    bool finite(const char* call, std::initializer_list<double> values) const {
        for (double v : values)
            if (!std::isfinite(v)) [[unlikely]] {
                notFinite(call, v);
                return false;
            }
        return true;
    }
    bool finite(const char* call, double value) const {
        if (std::isfinite(value)) [[likely]] return true;
        notFinite(call, value);
        return false;
    }
    [[gnu::noinline, gnu::cold]] void notFinite(const char* call, double value) const {
        misuse(call, vh::MisuseKind::nonFinite, "non-finite argument " + vh::formatNumber(value) + " ignored");
    }
};

// Any other call: no entry point of this vessel runs, or the object is another vessel's.
[[gnu::noinline]] Caller otherCaller(Host* host, OBJHANDLE self) {
    const Caller c{host, host->findByHandle(self)};
    const VesselId running = host->context().vessel;
    if (c && running.valid() && running != c.id())
        coldly([&] {
            host->noteMisuse(running, "VESSEL", vh::MisuseKind::handle,
                             "called on the object of another vessel (\"" + c.vessel->name + "\")");
        });
    return c;
}

// A vessel's call on its own object from within its entry point is the
// common case: the record the entry point resolved serves it.
inline Caller caller(OBJHANDLE self) {
    Host* host = vh::detail::currentHost;
    if (host == nullptr) [[unlikely]] return {};
    const Host::Context& running = host->context();
    if (self == running.handle && self != nullptr) [[likely]] return Caller{host, running.record};
    return otherCaller(host, self);
}

// The calling vessel when an oapi function has no vessel argument.
Caller contextCaller() {
    Host* host = vh::detail::currentHost;
    if (host == nullptr) return {};
    return Caller{host, host->find(host->context().vessel)};
}

// Index of a handle of `kind` that the host gave this vessel, or kNone.
template <class Handle>
std::uint32_t indexOf(const Caller& c, Handle handle, HandleKind kind, std::size_t count) {
    const auto fields = vh::fromHandle(handle, kind);
    if (!fields || fields->slot != c.vessel->id.slot ||
        fields->generation != (c.vessel->id.generation & 0xFFFFu) || fields->index >= count)
        return vh::kNone;
    return fields->index;
}

template <class Handle>
Handle handleFor(const Caller& c, HandleKind kind, std::size_t index) {
    return vh::toHandle<Handle>(
        {kind, c.vessel->id.slot, c.vessel->id.generation, static_cast<std::uint32_t>(index)});
}

template <class Handle>
vh::JournalHandle describe(const Caller& c, Handle handle, HandleKind kind, const char* name,
                           std::size_t count) {
    if (handle == nullptr) return {name, 0, true};
    const std::uint32_t index = indexOf(c, handle, kind, count);
    return index == vh::kNone ? vh::JournalHandle{name, 0, false, true} : vh::JournalHandle{name, index};
}

vh::JournalHandle describeTank(const Caller& c, PROPELLANT_HANDLE h) {
    return describe(c, h, HandleKind::propellant, "propellant", c.vessel->tanks.size());
}
vh::JournalHandle describeThruster(const Caller& c, THRUSTER_HANDLE h) {
    return describe(c, h, HandleKind::thruster, "thruster", c.vessel->thrusters.size());
}
vh::JournalHandle describeAttachment(const Caller& c, ATTACHMENTHANDLE h) {
    return describe(c, h, HandleKind::attachment, "attachment", c.vessel->attachments.size());
}

// Registry handles (meshes, textures) carry the host's serial.
template <class Handle>
std::uint32_t registryIndex(const Host& host, Handle handle, HandleKind kind, std::size_t count) {
    const auto fields = vh::fromHandle(handle, kind);
    if (!fields || fields->generation != host.serial() || fields->index >= count) return vh::kNone;
    return fields->index;
}

template <class Handle>
vh::JournalHandle describeRegistry(const Host& host, Handle h, HandleKind kind, const char* name,
                                   std::size_t count) {
    if (h == nullptr) return {name, 0, true};
    const std::uint32_t index = registryIndex(host, h, kind, count);
    return index == vh::kNone ? vh::JournalHandle{name, 0, false, true} : vh::JournalHandle{name, index};
}

vh::JournalHandle describeVessel(const Host& host, OBJHANDLE h) {
    if (h == nullptr) return {"vessel", 0, true};
    const VesselRecord* record = host.find(host.idOf(h));
    if (record == nullptr) return {"vessel", 0, false, true};
    return {"vessel", static_cast<std::uint32_t>(record->serial)};
}

vh::JournalHandle describeFile(FILEHANDLE h) {
    if (h == nullptr) return {"file", 0, true};
    const auto fields = vh::fromHandle(h, HandleKind::file);
    return fields ? vh::JournalHandle{"file", fields->index} : vh::JournalHandle{"file", 0, false, true};
}

// A hull parameter that takes one value: journaled, ignored when not finite.
void setHullNumber(OBJHANDLE self, const char* call, double vh::Hull::*field, double value) {
    const Caller c = caller(self);
    if (!c) return;
    c.journal(call, value);
    if (c.finite(call, value)) c.vessel->hull.*field = value;
}

void setHullVector(OBJHANDLE self, const char* call, vh::Vec3 vh::Hull::*field, const VECTOR3& value) {
    const Caller c = caller(self);
    if (!c) return;
    c.journal(call, value);
    if (c.finite(call, {value.x, value.y, value.z})) c.vessel->hull.*field = value;
}

}  // namespace

// --- construction and identity ----------------------------------------------

VESSEL::VESSEL(OBJHANDLE hVessel, int fmodel) noexcept : vesselHandle_(hVessel), flightModel_(fmodel) {}

VESSEL::~VESSEL() = default;

OBJHANDLE VESSEL::GetHandle() const {
    const Caller c = caller(vesselHandle_);
    if (!c) return nullptr;
    c.journal("GetHandle");
    return vesselHandle_;
}

// --- hull ---------------------------------------------------------------------

void VESSEL::SetSize(double size) const { setHullNumber(vesselHandle_, "SetSize", &vh::Hull::size, size); }

void VESSEL::SetEmptyMass(double emptyMass) const {
    const Caller c = caller(vesselHandle_);
    if (!c) return;
    c.journal("SetEmptyMass", emptyMass);
    if (!c.finite("SetEmptyMass", {emptyMass})) return;
    if (emptyMass < 0.0)
        return c.misuse("SetEmptyMass", vh::MisuseKind::range,
                        "negative mass " + vh::formatNumber(emptyMass) + " ignored");
    c.vessel->setEmptyMass(emptyMass);
}

void VESSEL::SetCW(double cwZPos, double cwZNeg, double cwX, double cwY) const {
    const Caller c = caller(vesselHandle_);
    if (!c) return;
    c.journal("SetCW", cwZPos, cwZNeg, cwX, cwY);
    if (!c.finite("SetCW", {cwZPos, cwZNeg, cwX, cwY})) return;
    vh::Hull& hull = c.vessel->hull;
    hull.cwZPos = cwZPos;
    hull.cwZNeg = cwZNeg;
    hull.cwX = cwX;
    hull.cwY = cwY;
}

void VESSEL::SetWingAspect(double aspect) const {
    setHullNumber(vesselHandle_, "SetWingAspect", &vh::Hull::wingAspect, aspect);
}

void VESSEL::SetWingEffectiveness(double effectiveness) const {
    setHullNumber(vesselHandle_, "SetWingEffectiveness", &vh::Hull::wingEffectiveness, effectiveness);
}

void VESSEL::SetCrossSections(const VECTOR3& cs) const {
    setHullVector(vesselHandle_, "SetCrossSections", &vh::Hull::crossSections, cs);
}

void VESSEL::SetSurfaceFrictionCoeff(double lng, double lat) const {
    const Caller c = caller(vesselHandle_);
    if (!c) return;
    c.journal("SetSurfaceFrictionCoeff", lng, lat);
    if (!c.finite("SetSurfaceFrictionCoeff", {lng, lat})) return;
    c.vessel->hull.frictionLongitudinal = lng;
    c.vessel->hull.frictionLateral = lat;
}

void VESSEL::SetRotDrag(const VECTOR3& rotDrag) const {
    setHullVector(vesselHandle_, "SetRotDrag", &vh::Hull::rotDrag, rotDrag);
}

void VESSEL::SetPMI(const VECTOR3& pmi) const { setHullVector(vesselHandle_, "SetPMI", &vh::Hull::pmi, pmi); }

void VESSEL::SetTrimScale(double scale) const {
    setHullNumber(vesselHandle_, "SetTrimScale", &vh::Hull::trimScale, scale);
}

void VESSEL::SetCameraOffset(const VECTOR3& offset) const {
    setHullVector(vesselHandle_, "SetCameraOffset", &vh::Hull::cameraOffset, offset);
}

void VESSEL::EnableTransponder(bool enable) const {
    const Caller c = caller(vesselHandle_);
    if (!c) return;
    c.journal("EnableTransponder", enable);
    c.vessel->hull.transponder = enable;
}

void VESSEL::SetDockParams(const VECTOR3& pos, const VECTOR3& dir, const VECTOR3& rot) const {
    const Caller c = caller(vesselHandle_);
    if (!c) return;
    c.journal("SetDockParams", pos, dir, rot);
    if (!c.finite("SetDockParams", {pos.x, pos.y, pos.z, dir.x, dir.y, dir.z, rot.x, rot.y, rot.z})) return;
    // Defines the vessel's first docking port, or replaces it.
    if (c.vessel->docks.empty())
        c.vessel->add(c.vessel->docks, vh::DockPort{pos, dir, rot});
    else
        c.vessel->docks[0] = {pos, dir, rot};
}

void VESSEL::InitNavRadios(DWORD count) const {
    const Caller c = caller(vesselHandle_);
    if (!c) return;
    c.journal("InitNavRadios", static_cast<unsigned>(count));
    c.vessel->hull.navRadios = count;
}

// --- meshes -------------------------------------------------------------------

UINT VESSEL::AddMesh(MESHHANDLE mesh, const VECTOR3* offset) const {
    const Caller c = caller(vesselHandle_);
    if (!c) return 0;
    const std::size_t registered = c.host->meshRegistry().size();
    if (offset != nullptr)
        c.journal("AddMesh", describeRegistry(*c.host, mesh, HandleKind::mesh, "mesh", registered), *offset);
    else
        c.journal("AddMesh", describeRegistry(*c.host, mesh, HandleKind::mesh, "mesh", registered),
                  vh::JournalNull{});
    c.definition("AddMesh");
    vh::MeshSlot slot;
    slot.mesh = registryIndex(*c.host, mesh, HandleKind::mesh, registered);
    if (mesh != nullptr && slot.mesh == vh::kNone)
        c.misuse("AddMesh", vh::MisuseKind::handle, "a mesh handle this host did not give");
    if (offset != nullptr && c.finite("AddMesh", {offset->x, offset->y, offset->z})) {
        slot.hasOffset = true;
        slot.offset = *offset;
    }
    c.vessel->add(c.vessel->meshes, slot);
    return static_cast<UINT>(c.vessel->meshes.size() - 1);
}

void VESSEL::SetMeshVisibilityMode(UINT meshIndex, WORD mode) const {
    const Caller c = caller(vesselHandle_);
    if (!c) return;
    c.journal("SetMeshVisibilityMode", static_cast<unsigned>(meshIndex), static_cast<unsigned>(mode));
    if (meshIndex >= c.vessel->meshes.size())
        return c.misuse("SetMeshVisibilityMode", vh::MisuseKind::other,
                        "no mesh " + std::to_string(meshIndex));
    c.vessel->meshes[meshIndex].visibility = mode;
}

// --- attachments --------------------------------------------------------------

ATTACHMENTHANDLE VESSEL::CreateAttachment(bool toParent, const VECTOR3& pos, const VECTOR3& dir,
                                          const VECTOR3& rot, const char* id, bool loose) const {
    const Caller c = caller(vesselHandle_);
    if (!c) return nullptr;
    c.journal("CreateAttachment", toParent, pos, dir, rot, id, loose);
    c.definition("CreateAttachment");
    if (!c.finite("CreateAttachment", {pos.x, pos.y, pos.z, dir.x, dir.y, dir.z, rot.x, rot.y, rot.z}))
        return nullptr;
    VesselRecord& v = *c.vessel;
    vh::DenseRun<std::uint32_t>& side = toParent ? v.childSidePoints : v.parentSidePoints;
    vh::AttachmentPoint point;
    point.toParent = toParent;
    point.pos = pos;
    point.dir = dir;
    point.rot = rot;
    point.id = id != nullptr ? id : "";
    point.loose = loose;
    point.sideIndex = static_cast<std::uint32_t>(side.size());
    v.add(side, static_cast<std::uint32_t>(v.attachments.size()));
    v.add(v.attachments, std::move(point));
    v.add(v.links, vh::AttachmentLink{});
    return handleFor<ATTACHMENTHANDLE>(c, HandleKind::attachment, v.attachments.size() - 1);
}

ATTACHMENTHANDLE VESSEL::GetAttachmentHandle(bool toParent, DWORD i) const {
    const Caller c = caller(vesselHandle_);
    if (!c) return nullptr;
    c.journal("GetAttachmentHandle", toParent, static_cast<unsigned>(i));
    const vh::DenseRun<std::uint32_t>& side =
        toParent ? c.vessel->childSidePoints : c.vessel->parentSidePoints;
    if (i >= side.size()) return nullptr;
    return handleFor<ATTACHMENTHANDLE>(c, HandleKind::attachment, side[i]);
}

OBJHANDLE VESSEL::GetAttachmentStatus(ATTACHMENTHANDLE attachment) const {
    const Caller c = caller(vesselHandle_);
    if (!c) return nullptr;
    if (c.journaling()) c.journal("GetAttachmentStatus", describeAttachment(c, attachment));
    const std::uint32_t index = indexOf(c, attachment, HandleKind::attachment, c.vessel->links.size());
    if (index == vh::kNone) {
        c.misuse("GetAttachmentStatus", vh::MisuseKind::handle,
                 "an attachment handle the host did not give this vessel");
        return nullptr;
    }
    return c.host->handleOf(c.vessel->links[index].attached);
}

bool VESSEL::DetachChild(ATTACHMENTHANDLE attachment, double vel) const {
    const Caller c = caller(vesselHandle_);
    if (!c) return false;
    if (c.journaling()) c.journal("DetachChild", describeAttachment(c, attachment), vel);
    const std::uint32_t index = indexOf(c, attachment, HandleKind::attachment, c.vessel->attachments.size());
    if (index == vh::kNone) {
        c.misuse("DetachChild", vh::MisuseKind::handle,
                 "an attachment handle the host did not give this vessel");
        return false;
    }
    if (!c.finite("DetachChild", vel)) return false;
    const vh::AttachmentPoint& point = c.vessel->attachments[index];
    if (point.toParent) return false;
    return c.host->detach(c.id(), point.sideIndex, vel);
}

// --- propellant ---------------------------------------------------------------

PROPELLANT_HANDLE VESSEL::CreatePropellantResource(double maxMass, double mass, double efficiency) const {
    const Caller c = caller(vesselHandle_);
    if (!c) return nullptr;
    c.journal("CreatePropellantResource", maxMass, mass, efficiency);
    c.definition("CreatePropellantResource");
    if (!c.finite("CreatePropellantResource", {maxMass, mass, efficiency})) return nullptr;
    vh::Tank tank;
    tank.capacity = maxMass < 0.0 ? 0.0 : maxMass;
    tank.mass = mass < 0.0 || mass > tank.capacity ? tank.capacity : mass;  // -1: full
    c.vessel->add(c.vessel->tanks, tank);
    c.vessel->add(c.vessel->tankEfficiencies, vh::TankEfficiency{efficiency});
    return handleFor<PROPELLANT_HANDLE>(c, HandleKind::propellant, c.vessel->tanks.size() - 1);
}

void VESSEL::SetPropellantMass(PROPELLANT_HANDLE tank, double mass) const {
    const Caller c = caller(vesselHandle_);
    if (!c) return;
    if (c.journaling()) c.journal("SetPropellantMass", describeTank(c, tank), mass);
    const std::uint32_t index = indexOf(c, tank, HandleKind::propellant, c.vessel->tanks.size());
    if (index == vh::kNone)
        return c.misuse("SetPropellantMass", vh::MisuseKind::handle,
                        "a tank handle the host did not give this vessel");
    if (!c.finite("SetPropellantMass", mass)) return;
    vh::Tank& t = c.vessel->tanks[index];
    if (mass < 0.0 || mass > t.capacity) [[unlikely]] {
        coldly([&] {
            c.misuse("SetPropellantMass", vh::MisuseKind::range,
                     "mass " + vh::formatNumber(mass) + " outside 0 to " + vh::formatNumber(t.capacity));
        });
        mass = mass < 0.0 ? 0.0 : t.capacity;
    }
    c.vessel->setTankMass(c.host->marks(c.id().slot), index, mass);
}

double VESSEL::GetPropellantMass(PROPELLANT_HANDLE tank) const {
    const Caller c = caller(vesselHandle_);
    if (!c) return 0.0;
    if (c.journaling()) c.journal("GetPropellantMass", describeTank(c, tank));
    const std::uint32_t index = indexOf(c, tank, HandleKind::propellant, c.vessel->tanks.size());
    if (index == vh::kNone) {
        c.misuse("GetPropellantMass", vh::MisuseKind::handle,
                 "a tank handle the host did not give this vessel");
        return 0.0;
    }
    return c.vessel->tanks[index].mass;
}

// --- thrusters ----------------------------------------------------------------

THRUSTER_HANDLE VESSEL::CreateThruster(const VECTOR3& pos, const VECTOR3& dir, double maxThrust,
                                       PROPELLANT_HANDLE tank, double isp, double ispRef, double pRef) const {
    const Caller c = caller(vesselHandle_);
    if (!c) return nullptr;
    if (c.journaling())
        c.journal("CreateThruster", pos, dir, maxThrust, describeTank(c, tank), isp, ispRef, pRef);
    c.definition("CreateThruster");
    if (!c.finite("CreateThruster", {pos.x, pos.y, pos.z, dir.x, dir.y, dir.z, maxThrust, isp, ispRef, pRef}))
        return nullptr;
    vh::Thruster thruster;
    thruster.pos = pos;
    thruster.dir = dir;
    thruster.maxThrust = maxThrust;
    thruster.tank = indexOf(c, tank, HandleKind::propellant, c.vessel->tanks.size());
    if (tank != nullptr && thruster.tank == vh::kNone)
        c.misuse("CreateThruster", vh::MisuseKind::handle, "a tank handle the host did not give this vessel");
    thruster.isp = isp;
    c.vessel->add(c.vessel->thrusters, thruster);
    c.vessel->add(c.vessel->thrusterReferences, vh::ThrusterReference{ispRef, pRef});
    c.vessel->add(c.vessel->levels, 0.0);
    return handleFor<THRUSTER_HANDLE>(c, HandleKind::thruster, c.vessel->thrusters.size() - 1);
}

THGROUP_HANDLE VESSEL::CreateThrusterGroup(THRUSTER_HANDLE* thrusters, int count, THGROUP_TYPE type) const {
    const Caller c = caller(vesselHandle_);
    if (!c) return nullptr;
    const std::size_t taken = thrusters != nullptr && count > 0 ? static_cast<std::size_t>(count) : 0;
    if (c.host->journal().enabled()) {
        vh::JournalHandles listed;
        for (std::size_t i = 0; i < taken; ++i) listed.items.push_back(describeThruster(c, thrusters[i]));
        c.journal("CreateThrusterGroup", listed, count, type);
    }
    c.definition("CreateThrusterGroup");
    if (count < 0 || (count > 0 && thrusters == nullptr))
        c.misuse("CreateThrusterGroup", vh::MisuseKind::other,
                 "a count of " + std::to_string(count) + " with " +
                     (thrusters == nullptr ? "no array" : "an array"));
    if (vh::groupTypeName(type) == nullptr)
        c.misuse("CreateThrusterGroup", vh::MisuseKind::other,
                 "unknown group type " + std::to_string(static_cast<int>(type)));
    vh::ThrusterGroup group;
    group.type = type;
    for (std::size_t i = 0; i < taken; ++i) {
        const std::uint32_t index =
            indexOf(c, thrusters[i], HandleKind::thruster, c.vessel->thrusters.size());
        if (index == vh::kNone)
            c.misuse("CreateThrusterGroup", vh::MisuseKind::handle,
                     "entry " + std::to_string(i) + " is not a thruster of this vessel");
        else
            group.thrusters.push_back(index);
    }
    c.vessel->add(c.vessel->groups, std::move(group));
    return handleFor<THGROUP_HANDLE>(c, HandleKind::group, c.vessel->groups.size() - 1);
}

void VESSEL::SetThrusterLevel(THRUSTER_HANDLE thruster, double level) const {
    const Caller c = caller(vesselHandle_);
    if (!c) return;
    if (c.journaling()) c.journal("SetThrusterLevel", describeThruster(c, thruster), level);
    const std::uint32_t index = indexOf(c, thruster, HandleKind::thruster, c.vessel->thrusters.size());
    if (index == vh::kNone)
        return c.misuse("SetThrusterLevel", vh::MisuseKind::handle,
                        "a thruster handle the host did not give this vessel");
    if (!c.finite("SetThrusterLevel", level)) return;
    if (level < 0.0 || level > 1.0) [[unlikely]] {
        coldly([&] {
            c.misuse("SetThrusterLevel", vh::MisuseKind::range,
                     "level " + vh::formatNumber(level) + " outside 0 to 1 for thruster " + std::to_string(index));
        });
        level = level < 0.0 ? 0.0 : 1.0;
    }
    const double previous = c.vessel->setLevel(c.host->marks(c.id().slot), index, level);
    if (previous != level && c.host->observer() != nullptr)
        c.host->observer()->levelSet(c.id(), index, previous, level);
}

UINT VESSEL::AddExhaust(THRUSTER_HANDLE thruster, double length, double width, const VECTOR3& pos,
                        const VECTOR3& dir, SURFHANDLE texture) const {
    const Caller c = caller(vesselHandle_);
    if (!c) return 0;
    const std::size_t textures = c.host->textureRegistry().size();
    if (c.journaling())
        c.journal("AddExhaust", describeThruster(c, thruster), length, width, pos, dir,
                  describeRegistry(*c.host, texture, HandleKind::texture, "texture", textures));
    c.definition("AddExhaust");
    if (!c.finite("AddExhaust", {length, width, pos.x, pos.y, pos.z, dir.x, dir.y, dir.z})) return 0;
    const std::uint32_t index = indexOf(c, thruster, HandleKind::thruster, c.vessel->thrusters.size());
    if (index == vh::kNone) {
        c.misuse("AddExhaust", vh::MisuseKind::handle, "a thruster handle the host did not give this vessel");
        return 0;
    }
    vh::Exhaust exhaust;
    exhaust.thruster = index;
    exhaust.length = length;
    exhaust.width = width;
    exhaust.pos = pos;
    exhaust.dir = dir;
    exhaust.texture = registryIndex(*c.host, texture, HandleKind::texture, textures);
    if (texture != nullptr && exhaust.texture == vh::kNone)
        c.misuse("AddExhaust", vh::MisuseKind::handle, "a texture handle this host did not give");
    c.vessel->add(c.vessel->exhausts, exhaust);
    return static_cast<UINT>(c.vessel->exhausts.size() - 1);
}

// --- attitude mode ------------------------------------------------------------

int VESSEL::GetAttitudeMode() const {
    const Caller c = caller(vesselHandle_);
    if (!c) return 0;
    c.journal("GetAttitudeMode");
    return c.vessel->attitudeMode;
}

bool VESSEL::SetAttitudeMode(int mode) const {
    const Caller c = caller(vesselHandle_);
    if (!c) return false;
    c.journal("SetAttitudeMode", mode);
    if (!vh::attitudeModeAvailable(*c.vessel, mode)) return false;
    c.vessel->attitudeMode = mode;
    return true;
}

// --- scenario state -----------------------------------------------------------

void VESSEL::ParseScenarioLineEx(char* line, void* status) const {
    const Caller c = caller(vesselHandle_);
    if (!c) return;
    vh::ParseStatus* parse = c.host->parseStatus(status);
    c.journal("ParseScenarioLineEx", static_cast<const char*>(line),
              status == nullptr ? vh::JournalHandle{"status", 0, true}
                                : vh::JournalHandle{"status", 0, false, parse == nullptr});
    if (line == nullptr) return c.misuse("ParseScenarioLineEx", vh::MisuseKind::handle, "a null line");
    if (parse == nullptr)
        return c.misuse("ParseScenarioLineEx", vh::MisuseKind::handle,
                        "a status the host did not pass to ovcLoadStateEx");
    vh::parseDefaultStateLine(*c.vessel, line, *parse);
}

void VESSEL::SaveDefaultState(FILEHANDLE scn) const {
    const Caller c = caller(vesselHandle_);
    if (!c) return;
    if (c.journaling()) c.journal("SaveDefaultState", describeFile(scn));
    vh::ScenarioWriter* out = c.host->writer(scn);
    if (out == nullptr)
        return c.misuse("SaveDefaultState", vh::MisuseKind::handle,
                        "a file the host did not pass to ovcSaveState");
    vh::writeDefaultState(*c.host, *c.vessel, *out);
}

// --- oapi functions -----------------------------------------------------------

MESHHANDLE oapiLoadMeshGlobal(const char* name) {
    const Caller c = contextCaller();
    if (!c) return nullptr;
    c.journal("oapiLoadMeshGlobal", name);
    if (name == nullptr) {
        c.misuse("oapiLoadMeshGlobal", vh::MisuseKind::other, "a null name");
        return nullptr;
    }
    const std::uint32_t index = c.host->registerMesh(name);
    return vh::toHandle<MESHHANDLE>({HandleKind::mesh, 0, c.host->serial(), index});
}

SURFHANDLE oapiRegisterExhaustTexture(const char* name) {
    const Caller c = contextCaller();
    if (!c) return nullptr;
    c.journal("oapiRegisterExhaustTexture", name);
    if (name == nullptr) {
        c.misuse("oapiRegisterExhaustTexture", vh::MisuseKind::other, "a null name");
        return nullptr;
    }
    const std::uint32_t index = c.host->registerTexture(name);
    return vh::toHandle<SURFHANDLE>({HandleKind::texture, 0, c.host->serial(), index});
}

bool oapiReadScenario_nextline(FILEHANDLE scn, char*& line) {
    const Caller c = contextCaller();
    if (!c) return false;
    if (c.journaling()) c.journal("oapiReadScenario_nextline", describeFile(scn));
    vh::ScenarioReader* in = c.host->reader(scn);
    if (in == nullptr) {
        c.misuse("oapiReadScenario_nextline", vh::MisuseKind::handle,
                 "a file the host did not pass to ovcLoadStateEx");
        return false;
    }
    char* next = in->next();
    if (next == nullptr) return false;
    line = next;
    return true;
}

bool oapiDeleteVessel(OBJHANDLE vessel, OBJHANDLE cameraTarget) {
    Host* host = Host::current();
    if (host == nullptr) return false;
    const Caller c = contextCaller();
    if (c && c.journaling())
        c.journal("oapiDeleteVessel", describeVessel(*host, vessel), describeVessel(*host, cameraTarget));
    const VesselId id = host->idOf(vessel);
    if (!id.valid()) {
        if (c) c.misuse("oapiDeleteVessel", vh::MisuseKind::handle, "a vessel handle that names no vessel");
        return false;
    }
    host->requestDeletion(id);
    return true;
}
