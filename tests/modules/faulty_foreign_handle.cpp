// Fault: the engine handle is kept module-wide, so every vessel after the
// first drives the first vessel's engine.
#include "tests/modules/faulty_vessel.h"

namespace {
THRUSTER_HANDLE sharedEngine = nullptr;
}

class SharingVessel : public SoundVessel {
public:
    using SoundVessel::SoundVessel;
    void setClassCaps(FILEHANDLE cfg) {
        SoundVessel::setClassCaps(cfg);
        if (sharedEngine == nullptr) sharedEngine = engine;
    }
    int consumeKey(DWORD key) {
        if (key != OAPI_KEY_K) return 0;
        SetThrusterLevel(sharedEngine, 0.5);
        return 1;
    }
};

OVC_DEFINE_MODULE(SharingVessel)
