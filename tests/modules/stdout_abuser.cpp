// A vessel that treats standard output as its own: every frame it writes to
// it by every route (C stdio, iostream, the descriptor itself), and on its
// tenth frame it closes descriptor 1. A host's own output must survive it.
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "tests/modules/faulty_vessel.h"

class StdoutAbuser : public SoundVessel {
public:
    using SoundVessel::SoundVessel;
    void timestep(double simt) {
        SoundVessel::timestep(simt);
        if (++frames > 10) return;
        std::printf("module noise via printf,\"{\n");
        std::cout << "module noise via cout,\"{" << std::endl;
        static constexpr char kRaw[] = "module noise via write,\"{\n";
        if (::write(STDOUT_FILENO, kRaw, sizeof kRaw - 1) < 0) {
            // Nothing to do: the noise is the point, not its delivery.
        }
        if (frames == 10) ::close(STDOUT_FILENO);
    }

private:
    int frames = 0;
};

OVC_DEFINE_MODULE(StdoutAbuser)
