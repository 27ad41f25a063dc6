// Fault: the timestep divides by the frame's length, so a frame of zero
// length hands the host a NaN.
#include <algorithm>

#include "tests/modules/faulty_vessel.h"

class RateVessel : public SoundVessel {
public:
    using SoundVessel::SoundVessel;
    void timestep(double simt) {
        const double dt = simt - last;
        last = simt;
        const double rate = (100.0 - GetPropellantMass(tank)) / dt;  // kg/s burnt since the last frame
        SetPropellantMass(tank, std::clamp(100.0 - rate * dt, 0.0, 100.0));
    }

private:
    double last = 0.0;
};

OVC_DEFINE_MODULE(RateVessel)
