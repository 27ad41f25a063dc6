// Fault: one host call with an argument the host refuses or corrects, made in
// one entry point. The build picks both, one module for each pair:
// FAULTY_CALL names the call (see spoil) and FAULTY_ENTRY the entry point:
// "caps", "load", "save", "timestep", "key" (a press of K) or "exit".
#include <limits>
#include <string_view>

#include "tests/modules/faulty_vessel.h"

namespace {

constexpr std::string_view kCall = FAULTY_CALL;
constexpr std::string_view kEntry = FAULTY_ENTRY;

}  // namespace

class FaultyCallVessel : public SoundVessel {
public:
    using SoundVessel::SoundVessel;
    ~FaultyCallVessel() { spoilIn("exit"); }

    void setClassCaps(FILEHANDLE cfg) {
        SoundVessel::setClassCaps(cfg);
        spoilIn("caps");
    }
    void loadState(FILEHANDLE scn, void* status) {
        SoundVessel::loadState(scn, status);
        spoilIn("load");
    }
    void saveState(FILEHANDLE scn) {
        SoundVessel::saveState(scn);
        spoilIn("save");
    }
    void timestep(double simt) {
        SoundVessel::timestep(simt);
        spoilIn("timestep");
    }
    int consumeKey(DWORD key) {
        const int consumed = SoundVessel::consumeKey(key);
        if (key == OAPI_KEY_K) spoilIn("key");
        return consumed;
    }

private:
    void spoilIn(std::string_view entry) const {
        if (entry == kEntry) spoil();
    }
    void spoil() const {
        constexpr double nan = std::numeric_limits<double>::quiet_NaN();
        constexpr double inf = std::numeric_limits<double>::infinity();
        if (kCall == "nan_level") SetThrusterLevel(engine, nan);
        if (kCall == "inf_mass") SetPropellantMass(tank, inf);
        if (kCall == "nan_size") SetSize(nan);
        if (kCall == "nan_thruster") CreateThruster({nan, 0, 0}, {0, 0, 1}, 10.0, tank, 1000.0);
        if (kCall == "over_level") SetThrusterLevel(engine, 1.5);
        if (kCall == "null_handle") SetThrusterLevel(nullptr, 0.5);
        if (kCall == "no_mesh") SetMeshVisibilityMode(7, 0);
        if (kCall == "new_tank") CreatePropellantResource(1.0);
    }
};

OVC_DEFINE_MODULE(FaultyCallVessel)
