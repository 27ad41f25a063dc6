// A vessel whose two engines, at full level, push with more than a double
// holds: the first frame's force is infinite. For the host's check that a
// state that stops being finite ends the run.
#include "tests/modules/faulty_vessel.h"

class RunawayVessel : public SoundVessel {
public:
    using SoundVessel::SoundVessel;
    void setClassCaps(FILEHANDLE cfg) {
        SoundVessel::setClassCaps(cfg);
        second = CreateThruster({0, 0, 0}, {0, 0, 1}, 1e308, tank, 1e308);
        first = CreateThruster({0, 0, 0}, {0, 0, 1}, 1e308, tank, 1e308);
    }
    void timestep(double simt) {
        SoundVessel::timestep(simt);
        SetThrusterLevel(first, 1.0);
        SetThrusterLevel(second, 1.0);
    }

private:
    THRUSTER_HANDLE first = nullptr;
    THRUSTER_HANDLE second = nullptr;
};

OVC_DEFINE_MODULE(RunawayVessel)
