// A dome module: the seven entry points for DomeVessel.
#include "dome/dome_vessel.h"
#include "frame/module.h"

OVC_DEFINE_MODULE(DomeVessel)
