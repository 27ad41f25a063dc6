// Fault: the key K sets the engine to 150 %.
#include "tests/modules/faulty_vessel.h"

class OverdriveVessel : public SoundVessel {
public:
    using SoundVessel::SoundVessel;
    int consumeKey(DWORD key) {
        if (key != OAPI_KEY_K) return 0;
        SetThrusterLevel(engine, 1.5);
        return 1;
    }
};

OVC_DEFINE_MODULE(OverdriveVessel)
