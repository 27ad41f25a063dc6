// The carrier module: the seven entry points for CarrierVessel.
#include "carrier/carrier_vessel.h"
#include "frame/module.h"

OVC_DEFINE_MODULE(CarrierVessel)
