// The host operations a module calls: the VESSEL members and the oapi
// functions, acting on the records of the host whose module call is running.
//
// Each operation begins with one HostCall, which resolves its vessel, journals
// it when the journal is on, and checks its handles and values; a null or
// foreign handle makes it do nothing and return the neutral result.
#include "frame/host/oapi.h"
#include "frame/host/vessel.h"
#include "host/core/host_call.h"

using vh::HandleKind;
using vh::HostCall;
using vh::MisuseKind;
using vh::VesselRecord;

namespace {

// A hull parameter that takes one value: journaled, ignored when not finite.
void setHullNumber(OBJHANDLE self, const char* name, double vh::Hull::*field, double value) {
    // The caller passes its own member name, so the call is made under the name the module used
    // and not under this helper.
    const HostCall c(name, self);
    if (!c) return;
    // Journaled before the value is tested, so a value that is then ignored still reaches the
    // journal.
    c.journal(value);
    if (c.finite(value)) c.vessel().hull.*field = value;
}

// The vector counterpart of setHullNumber(): the three components stand or fall together, so one
// NaN leaves the previous vector whole instead of mixing old and new parts.
void setHullVector(OBJHANDLE self, const char* name, vh::Vec3 vh::Hull::*field, const VECTOR3& value) {
    const HostCall c(name, self);
    if (!c) return;
    c.journal(value);
    if (c.finite({value.x, value.y, value.z})) c.vessel().hull.*field = value;
}

}  // namespace

// --- construction and identity ----------------------------------------------

VESSEL::VESSEL(OBJHANDLE hVessel, int fmodel) noexcept : vesselHandle_(hVessel), flightModel_(fmodel) {}

// Destroying this object does not remove the vessel: its record stays in the host's table until
// Host::freeRecord() takes it out.
VESSEL::~VESSEL() = default;

OBJHANDLE VESSEL::GetHandle() const {
    const HostCall c("GetHandle", vesselHandle_);
    // The stored handle is given out only while the call resolves; otherwise the module gets null
    // and not a handle it could go on using.
    if (!c) return nullptr;
    c.journal();
    return vesselHandle_;
}

// --- hull ---------------------------------------------------------------------

void VESSEL::SetSize(double size) const {
    const HostCall c("SetSize", vesselHandle_);
    if (!c) return;
    c.journal(size);
    if (!c.finite(size)) return;
    c.vessel().hull.size = size;
    // The host is told of the size as well as the record, so other code that changes hull.size has
    // to make this call too.
    c.host()->noteVesselSize(size);
}

void VESSEL::SetEmptyMass(double emptyMass) const {
    const HostCall c("SetEmptyMass", vesselHandle_);
    if (!c) return;
    c.journal(emptyMass);
    if (!c.finite(emptyMass)) return;
    // Zero is accepted. A negative mass is reported and dropped, so the earlier mass stands;
    // SetPropellantMass() differs in that it clamps and still stores.
    if (emptyMass < 0.0)
        return c.misuse(MisuseKind::range, "negative mass " + vh::formatNumber(emptyMass) + " ignored");
    c.vessel().setEmptyMass(emptyMass);
}

void VESSEL::SetCW(double cwZPos, double cwZNeg, double cwX, double cwY) const {
    const HostCall c("SetCW", vesselHandle_);
    if (!c) return;
    c.journal(cwZPos, cwZNeg, cwX, cwY);
    // The four coefficients are tested together before the first is written, so a bad one cannot
    // leave the hull with half of a new set.
    if (!c.finite({cwZPos, cwZNeg, cwX, cwY})) return;
    vh::Hull& hull = c.vessel().hull;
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
    const HostCall c("SetSurfaceFrictionCoeff", vesselHandle_);
    if (!c) return;
    c.journal(lng, lat);
    if (!c.finite({lng, lat})) return;
    c.vessel().hull.frictionLongitudinal = lng;
    c.vessel().hull.frictionLateral = lat;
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
    const HostCall c("EnableTransponder", vesselHandle_);
    if (!c) return;
    c.journal(enable);
    c.vessel().hull.transponder = enable;
}

