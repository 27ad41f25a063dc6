// Fault: the state loader skips the lines it does not know itself.
#include <cstring>

#include "tests/modules/faulty_vessel.h"

class ForgetfulVessel : public SoundVessel {
public:
    using SoundVessel::SoundVessel;
    void loadState(FILEHANDLE scn, void* status) {
        char* line = nullptr;
        while (oapiReadScenario_nextline(scn, line))
            if (std::strncmp(line, "POS", 3) == 0 || std::strncmp(line, "VEL", 3) == 0) ParseScenarioLineEx(line, status);
    }
};

OVC_DEFINE_MODULE(ForgetfulVessel)
