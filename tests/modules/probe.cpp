// A small vessel for testing the module frame on its own: it defines a tank,
// a thruster in a rotation group and one of each attachment side; its
// timestep drains the tank, and its key hook handles the key 1 only.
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
        if (key != OAPI_KEY_1) return 0;
        SetThrusterLevel(thruster, 1.0);
        return 1;
    }

private:
    PROPELLANT_HANDLE tank = nullptr;
    THRUSTER_HANDLE thruster = nullptr;
};

OVC_DEFINE_MODULE(ProbeVessel)