void VESSEL::SetDockParams(const VECTOR3& pos, const VECTOR3& dir, const VECTOR3& rot) const {
    const HostCall c("SetDockParams", vesselHandle_);
    if (!c) return;
    c.journal(pos, dir, rot);
    if (!c.finite({pos.x, pos.y, pos.z, dir.x, dir.y, dir.z, rot.x, rot.y, rot.z})) return;
    // Defines the vessel's first docking port, or replaces it.
    VesselRecord& v = c.vessel();
    // Calling this again overwrites docks[0], so repeated calls through this member never add a
    // second port.
    if (v.docks.empty())
        v.add(v.docks, vh::DockPort{pos, dir, rot});
    else
        v.docks[0] = {pos, dir, rot};
}

void VESSEL::InitNavRadios(DWORD count) const {
    const HostCall c("InitNavRadios", vesselHandle_);
    if (!c) return;
    c.journal(static_cast<unsigned>(count));
    c.vessel().hull.navRadios = count;
}

// --- meshes -------------------------------------------------------------------

UINT VESSEL::AddMesh(MESHHANDLE mesh, const VECTOR3* offset) const {
    const HostCall c("AddMesh", vesselHandle_);
    if (!c) return 0;
    // The offset is a pointer and may be null, so it is dereferenced for the journal only on this
    // branch; the other one records an explicit null.
    if (offset != nullptr)
        c.journal(mesh, *offset);
    else
        c.journal(mesh, vh::JournalNull{});
    c.definition();
    vh::MeshSlot slot;
    slot.mesh = c.optional(mesh);
    // A non-finite offset does not reject the mesh. The slot is still added, without the offset,
    // so the meshes added after it keep the indices the module counts on.
    if (offset != nullptr && c.finite({offset->x, offset->y, offset->z})) {
        slot.hasOffset = true;
        slot.offset = *offset;
    }
    VesselRecord& v = c.vessel();
    v.add(v.meshes, slot);
    // The result is the position in meshes, the same number SetMeshVisibilityMode() takes: the
    // third mesh added gives 2.
    return static_cast<UINT>(v.meshes.size() - 1);
}

void VESSEL::SetMeshVisibilityMode(UINT meshIndex, WORD mode) const {
    const HostCall c("SetMeshVisibilityMode", vesselHandle_);
    if (!c) return;
    c.journal(static_cast<unsigned>(meshIndex), static_cast<unsigned>(mode));
    // The index is unsigned, so this one test covers both ends: a module passing -1 arrives here
    // as a huge number and is refused.
    if (meshIndex >= c.vessel().meshes.size())
        return c.misuse(MisuseKind::other, "no mesh " + std::to_string(meshIndex));
    c.vessel().meshes[meshIndex].visibility = mode;
}

// --- attachments --------------------------------------------------------------

ATTACHMENTHANDLE VESSEL::CreateAttachment(bool toParent, const VECTOR3& pos, const VECTOR3& dir, const VECTOR3& rot,
                                          const char* id, bool loose) const {
    const HostCall c("CreateAttachment", vesselHandle_);
    if (!c) return nullptr;
    c.journal(toParent, pos, dir, rot, id, loose);
    c.definition();
    if (!c.finite({pos.x, pos.y, pos.z, dir.x, dir.y, dir.z, rot.x, rot.y, rot.z})) return nullptr;
    // Tested before any list is touched, so a refused creation leaves attachments, links and the
    // side list at matching lengths.
    if (!c.capacityFor(HandleKind::attachment)) return nullptr;
    VesselRecord& v = c.vessel();
    // Points of both kinds share attachments, in order of creation; each side list holds indices
    // into it. A toParent point is one by which this vessel rides as the child, hence the
    // child-side list.
    vh::DenseRun<std::uint32_t>& side = toParent ? v.childSidePoints : v.parentSidePoints;
    vh::AttachmentPoint point;
    point.toParent = toParent;
    point.pos = pos;
    point.dir = dir;
    point.rot = rot;
    // A std::string may not be built from a null pointer, so a missing id becomes an empty one.
    point.id = id != nullptr ? id : "";
    point.loose = loose;
    // The number within its own side, which ATTACHED lines use. Creating a parent-side, a
    // child-side and another parent-side point gives attachments 0, 1 and 2, but side indices 0, 0
    // and 1.
    point.sideIndex = static_cast<std::uint32_t>(side.size());
    // Must come before the point itself is added: size() is still the index the point is about to
    // get. After the next line it would be one too high.
    v.add(side, static_cast<std::uint32_t>(v.attachments.size()));
    v.add(v.attachments, std::move(point));
    // links runs parallel to attachments, and GetAttachmentStatus() reads it with the index of the
    // point, so each new point needs its entry here.
    v.add(v.links, vh::AttachmentLink{});
    return c.handleFor<ATTACHMENTHANDLE>(v.attachments.size() - 1);
}

