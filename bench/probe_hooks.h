// What the benchmark probe module calls back into: passed to it as the
// class-configuration handle of ovcSetClassCaps (which real modules never read).
#pragma once

#include "frame/host/vessel.h"

struct BenchProbeHooks {
    void (*classCaps)(const VESSEL& vessel, void* context) = nullptr;
    void (*timestep)(const VESSEL& vessel, double simt, void* context) = nullptr;
    void* context = nullptr;
};
