// A small, sound vessel for the deliberately faulty test modules: each of
// them derives from it and spoils one thing. On its own it passes every
// check of `vessel-host validate` without a warning.
#pragma once

#include "frame/module.h"

class SoundVessel : public VESSEL {
public:
    SoundVessel(OBJHANDLE hVessel, int flightModel) noexcept : VESSEL(hVessel, flightModel) {}

    void setClassCaps(FILEHANDLE) {
        SetSize(5.0);
        SetEmptyMass(1000.0);
        tank = CreatePropellantResource(100.0);
        engine = CreateThruster({0, 0, 0}, {0, 0, 1}, 2000.0, tank, 1000.0);
        THRUSTER_HANDLE group[] = {engine};
        CreateThrusterGroup(group, 1, THGROUP_MAIN);
        AddMesh(oapiLoadMeshGlobal("Sound"));
    }
    void loadState(FILEHANDLE scn, void* status) { frame::loadDefaultState(*this, scn, status); }
    void saveState(FILEHANDLE scn) { frame::saveDefaultState(*this, scn); }
    void timestep(double) { SetPropellantMass(tank, 100.0); }
    int consumeKey(DWORD key) {
        if (key != OAPI_KEY_K) return 0;
        SetThrusterLevel(engine, 0.5);
        return 1;
    }

protected:
    PROPELLANT_HANDLE tank = nullptr;
    THRUSTER_HANDLE engine = nullptr;
};
