// A vessel whose own text is hostile to a terminal: its attachment ids, its
// mesh name and its exhaust texture hold control sequences, C1 controls,
// bytes that are not UTF-8 and valid non-ASCII text. It carries a child at
// its parent-side point and can ride on a parent. Its key hook handles:
//   1  releases its child
//   2  asks the host to delete the vessel
//   3  sets the level of a null thruster: one refused call for the summary
#include "frame/module.h"

class HostileTextVessel : public VESSEL {
public:
    HostileTextVessel(OBJHANDLE hVessel, int flightModel) noexcept : VESSEL(hVessel, flightModel) {}

    void setClassCaps(FILEHANDLE) {
        SetEmptyMass(100.0);
        tank = CreatePropellantResource(10.0);
        thruster = CreateThruster({0, 0, 0}, {0, 0, 1}, 10.0, tank, 1000.0);
        AddExhaust(thruster, 1.0, 0.5, {0, 0, -1}, {0, 0, -1}, oapiRegisterExhaustTexture("T\x07\x7f\xc2\x85 D\xc3\xb4me"));
        childPoint = CreateAttachment(false, {0, 1, 0}, {0, 1, 0}, {0, 0, 1}, "P\x1b]0;owned\x07 D\xc3\xb4me");
        CreateAttachment(true, {0, -1, 0}, {0, -1, 0}, {0, 0, 1}, "C\x1b[2J\xc2\x9b\xff \xe8\x88\xb9");
        AddMesh(oapiLoadMeshGlobal("M\r\x1b[2J\xe2\x82 \xe8\x88\xb9"));
    }
    void loadState(FILEHANDLE scn, void* status) { frame::loadDefaultState(*this, scn, status); }
    void saveState(FILEHANDLE scn) { frame::saveDefaultState(*this, scn); }
    void timestep(double) {}
    int consumeKey(DWORD key) {
        switch (key) {
            case OAPI_KEY_1: DetachChild(childPoint, 1.0); return 1;
            case OAPI_KEY_2: oapiDeleteVessel(GetHandle()); return 1;
            case OAPI_KEY_3: SetThrusterLevel(nullptr, 1.0); return 1;
            default: return 0;
        }
    }

private:
    PROPELLANT_HANDLE tank = nullptr;
    THRUSTER_HANDLE thruster = nullptr;
    ATTACHMENTHANDLE childPoint = nullptr;
};

OVC_DEFINE_MODULE(HostileTextVessel)
