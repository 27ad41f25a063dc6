// Fault: every timestep crashes with a segmentation fault.
#include <csignal>

#include "tests/modules/faulty_vessel.h"

class CrashingVessel : public SoundVessel {
public:
    using SoundVessel::SoundVessel;
    void timestep(double simt) {
        SoundVessel::timestep(simt);
        std::raise(SIGSEGV);
    }
};

OVC_DEFINE_MODULE(CrashingVessel)
