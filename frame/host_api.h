// The host's vessel interface as a whole: types, key codes, the VESSEL class
// and the oapi functions.
#pragma once

#include "frame/host/export.h"
#include "frame/host/keys.h"
#include "frame/host/oapi.h"
#include "frame/host/types.h"
#include "frame/host/vessel.h"
