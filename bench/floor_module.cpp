/*
 * Makes each vessel's calls for one frame, using the handles and capacities its record was set up
 * with. The carrier refills its tanks and blinks its strobes; a dome holds its countdown tank full
 * while attached and, once released, burns it down.
 */
#include "bench/floor_module.h"

#include "bench/floor_host.h"

namespace floormodule {

void carrierTimestep(Vessel& v, double) {
    floorhost::setPropellantMass(v.self, v.tanks[0], v.capacity[0]);
    floorhost::setPropellantMass(v.self, v.tanks[1], v.capacity[1]);
    floorhost::setPropellantMass(v.self, v.tanks[2], v.capacity[2]);
    // The counter repeats every 101 calls: lit at 1, dark from 55, so 54 frames lit and 47 dark.
    if (++v.counter > 100) v.counter = 0;
    if (v.counter == 55 || v.counter == 1) {
        const double level = v.counter == 1 ? 0.5 : 0.0;
        floorhost::setThrusterLevel(v.self, v.thrusters[0], level);
        floorhost::setThrusterLevel(v.self, v.thrusters[1], level);
    }
}

void domeTimestep(Vessel& v, double) {
    floorhost::setPropellantMass(v.self, v.tanks[2], v.capacity[2]);
    if (floorhost::attachmentStatus(v.self, floorhost::attachmentHandle(v.self, true, 0)) != 0) {
        floorhost::setPropellantMass(v.self, v.tanks[0], v.capacity[0]);
        return;
    }
    floorhost::setThrusterLevel(v.self, v.thrusters[0], 0.1);
    // The last threshold passed wins: at 5.5 the level goes through 0.25 and 0.5 to 0.9.
    if (floorhost::getPropellantMass(v.self, v.tanks[0]) < 8.0) floorhost::setThrusterLevel(v.self, v.thrusters[1], 0.25);
    if (floorhost::getPropellantMass(v.self, v.tanks[0]) < 7.0) floorhost::setThrusterLevel(v.self, v.thrusters[1], 0.5);
    if (floorhost::getPropellantMass(v.self, v.tanks[0]) < 6.0) floorhost::setThrusterLevel(v.self, v.thrusters[1], 0.9);
    (void)floorhost::getPropellantMass(v.self, v.tanks[0]);
}

}  // namespace floormodule