ATTACHMENTHANDLE VESSEL::GetAttachmentHandle(bool toParent, DWORD i) const {
    const HostCall c("GetAttachmentHandle", vesselHandle_);
    if (!c) return nullptr;
    c.journal(toParent, static_cast<unsigned>(i));
    const vh::DenseRun<std::uint32_t>& side = toParent ? c.vessel().childSidePoints : c.vessel().parentSidePoints;
    // Running past the end gives null without a misuse report, so a module can count i upwards
    // until it gets null.
    if (i >= side.size()) return nullptr;
    return c.handleFor<ATTACHMENTHANDLE>(side[i]);
}

OBJHANDLE VESSEL::GetAttachmentStatus(ATTACHMENTHANDLE attachment) const {
    const HostCall c("GetAttachmentStatus", vesselHandle_);
    if (!c) return nullptr;
    c.journal(attachment);
    const std::uint32_t index = c.required(attachment);
    if (index == vh::kNone) return nullptr;
    // handleOf() gives null for an id that is not alive, so a link to a vessel that has since been
    // deleted reads as nothing attached.
    return c.host()->handleOf(c.vessel().links[index].attached);
}

bool VESSEL::DetachChild(ATTACHMENTHANDLE attachment, double vel) const {
    const HostCall c("DetachChild", vesselHandle_);
    if (!c) return false;
    c.journal(attachment, vel);
    const std::uint32_t index = c.required(attachment);
    if (index == vh::kNone || !c.finite(vel)) return false;
    const vh::AttachmentPoint& point = c.vessel().attachments[index];
    // A toParent point is the child's end of a link. Release goes through the parent's end, so
    // such a point is refused here without a report.
    if (point.toParent) return false;
    // detach() is given the side index, not the index in attachments: for the second parent-side
    // point, stored at attachments 2, it is 1.
    return c.host()->detach(c.id(), point.sideIndex, vel);
}

// --- propellant ---------------------------------------------------------------

PROPELLANT_HANDLE VESSEL::CreatePropellantResource(double maxMass, double mass, double efficiency) const {
    const HostCall c("CreatePropellantResource", vesselHandle_);
    if (!c) return nullptr;
    c.journal(maxMass, mass, efficiency);
    c.definition();
    if (!c.finite({maxMass, mass, efficiency})) return nullptr;
    if (!c.capacityFor(HandleKind::propellant)) return nullptr;
    vh::Tank tank;
    tank.capacity = maxMass < 0.0 ? 0.0 : maxMass;
    // With a capacity of 500, a mass of 600 or -1 gives 500, while 0 gives an empty tank. A
    // negative maxMass has become a capacity of 0 by now, so the mass ends at 0 whatever was
    // asked.
    tank.mass = mass < 0.0 || mass > tank.capacity ? tank.capacity : mass;  // -1: full
    VesselRecord& v = c.vessel();
    v.add(v.tanks, tank);
    // Efficiencies sit in a list parallel to tanks, so both must grow together for one index to
    // fit both.
    v.add(v.tankEfficiencies, vh::TankEfficiency{efficiency});
    return c.handleFor<PROPELLANT_HANDLE>(v.tanks.size() - 1);
}

