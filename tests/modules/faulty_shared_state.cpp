// Fault: the frame counter is module-wide, so two vessels advance one
// blink cycle between them.
#include "tests/modules/faulty_vessel.h"

namespace {
int frames = 0;
}

class SharedCounterVessel : public SoundVessel {
public:
    using SoundVessel::SoundVessel;
    void timestep(double simt) {
        SoundVessel::timestep(simt);
        if (++frames % 10 == 0) SetThrusterLevel(engine, frames % 20 == 0 ? 0.0 : 0.1);
    }
};

OVC_DEFINE_MODULE(SharedCounterVessel)
