// Fault: every timestep allocates a fresh scratch buffer (and frees the old).
#include <memory>

#include "tests/modules/faulty_vessel.h"

class AllocatingVessel : public SoundVessel {
public:
    using SoundVessel::SoundVessel;
    void timestep(double simt) {
        scratch = std::make_unique<double[]>(64);
        scratch[0] = simt;
        SoundVessel::timestep(scratch[0]);
    }

private:
    std::unique_ptr<double[]> scratch;
};

OVC_DEFINE_MODULE(AllocatingVessel)
