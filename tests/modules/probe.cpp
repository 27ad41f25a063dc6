// A small vessel for testing the module frame on its own: a tank, a thruster
// in a rotation group and one attachment point of each side. Its timestep
// halves the tank; its key hook handles three keys:
//   1  sets the thruster to full
//   2  asks the host to delete the vessel
//   3  passes null and made-up handles to the host; the thruster's level is
//      then set to what the host answered for them (all neutral: 0)
#include <cstdint>

#include "frame/module.h"

class ProbeVessel : public VESSEL {
public:
    ProbeVessel(OBJHANDLE hVessel, int flightModel) noexcept : VESSEL(hVessel, flightModel) {}

    void setClassCaps(FILEHANDLE) {
        SetSize(2.0);
        SetEmptyMass(100.0);
        tank = CreatePropellantResource(10.0);
        thruster = CreateThruster({1, 0, 0}, {0, 1, 0}, 50.0, tank, 1000.0);
        THRUSTER_HANDLE group[] = {thruster};
        CreateThrusterGroup(group, 1, THGROUP_ATT_PITCHUP);
        CreateAttachment(false, {0, 1, 0}, {0, 1, 0}, {0, 0, 1}, "P1");
        CreateAttachment(true, {0, -1, 0}, {0, -1, 0}, {0, 0, 1}, "C1");
        AddMesh(oapiLoadMeshGlobal("Probe"));
    }
    void loadState(FILEHANDLE scn, void* status) { frame::loadDefaultState(*this, scn, status); }
    void saveState(FILEHANDLE scn) { frame::saveDefaultState(*this, scn); }
    void timestep(double) { SetPropellantMass(tank, GetPropellantMass(tank) * 0.5); }
    int consumeKey(DWORD key) {
        switch (key) {
            case OAPI_KEY_1: SetThrusterLevel(thruster, 1.0); return 1;
            case OAPI_KEY_2: oapiDeleteVessel(GetHandle()); return 1;
            case OAPI_KEY_3: misuseHandles(); return 1;
            default: return 0;
        }
    }

private:
    void misuseHandles() {
        auto* madeUpTank = reinterpret_cast<PROPELLANT_HANDLE>(std::uintptr_t{0x1234});
        auto* madeUpPoint = reinterpret_cast<ATTACHMENTHANDLE>(std::uintptr_t{0x5678});
        SetThrusterLevel(nullptr, 1.0);
        SetPropellantMass(madeUpTank, 5.0);
        double answers = GetPropellantMass(nullptr) + GetPropellantMass(madeUpTank);
        answers += GetAttachmentStatus(madeUpPoint) != nullptr ? 1.0 : 0.0;
        answers += DetachChild(nullptr, 1.0) ? 1.0 : 0.0;
        answers += GetAttachmentHandle(false, 99) != nullptr ? 1.0 : 0.0;
        SetThrusterLevel(thruster, answers);
    }

    PROPELLANT_HANDLE tank = nullptr;
    THRUSTER_HANDLE thruster = nullptr;
};

OVC_DEFINE_MODULE(ProbeVessel)
