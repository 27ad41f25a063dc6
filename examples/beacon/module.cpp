// The module: the seven entry points for BeaconVessel.
#include "beacon_vessel.h"
#include "frame/module.h"

OVC_DEFINE_MODULE(BeaconVessel)