void VESSEL::SetPropellantMass(PROPELLANT_HANDLE tank, double mass) const {
    const HostCall c("SetPropellantMass", vesselHandle_);
    if (!c) return;
    c.journal(tank, mass);
    const std::uint32_t index = c.required(tank);
    if (index == vh::kNone || !c.finite(mass)) return;
    const double capacity = c.vessel().tanks[index].capacity;
    // NaN has already been turned away, so these two comparisons settle every remaining value.
    if (mass < 0.0 || mass > capacity) [[unlikely]] {
        vh::coldly([&] {
            c.misuse(MisuseKind::range,
                     "mass " + vh::formatNumber(mass) + " outside 0 to " + vh::formatNumber(capacity));
        });
        // The call still takes effect at the nearer bound: with a capacity of 500, 620 stores 500
        // and -3 stores 0. Here a negative mass means empty, whereas CreatePropellantResource()
        // takes it as full.
        mass = mass < 0.0 ? 0.0 : capacity;
    }
    c.vessel().setTankMass(c.host()->marks(c.id().slot), index, mass);
}

double VESSEL::GetPropellantMass(PROPELLANT_HANDLE tank) const {
    const HostCall c("GetPropellantMass", vesselHandle_);
    if (!c) return 0.0;
    c.journal(tank);
    const std::uint32_t index = c.required(tank);
    // kNone marks a handle that did not resolve and is not an index, so it is tested before tanks
    // is read.
    return index == vh::kNone ? 0.0 : c.vessel().tanks[index].mass;
}

// --- thrusters ----------------------------------------------------------------

THRUSTER_HANDLE VESSEL::CreateThruster(const VECTOR3& pos, const VECTOR3& dir, double maxThrust, PROPELLANT_HANDLE tank,
                                       double isp, double ispRef, double pRef) const {
    const HostCall c("CreateThruster", vesselHandle_);
    if (!c) return nullptr;
    c.journal(pos, dir, maxThrust, tank, isp, ispRef, pRef);
    c.definition();
    if (!c.finite({pos.x, pos.y, pos.z, dir.x, dir.y, dir.z, maxThrust, isp, ispRef, pRef})) return nullptr;
    if (!c.capacityFor(HandleKind::thruster)) return nullptr;
    vh::Thruster thruster;
    thruster.pos = pos;
    thruster.dir = dir;
    thruster.maxThrust = maxThrust;
    // The result is stored without a test, so a thruster without a usable tank is still created;
    // compare AddExhaust(), which gives up when its thruster does not resolve.
    thruster.tank = c.optional(tank);
    thruster.isp = isp;
    VesselRecord& v = c.vessel();
    v.add(v.thrusters, thruster);
    v.add(v.thrusterReferences, vh::ThrusterReference{ispRef, pRef});
    // Three lists share the thruster index. writeDefaultState() reads levels for every entry of
    // thrusters, so a thruster without its level would be read past the end. A new thruster starts
    // at level 0.
    v.add(v.levels, 0.0);
    return c.handleFor<THRUSTER_HANDLE>(v.thrusters.size() - 1);
}

THGROUP_HANDLE VESSEL::CreateThrusterGroup(THRUSTER_HANDLE* thrusters, int count, THGROUP_TYPE type) const {
    const HostCall c("CreateThrusterGroup", vesselHandle_);
    if (!c) return nullptr;
    // A null array or a negative count becomes an empty list. This keeps the journal and the loop
    // below from reading through null, and keeps -1 from turning into an enormous std::size_t.
    const vh::ThrusterList listed{thrusters, thrusters != nullptr && count > 0 ? static_cast<std::size_t>(count) : 0};
    c.journal(listed, count, type);
    c.definition();
    // Reported, but not a reason to stop: the group is still created, with no thrusters in it, and
    // the module gets a handle. An unknown type below is treated the same way.
    if (count < 0 || (count > 0 && thrusters == nullptr))
        c.misuse(MisuseKind::other,
                 "a count of " + std::to_string(count) + " with " + (thrusters == nullptr ? "no array" : "an array"));
    if (vh::groupTypeName(type) == nullptr)
        c.misuse(MisuseKind::other, "unknown group type " + std::to_string(static_cast<int>(type)));
    if (!c.capacityFor(HandleKind::group)) return nullptr;
    VesselRecord& v = c.vessel();
    // The index list draws its memory from the vessel's own pools, so it must not outlive them.
    vh::ThrusterGroup group{type, std::pmr::vector<std::uint32_t>(&v.pools.smallBlocks)};
    group.thrusters.reserve(listed.count);
    for (std::size_t i = 0; i < listed.count; ++i) {
        const std::uint32_t index = c.indexOf(thrusters[i]);
        // A bad entry is skipped and the rest are kept: of three entries with the second one
        // foreign, the group holds two. The message gives the position in the module's array, not
        // a thruster index.
        if (index == vh::kNone)
            c.misuse(MisuseKind::handle, "entry " + std::to_string(i) + " is not a thruster of this vessel");
        else
            group.thrusters.push_back(index);
    }
    // attitudeModeAvailable() searches this list by type, so groups have to be created before
    // SetAttitudeMode() or an ATTMODE line can select a mode that needs them.
    v.add(v.groups, std::move(group));
    return c.handleFor<THGROUP_HANDLE>(v.groups.size() - 1);
}

