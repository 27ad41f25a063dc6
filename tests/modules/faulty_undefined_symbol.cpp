// Fault: the module calls a host function the host does not have; it loads
// only with lazy binding and would fail at its first key K.
#include "tests/modules/faulty_vessel.h"

OVC_HOST_API void oapiFlashLights(OBJHANDLE vessel);

class FlashingVessel : public SoundVessel {
public:
    using SoundVessel::SoundVessel;
    int consumeKey(DWORD key) {
        if (key != OAPI_KEY_K) return 0;
        oapiFlashLights(GetHandle());
        return 1;
    }
};

OVC_DEFINE_MODULE(FlashingVessel)
