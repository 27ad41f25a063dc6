// The seven entry points of a vessel module, as the host resolves them.
//
// A module is a shared library that exports exactly these names with C
// linkage. The host calls them for one vessel in this order: ovcInit;
// ovcSetClassCaps; ovcLoadStateEx when the vessel comes from a scenario;
// ovcTimestep, ovcConsumeBufferedKey and ovcSaveState in any order; ovcExit.
#pragma once

#include "frame/host/export.h"
#include "frame/host/types.h"

class VESSEL;

using OvcInitFn = VESSEL*(OVC_CALL*)(OBJHANDLE hVessel, int flightModel);
using OvcExitFn = void(OVC_CALL*)(VESSEL* vessel);
using OvcSetClassCapsFn = void(OVC_CALL*)(VESSEL* vessel, FILEHANDLE cfg);
using OvcLoadStateExFn = void(OVC_CALL*)(VESSEL* vessel, FILEHANDLE scn, void* status);
using OvcSaveStateFn = void(OVC_CALL*)(VESSEL* vessel, FILEHANDLE scn);
using OvcTimestepFn = void(OVC_CALL*)(VESSEL* vessel, double simt);
using OvcConsumeBufferedKeyFn = int(OVC_CALL*)(VESSEL* vessel, DWORD key, bool down,
                                               char* kstate);

// The exported names, in the order the host resolves them.
inline constexpr const char* OVC_ENTRY_POINT_NAMES[] = {
    "ovcInit",      "ovcExit",     "ovcSetClassCaps",       "ovcLoadStateEx",
    "ovcSaveState", "ovcTimestep", "ovcConsumeBufferedKey",
};
