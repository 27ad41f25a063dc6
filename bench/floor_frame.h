// The floor of a demo frame: its modules' calls through the floor host, the
// propellant and force sums over dense arrays, and the exact integration of
// each assembly that moves (its children's bodies are placed when read, as
// the host places them), with nothing a frame need not do. Set up from a loaded world, so that it works on the
// same vessels, tanks, thrusters and attachments.
#pragma once

#include <cstdint>
#include <vector>

#include "bench/floor_module.h"
#include "host/core/host.h"
#include "host/sim/physics.h"

namespace bench {

class FloorFrame {
public:
    // With gm above 0, gravity of a central body: every assembly moves, its
    // centre along the frame's Kepler drift between two half-kicks of thrust.
    explicit FloorFrame(const vh::Host& host, double gm = 0.0);
    void step(double dt);
    // The floor's vessels that ride on another, for a check against the world.
    std::size_t attached() const;

private:
    struct Thruster {
        vh::Vec3 pos, dir;  // dir of unit length
        double maxThrust = 0.0, isp = 0.0;
        std::uint32_t tank = UINT32_MAX;  // flat index, or none
    };
    struct Assembly {
        double mass = 0.0;
        vh::Vec3 massMoment{0, 0, 0}, force{0, 0, 0}, torque{0, 0, 0};
        vh::Sym3 inertia;
        std::uint32_t members = 0;
    };
    void burn(std::uint32_t vessel, double dt);
    // Takes the last full burn's demand from each tank if every tank holds it.
    bool drawAsBefore(std::uint32_t vessel);
    void weigh(std::uint32_t vessel);
    void advance(std::uint32_t root, const Assembly& a, double dt);
    // No force, no torque and no motion: the assembly stays as it is.
    static bool atRest(const vh::Body& body, const Assembly& a);

    std::vector<floormodule::Vessel> modules;
    std::vector<floormodule::Entry> entries;
    std::vector<Thruster> thrusters;  // flat, at the floor host's thruster bases
    std::vector<double> delivered, demand, share;
    std::vector<double> drawn;  // per tank: the last full burn's demand
    std::vector<double> emptyMass, mass;
    std::vector<std::uint8_t> fires;   // some thruster delivers thrust this frame
    std::vector<std::uint8_t> steady;  // the last full burn was fed in full
    std::vector<std::uint8_t> moves;   // per root: its assembly moves this frame
    double lastDt = 0.0;
    bool stepAsBefore = false;
    std::vector<std::uint32_t> root;
    std::vector<vh::Vec3> linkPos;
    std::vector<vh::Mat3> linkRot;
    std::vector<vh::Sym3> unitInertia;
    std::vector<vh::Body> bodies;
    std::vector<Assembly> assemblies;
    double simt = 0.0;
    double gm = 0.0;
};

}  // namespace bench
