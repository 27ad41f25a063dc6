// Modules that are not sound, for the host's refusals: Incomplete lacks two
// entry points; NullInit's ovcInit creates no vessel.
#include "frame/host/module_abi.h"

OVC_MODULE_EXPORT VESSEL* OVC_CALL ovcInit(OBJHANDLE, int) { return nullptr; }
OVC_MODULE_EXPORT void OVC_CALL ovcExit(VESSEL*) {}
OVC_MODULE_EXPORT void OVC_CALL ovcSetClassCaps(VESSEL*, FILEHANDLE) {}
OVC_MODULE_EXPORT void OVC_CALL ovcLoadStateEx(VESSEL*, FILEHANDLE, void*) {}
OVC_MODULE_EXPORT int OVC_CALL ovcConsumeBufferedKey(VESSEL*, DWORD, bool, char*) { return 0; }
#if !defined(INCOMPLETE_MODULE)
OVC_MODULE_EXPORT void OVC_CALL ovcSaveState(VESSEL*, FILEHANDLE) {}
OVC_MODULE_EXPORT void OVC_CALL ovcTimestep(VESSEL*, double) {}
#endif
