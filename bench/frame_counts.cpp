// Runs frames of one carrier alone, with six domes on its mounts, or with the
// six released, for callgrind to count the instructions of the frames alone
// (bench/callgrind_counts.sh): `frame_counts carrier|attached|released FRAMES`.
// With `floor-attached` or `floor-released`, the floor of those frames; with
// `orbit-` before any of these, the same world around Earth; with CARRIERS, a
// fleet of that many, 2 km apart.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bench/fleet.h"
#include "bench/floor_frame.h"
#include "host/sim/scenario.h"
#include "host/sim/scenario_load.h"
#include "host/sim/simulation.h"

namespace {

// "carrier": the carriers alone; "attached": with their domes; "released":
// every dome released at 0.1 s.
std::string world(std::string_view kind, int carriers, bool orbit) {
    return bench::fleetScenario(
        {.carriers = carriers, .domes = kind != "carrier", .released = kind == "released" ? 6 : 0, .orbit = orbit});
}

// The frames callgrind counts (--toggle-collect=*measuredFrames*).
[[gnu::noinline]] void measuredFrames(vh::Simulation& sim, int frames) {
    for (int i = 0; i < frames; ++i) sim.step();
}
[[gnu::noinline]] void measuredFrames(bench::FloorFrame& floor, int frames) {
    for (int i = 0; i < frames; ++i) floor.step(0.02);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: frame_counts [orbit-][floor-]carrier|attached|released FRAMES [CARRIERS]\n");
        return 2;
    }
    vh::HostOptions options;
    options.moduleDirectories = {VESSEL_SHIPPED_MODULE_DIR};
    vh::Host host(options);
    std::string_view kind = argv[1];
    const bool orbit = kind.starts_with("orbit-");
    if (orbit) kind.remove_prefix(6);
    const bool floor = kind.starts_with("floor-");
    if (floor) kind.remove_prefix(6);
    vh::ScenarioParse parsed = vh::parseScenario(world(kind, argc == 4 ? std::atoi(argv[3]) : 1, orbit), "counts.scn");
    if (!parsed.ok()) throw std::runtime_error(parsed.diagnostics.front().text());
    if (!vh::loadScenario(host, parsed.scenario).empty()) throw std::runtime_error("the world did not load");
    vh::Simulation sim(host, parsed.scenario.environment, parsed.scenario.events);
    while (sim.time() < 0.3) sim.step();  // past the releases
    const std::size_t vessels = host.vessels().size();
    if (floor) {
        bench::FloorFrame floorFrame(host, orbit ? sim.centralBody()->gm : 0.0);
        measuredFrames(floorFrame, std::atoi(argv[2]));
        return 0;
    }
    measuredFrames(sim, std::atoi(argv[2]));
    if (host.vessels().size() != vessels) {
        std::fprintf(stderr, "frame_counts: vessels were deleted during the counted frames\n");
        return 1;
    }
    return 0;
}
