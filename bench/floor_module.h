// The floor's modules: the carrier's and the domes' per-frame calls, made
// from a shared library of their own into the floor host, through the PLT.
#pragma once

#include <cstdint>

namespace floormodule {

struct Vessel {
    std::uint64_t self = 0;
    std::uint64_t tanks[3] = {};      // carrier: strobe, main, attitude; dome: countdown, -, strobe
    std::uint64_t thrusters[4] = {};  // carrier: aft, fore strobes; dome: push, flare
    double capacity[3] = {};
    int counter = 0;
};

// The entry points, reached as the host reaches a module's: through a pointer.
using Entry = void (*)(Vessel&, double simt);
void carrierTimestep(Vessel& v, double simt);
void domeTimestep(Vessel& v, double simt);

}  // namespace floormodule
