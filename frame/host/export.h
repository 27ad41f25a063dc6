// Symbol export and calling convention shared by the host and the modules.
//
// OVC_HOST_API marks what the host defines and a module calls (the VESSEL
// members and the oapi functions). A module resolves these when it is loaded.
// OVC_MODULE_EXPORT marks the seven entry points a module defines and the host
// calls; nothing else of a module is visible outside it.
#pragma once

#if defined(_WIN32)
#define OVC_CALL __cdecl
#define OVC_HOST_API
#define OVC_MODULE_VISIBLE __declspec(dllexport)
#else
#define OVC_CALL
#define OVC_HOST_API __attribute__((visibility("default")))
#define OVC_MODULE_VISIBLE __attribute__((visibility("default")))
#endif

// One entry point of a module: C linkage, undecorated name, exported.
#define OVC_MODULE_EXPORT extern "C" OVC_MODULE_VISIBLE
