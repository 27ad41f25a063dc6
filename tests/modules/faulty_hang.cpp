// Fault: the timestep integrates in steps of the frame's own length, so a
// frame of zero length never ends.
#include "tests/modules/faulty_vessel.h"

class HangingVessel : public SoundVessel {
public:
    using SoundVessel::SoundVessel;
    void timestep(double simt) {
        const double dt = simt - last;
        last = simt;
        volatile double covered = 0.0;
        while (covered < 0.001) covered = covered + dt;
        SoundVessel::timestep(simt);
    }

private:
    double last = -1.0;
};

OVC_DEFINE_MODULE(HangingVessel)
