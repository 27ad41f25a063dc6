// The fleets the benchmarks fly: carriers 2 km apart, each with the demo's
// six domes on its mounts. One carrier is named as in the demo.
#pragma once

#include <string>

namespace bench {

struct Fleet {
    int carriers = 1;
    bool domes = true;  // false: the carriers alone
    int released = 0;   // domes each carrier releases at 0.1 s, from D1 on
    bool orbit = false;  // around Earth, on a 400 km circular orbit, 2 km apart along it
};

inline std::string fleetScenario(const Fleet& fleet) {
    static constexpr const char* kDomes[] = {"TSDome1", "TSDome2", "TSDome3",
                                             "TSDome1", "TSDome3", "TSDome2"};
    const bool demo = fleet.carriers == 1;
    std::string ships = "BEGIN_SHIPS\n";
    std::string events = "BEGIN_EVENTS\n";
    for (int c = 0; c < fleet.carriers; ++c) {
        const std::string name = demo ? "Tamsorel" : "C" + std::to_string(c);
        ships += name + ":Tamsorel\n" +
                 (fleet.orbit ? "  ELEMENTS 6771000 0 51.6 0 0 " + std::to_string(2000.0 * c / 6771000.0 / 0.017453292519943295) + "\n"
                              : "  POS " + std::to_string(2000 * c) + " 0 0\n") +
                 "END\n";
        for (int d = 0; fleet.domes && d < 6; ++d)
            ships += (demo ? "D" : name + "D") + std::to_string(d + 1) + ":" + kDomes[d] +
                     "\n  ATTACHED 0:" + std::to_string(d) + "," + name + "\nEND\n";
        for (int d = 0; fleet.domes && d < fleet.released; ++d)
            events += "0.1 KEY " + name + " " + std::to_string(d + 1) + "\n";
    }
    const std::string environment = fleet.orbit ? "BEGIN_ENVIRONMENT\n  CENTRAL_BODY Earth\nEND_ENVIRONMENT\n" : "";
    return environment + ships + "END_SHIPS\n" + (fleet.released > 0 ? events + "END_EVENTS\n" : std::string());
}

}  // namespace bench
