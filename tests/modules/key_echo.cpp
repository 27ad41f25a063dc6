// A vessel that shows the host's key-state array: for every byte of it that
// is not zero, in code order, it sets its tank's mass to the key code and its
// thruster's level to the byte over 256 (0x80 shows as 0.5). It consumes
// nothing.
#include "frame/module.h"

class KeyEchoVessel : public VESSEL {
public:
    KeyEchoVessel(OBJHANDLE hVessel, int flightModel) noexcept : VESSEL(hVessel, flightModel) {}

    void setClassCaps(FILEHANDLE) {
        SetEmptyMass(100.0);
        tank = CreatePropellantResource(OAPI_KEY_STATE_SIZE);
        thruster = CreateThruster({0, 0, 0}, {0, 0, 1}, 10.0, tank, 1000.0);
    }
    void loadState(FILEHANDLE scn, void* status) { frame::loadDefaultState(*this, scn, status); }
    void saveState(FILEHANDLE scn) { frame::saveDefaultState(*this, scn); }
    void timestep(double) {}
    int consumeKey(DWORD) { return 0; }

    void echo(const char* kstate) const {
        for (int code = 0; code < OAPI_KEY_STATE_SIZE; ++code) {
            const auto byte = static_cast<unsigned char>(kstate[code]);
            if (byte == 0) continue;
            SetPropellantMass(tank, code);
            SetThrusterLevel(thruster, byte / 256.0);
        }
    }

private:
    PROPELLANT_HANDLE tank = nullptr;
    THRUSTER_HANDLE thruster = nullptr;
};

using frame::asVessel;

OVC_MODULE_EXPORT VESSEL* OVC_CALL ovcInit(OBJHANDLE hVessel, int flightModel) {
    return frame::createVessel<KeyEchoVessel>(hVessel, flightModel);
}
OVC_MODULE_EXPORT void OVC_CALL ovcExit(VESSEL* vessel) { frame::destroyVessel<KeyEchoVessel>(vessel); }
OVC_MODULE_EXPORT void OVC_CALL ovcSetClassCaps(VESSEL* vessel, FILEHANDLE cfg) {
    asVessel<KeyEchoVessel>(vessel).setClassCaps(cfg);
}
OVC_MODULE_EXPORT void OVC_CALL ovcLoadStateEx(VESSEL* vessel, FILEHANDLE scn, void* status) {
    asVessel<KeyEchoVessel>(vessel).loadState(scn, status);
}
OVC_MODULE_EXPORT void OVC_CALL ovcSaveState(VESSEL* vessel, FILEHANDLE scn) {
    asVessel<KeyEchoVessel>(vessel).saveState(scn);
}
OVC_MODULE_EXPORT void OVC_CALL ovcTimestep(VESSEL* vessel, double simt) {
    asVessel<KeyEchoVessel>(vessel).timestep(simt);
}
OVC_MODULE_EXPORT int OVC_CALL ovcConsumeBufferedKey(VESSEL* vessel, DWORD, bool, char* kstate) {
    asVessel<KeyEchoVessel>(vessel).echo(kstate);
    return 0;
}
