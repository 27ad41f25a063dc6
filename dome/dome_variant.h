// The data in which the three dome builds differ, one entry per build. The
// build picks its entry with DOME_VARIANT (1, 2 or 3); everything else of a
// dome is the same in all three.
#pragma once

#include <array>

#include "frame/host/types.h"

struct DomeVariant {
    const char* meshName;      // also the module's file name
    VECTOR3 attachmentPos;     // the child-side point "D1" [m]
    VECTOR3 attachmentDir;
    VECTOR3 pushDir;           // passed unchanged; not a unit vector
};

inline constexpr std::array<DomeVariant, 3> kDomeVariants = {{
    {"TSDome1", {-0.090245, -34.130154, -0.000006}, {0, -1, 0}, {0, 0.1, 0}},
    {"TSDome2", {-22.180965, 9.073629, 0}, {0, 1, 0}, {1, -1, 0}},
    {"TSDome3", {21.999096, 9.198728, -0.000013}, {0, 1, 0}, {-1, -1, 0}},
}};

#if !defined(DOME_VARIANT) || DOME_VARIANT < 1 || DOME_VARIANT > 3
#error "DOME_VARIANT must be 1, 2 or 3"
#endif

inline constexpr const DomeVariant& kDomeVariant = kDomeVariants[DOME_VARIANT - 1];