void VESSEL::SetThrusterLevel(THRUSTER_HANDLE thruster, double level) const {
    const HostCall c("SetThrusterLevel", vesselHandle_);
    if (!c) return;
    c.journal(thruster, level);
    const std::uint32_t index = c.required(thruster);
    // Non-finite levels leave here, before the clamp: NaN compares false with both bounds and
    // would otherwise pass through as if in range.
    if (index == vh::kNone || !c.finite(level)) return;
    if (level < 0.0 || level > 1.0) [[unlikely]] {
        vh::coldly([&] {
            c.misuse(MisuseKind::range,
                     "level " + vh::formatNumber(level) + " outside 0 to 1 for thruster " + std::to_string(index));
        });
        level = level < 0.0 ? 0.0 : 1.0;
    }
    // The setter returns the level it replaced, which saves a separate read before the write and
    // gives the observer both values.
    const double previous = c.vessel().setLevel(c.host()->marks(c.id().slot), index, level);
    // The comparison uses the clamped level, so asking for 1.5 on a thruster already at 1 reports
    // the misuse but no change to the observer.
    if (previous != level && c.host()->observer() != nullptr)
        c.host()->observer()->levelSet(c.id(), index, previous, level);
}

UINT VESSEL::AddExhaust(THRUSTER_HANDLE thruster, double length, double width, const VECTOR3& pos, const VECTOR3& dir,
                        SURFHANDLE texture) const {
    const HostCall c("AddExhaust", vesselHandle_);
    if (!c) return 0;
    c.journal(thruster, length, width, pos, dir, texture);
    c.definition();
    if (!c.finite({length, width, pos.x, pos.y, pos.z, dir.x, dir.y, dir.z})) return 0;
    const std::uint32_t index = c.required(thruster);
    if (index == vh::kNone) return 0;
    vh::Exhaust exhaust;
    // The exhaust keeps the thruster's index and not its handle, so it relies on thrusters staying
    // at their places in the list.
    exhaust.thruster = index;
    exhaust.length = length;
    exhaust.width = width;
    exhaust.pos = pos;
    exhaust.dir = dir;
    exhaust.texture = c.optional(texture);
    VesselRecord& v = c.vessel();
    v.add(v.exhausts, exhaust);
    return static_cast<UINT>(v.exhausts.size() - 1);
}

// --- attitude mode ------------------------------------------------------------

int VESSEL::GetAttitudeMode() const {
    const HostCall c("GetAttitudeMode", vesselHandle_);
    if (!c) return 0;
    c.journal();
    return c.vessel().attitudeMode;
}

bool VESSEL::SetAttitudeMode(int mode) const {
    const HostCall c("SetAttitudeMode", vesselHandle_);
    if (!c) return false;
    c.journal(mode);
    // An unavailable mode is an ordinary answer, not misuse: the current mode stays and the module
    // gets false. A vessel with only rotation groups accepts RCS_NONE and RCS_ROT but not RCS_LIN.
    if (!vh::attitudeModeAvailable(c.vessel(), mode)) return false;
    c.vessel().attitudeMode = mode;
    return true;
}

// --- scenario state -----------------------------------------------------------

