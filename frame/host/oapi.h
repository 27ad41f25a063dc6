// The host's free functions that modules call.
//
// They act on the host that is running the calling module's entry point.
#pragma once

#include "frame/host/export.h"
#include "frame/host/types.h"

// Loads a mesh by name into the host's registry; the same name gives the
// same handle.
OVC_HOST_API MESHHANDLE oapiLoadMeshGlobal(const char* name);

// Registers an exhaust texture by name; the same name gives the same handle.
OVC_HOST_API SURFHANDLE oapiRegisterExhaustTexture(const char* name);

// Gives the next line of the vessel's scenario block in `line`; false at the
// block's end. The line stays valid until the next call.
OVC_HOST_API bool oapiReadScenario_nextline(FILEHANDLE scn, char*& line);

// Asks the host to delete a vessel; the host does so after the current frame.
// The second handle names a vessel to take the camera, or null.
OVC_HOST_API bool oapiDeleteVessel(OBJHANDLE vessel, OBJHANDLE cameraTarget = nullptr);
