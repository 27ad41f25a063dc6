// Fault: sound for two seconds of simulated time, then every timestep
// crashes with a segmentation fault, so that a run has frames to keep.
#include <csignal>

#include "tests/modules/faulty_vessel.h"

class LateCrashingVessel : public SoundVessel {
public:
    using SoundVessel::SoundVessel;
    void timestep(double simt) {
        SoundVessel::timestep(simt);
        if (simt >= 2.0) std::raise(SIGSEGV);
    }
};

OVC_DEFINE_MODULE(LateCrashingVessel)