void VESSEL::ParseScenarioLineEx(char* line, void* status) const {
    const HostCall c("ParseScenarioLineEx", vesselHandle_);
    if (!c) return;
    // Looked up before journaling, because the entry has to tell three cases apart: a null status,
    // one the host knows and one it does not.
    vh::ParseStatus* parse = c.host()->parseStatus(status);
    c.journal(static_cast<const char*>(line), status == nullptr
                                                  ? vh::JournalHandle{"status", 0, true}
                                                  : vh::JournalHandle{"status", 0, false, parse == nullptr});
    if (line == nullptr) return c.misuse(MisuseKind::handle, "a null line");
    if (parse == nullptr) return c.misuse(MisuseKind::handle, "a status the host did not pass to ovcLoadStateEx");
    // Errors in the line go to the diagnostics of the status, not back to the module. A line whose
    // first word is not a known key is kept with the vessel and written out again by
    // SaveDefaultState().
    vh::parseDefaultStateLine(c.vessel(), line, *parse);
}

void VESSEL::SaveDefaultState(FILEHANDLE scn) const {
    const HostCall c("SaveDefaultState", vesselHandle_);
    if (!c) return;
    c.journal(scn);
    // The handle is looked up through the host and not cast, so one that is not a current writer
    // gives null here instead of being written through.
    vh::ScenarioWriter* out = c.host()->writer(scn);
    if (out == nullptr) return c.misuse(MisuseKind::handle, "a file the host did not pass to ovcSaveState");
    vh::writeDefaultState(*c.host(), c.vessel(), *out);
}

// --- oapi functions -----------------------------------------------------------

MESHHANDLE oapiLoadMeshGlobal(const char* name) {
    // The oapi functions name no vessel to resolve, so this HostCall gets only the function's
    // name.
    const HostCall c("oapiLoadMeshGlobal");
    if (!c) return nullptr;
    c.journal(name);
    if (name == nullptr) {
        // Two statements here, where the void members write "return c.misuse(...)": this function
        // has a handle to return.
        c.misuse(MisuseKind::other, "a null name");
        return nullptr;
    }
    return c.registered<MESHHANDLE>(c.host()->registerMesh(name));
}

SURFHANDLE oapiRegisterExhaustTexture(const char* name) {
    const HostCall c("oapiRegisterExhaustTexture");
    if (!c) return nullptr;
    c.journal(name);
    if (name == nullptr) {
        c.misuse(MisuseKind::other, "a null name");
        return nullptr;
    }
    return c.registered<SURFHANDLE>(c.host()->registerTexture(name));
}

bool oapiReadScenario_nextline(FILEHANDLE scn, char*& line) {
    const HostCall c("oapiReadScenario_nextline");
    if (!c) return false;
    c.journal(scn);
    vh::ScenarioReader* in = c.host()->reader(scn);
    if (in == nullptr) {
        c.misuse(MisuseKind::handle, "a file the host did not pass to ovcLoadStateEx");
        return false;
    }
    char* next = in->next();
    // False also stands for the plain end of the lines, which is not reported. The caller's
    // pointer is left as it was, so it must not be read after a false result.
    if (next == nullptr) return false;
    // This points into the reader's single buffer, which the next call overwrites; a module that
    // wants to keep the text has to copy it first.
    line = next;
    return true;
}

bool oapiDeleteVessel(OBJHANDLE vessel, OBJHANDLE cameraTarget) {
    // Any vessel's code may ask, even outside an entry point.
    const HostCall c("oapiDeleteVessel");
    // The host is tested separately from the call, since it can be there while c is false. In that
    // case the deletion goes ahead, and the journal and misuse steps, which need c, are left out.
    vh::Host* host = c.host();
    if (host == nullptr) return false;
    if (c) c.journal(vessel, cameraTarget);
    // The handle carries the slot's generation, which freeRecord() raises. A handle made at
    // generation 5 no longer resolves once its vessel is freed and the slot stands at 6, so it
    // cannot delete the slot's next vessel.
    const vh::VesselId id = host->idOf(vessel);
    if (!id.valid()) {
        if (c) c.misuse(MisuseKind::handle, "a vessel handle that names no vessel");
        return false;
    }
    // The record is not freed here, so true means that the request was passed on, not that the
    // vessel is already gone.
    host->requestDeletion(id);
    return true;
}
