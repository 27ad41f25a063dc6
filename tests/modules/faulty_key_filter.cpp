// Fault: the module hands every key event to its hook, releases and
// modifiers included, and so consumes K whatever is held.
#include "tests/modules/faulty_vessel.h"

using frame::asVessel;

OVC_MODULE_EXPORT VESSEL* OVC_CALL ovcInit(OBJHANDLE hVessel, int flightModel) {
    return frame::createVessel<SoundVessel>(hVessel, flightModel);
}
OVC_MODULE_EXPORT void OVC_CALL ovcExit(VESSEL* vessel) { frame::destroyVessel<SoundVessel>(vessel); }
OVC_MODULE_EXPORT void OVC_CALL ovcSetClassCaps(VESSEL* vessel, FILEHANDLE cfg) {
    asVessel<SoundVessel>(vessel).setClassCaps(cfg);
}
OVC_MODULE_EXPORT void OVC_CALL ovcLoadStateEx(VESSEL* vessel, FILEHANDLE scn, void* status) {
    asVessel<SoundVessel>(vessel).loadState(scn, status);
}
OVC_MODULE_EXPORT void OVC_CALL ovcSaveState(VESSEL* vessel, FILEHANDLE scn) {
    asVessel<SoundVessel>(vessel).saveState(scn);
}
OVC_MODULE_EXPORT void OVC_CALL ovcTimestep(VESSEL* vessel, double simt) { asVessel<SoundVessel>(vessel).timestep(simt); }
OVC_MODULE_EXPORT int OVC_CALL ovcConsumeBufferedKey(VESSEL* vessel, DWORD key, bool, char*) {
    return asVessel<SoundVessel>(vessel).consumeKey(key);
}
