// Fault: the vessel allocates a buffer it never frees, so every vessel that
// comes and goes leaks it.
#include "tests/modules/faulty_vessel.h"

class LeakingVessel : public SoundVessel {
public:
    LeakingVessel(OBJHANDLE hVessel, int flightModel) noexcept
        : SoundVessel(hVessel, flightModel), history(new (std::nothrow) double[32]) {}

private:
    double* history;  // never deleted
};

OVC_DEFINE_MODULE(LeakingVessel)
