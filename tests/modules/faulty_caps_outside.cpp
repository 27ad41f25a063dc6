// Fault: the vessel creates its docking light's thruster in its first
// timestep instead of in the class caps.
#include "tests/modules/faulty_vessel.h"

class LateVessel : public SoundVessel {
public:
    using SoundVessel::SoundVessel;
    void timestep(double simt) {
        if (light == nullptr) {
            light = CreateThruster({0, 0, 0}, {0, 0, 1}, 0.01, tank, 1000.0);
            AddExhaust(light, 1.0, 1.0, {0, 0, 0}, {0, 0, -1});
        }
        SoundVessel::timestep(simt);
    }

private:
    THRUSTER_HANDLE light = nullptr;
};

OVC_DEFINE_MODULE(LateVessel)
