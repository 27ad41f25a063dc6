// The module frame: the hooks a vessel class provides and the seven entry
// points that hand the host's calls to them.
//
// A module defines its vessel class and then writes, once, in one source file:
//
//     OVC_DEFINE_MODULE(CarrierVessel)
//
// The host calls the entry points of one vessel in this order: ovcInit first;
// ovcSetClassCaps before any timestep or key event; ovcLoadStateEx when the
// vessel comes from a scenario; then ovcTimestep, ovcConsumeBufferedKey and
// ovcSaveState in any order; ovcExit last. All run on the host's thread.
// The module keeps nothing outside its vessel objects: each is one heap block
// of its own from ovcInit to ovcExit.
#pragma once

#include <concepts>
#include <new>
#include <type_traits>

#include "frame/default_state.h"
#include "frame/host_api.h"
#include "frame/keyboard.h"

namespace frame {

// What a vessel class provides: a constructor from the host's handle and
// flight model, and five plain (non-virtual) member hooks.
//   setClassCaps(cfg)        defines the vessel to the host; cfg is not read
//   loadState(scn, status)   reads the vessel's scenario block
//   saveState(scn)           writes the vessel's scenario block
//   timestep(simt)           once per simulation frame
//   consumeKey(key)          a key press without Shift or Control; 1 handled
template <class V>
concept VesselClass =
    std::derived_from<V, VESSEL> && !std::is_polymorphic_v<V> &&
    std::is_constructible_v<V, OBJHANDLE, int> &&
    requires(V& v, FILEHANDLE file, void* status, double simt, DWORD key) {
        { v.setClassCaps(file) } -> std::same_as<void>;
        { v.loadState(file, status) } -> std::same_as<void>;
        { v.saveState(file) } -> std::same_as<void>;
        { v.timestep(simt) } -> std::same_as<void>;
        { v.consumeKey(key) } -> std::same_as<int>;
    };

// The module's object and its VESSEL part share one address, so the host's
// pointer turns back into the vessel class without adjustment.
template <VesselClass V>
V& asVessel(VESSEL* vessel) {
    return *static_cast<V*>(vessel);
}

// [ovcInit] One object of the vessel class from the heap, or null when the
// allocation fails; then nothing is constructed. The object owns nothing
// that it must release.
template <VesselClass V>
VESSEL* createVessel(OBJHANDLE hVessel, int flightModel) noexcept {
    return new (std::nothrow) V(hVessel, flightModel);
}

// [ovcExit] Destroys the object as the vessel class and frees its memory;
// null does nothing. The host uses the pointer no more after this.
template <VesselClass V>
void destroyVessel(VESSEL* vessel) noexcept {
    if (vessel == nullptr) return;
    delete static_cast<V*>(vessel);
}

}  // namespace frame

// Defines the seven entry points of a module for one vessel class. Each runs
// on the host's thread, for one vessel, at the time in brackets:
//   ovcInit                [first]  createVessel
//   ovcSetClassCaps        [once, before any timestep or key]  setClassCaps
//   ovcLoadStateEx         [when the vessel comes from a scenario]  loadState
//   ovcSaveState           [whenever the host writes the scenario]  saveState
//   ovcTimestep            [once per frame]  timestep
//   ovcConsumeBufferedKey  [once per key event]  the keyboard filter, then
//                          consumeKey; 1 consumed, 0 not
//   ovcExit                [last]  destroyVessel
// Apart from creation, destruction and the filter, each hands its arguments
// unchanged to its hook.
#define OVC_DEFINE_MODULE(VesselClassName)                                                  \
    static_assert(::frame::VesselClass<VesselClassName>);                                   \
    static_assert(std::is_nothrow_constructible_v<VesselClassName, OBJHANDLE, int>);        \
    OVC_MODULE_EXPORT VESSEL* OVC_CALL ovcInit(OBJHANDLE hVessel, int flightModel) {        \
        return ::frame::createVessel<VesselClassName>(hVessel, flightModel);                \
    }                                                                                       \
    OVC_MODULE_EXPORT void OVC_CALL ovcExit(VESSEL* vessel) {                               \
        ::frame::destroyVessel<VesselClassName>(vessel);                                    \
    }                                                                                       \
    OVC_MODULE_EXPORT void OVC_CALL ovcSetClassCaps(VESSEL* vessel, FILEHANDLE cfg) {       \
        ::frame::asVessel<VesselClassName>(vessel).setClassCaps(cfg);                       \
    }                                                                                       \
    OVC_MODULE_EXPORT void OVC_CALL ovcLoadStateEx(VESSEL* vessel, FILEHANDLE scn,          \
                                                   void* status) {                          \
        ::frame::asVessel<VesselClassName>(vessel).loadState(scn, status);                  \
    }                                                                                       \
    OVC_MODULE_EXPORT void OVC_CALL ovcSaveState(VESSEL* vessel, FILEHANDLE scn) {          \
        ::frame::asVessel<VesselClassName>(vessel).saveState(scn);                          \
    }                                                                                       \
    OVC_MODULE_EXPORT void OVC_CALL ovcTimestep(VESSEL* vessel, double simt) {              \
        ::frame::asVessel<VesselClassName>(vessel).timestep(simt);                          \
    }                                                                                       \
    OVC_MODULE_EXPORT int OVC_CALL ovcConsumeBufferedKey(VESSEL* vessel, DWORD key,         \
                                                         bool down, char* kstate) {         \
        return ::frame::filterKey(::frame::asVessel<VesselClassName>(vessel), key, down,    \
                                  kstate);                                                  \
    }
