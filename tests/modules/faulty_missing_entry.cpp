// Fault: ovcTimestep is missing, so the host cannot bind the module.
#include "tests/modules/faulty_vessel.h"

// Forwards six entry points to a SoundVessel that ovcInit creates and ovcExit destroys; the calls
// between get it back as a VESSEL pointer, so all of them must name the same class.
OVC_MODULE_EXPORT VESSEL* OVC_CALL ovcInit(OBJHANDLE hVessel, int flightModel) {
    return frame::createVessel<SoundVessel>(hVessel, flightModel);
}
OVC_MODULE_EXPORT void OVC_CALL ovcExit(VESSEL* vessel) { frame::destroyVessel<SoundVessel>(vessel); }
OVC_MODULE_EXPORT void OVC_CALL ovcSetClassCaps(VESSEL* vessel, FILEHANDLE cfg) {
    frame::asVessel<SoundVessel>(vessel).setClassCaps(cfg);
}
OVC_MODULE_EXPORT void OVC_CALL ovcLoadStateEx(VESSEL* vessel, FILEHANDLE scn, void* status) {
    frame::asVessel<SoundVessel>(vessel).loadState(scn, status);
}
OVC_MODULE_EXPORT void OVC_CALL ovcSaveState(VESSEL* vessel, FILEHANDLE scn) {
    frame::asVessel<SoundVessel>(vessel).saveState(scn);
}
// The key goes through filterKey with its down flag and key state, not straight to consumeKey.
OVC_MODULE_EXPORT int OVC_CALL ovcConsumeBufferedKey(VESSEL* vessel, DWORD key, bool down, char* kstate) {
    return frame::filterKey(frame::asVessel<SoundVessel>(vessel), key, down, kstate);
}
