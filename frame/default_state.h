// Scenario state through the host's default handling, shared by every vessel
// class: each line of the vessel's block goes to the host's parser in file
// order, and a save writes the host's default keys and nothing else.
#pragma once

#include "frame/host/oapi.h"
#include "frame/host/vessel.h"

namespace frame {

inline void loadDefaultState(const VESSEL& vessel, FILEHANDLE scn, void* status) {
    char* line = nullptr;
    while (oapiReadScenario_nextline(scn, line)) vessel.ParseScenarioLineEx(line, status);
}

inline void saveDefaultState(const VESSEL& vessel, FILEHANDLE scn) {
    vessel.SaveDefaultState(scn);
}

}  // namespace frame
