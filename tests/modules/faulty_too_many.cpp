// Fault: defines items of one kind until the host refuses one, more than
// handles can number: tanks, thrusters, thruster groups, attachment points,
// meshes or textures, as VESSEL_TEST_TOO_MANY names ("tank" when unset).
// Its first timestep checks what it was given and tells through its engine's
// level: 1 when the items it kept answer to their own handles, 0.5 when not.
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/modules/faulty_vessel.h"

namespace {
// More than any kind may number, so that the host must refuse one.
constexpr std::size_t kTried = (std::size_t{1} << 20) + 2;
}  // namespace

class TooManyVessel : public SoundVessel {
public:
    using SoundVessel::SoundVessel;

    void setClassCaps(FILEHANDLE cfg) {
        SoundVessel::setClassCaps(cfg);
        const char* named = std::getenv("VESSEL_TEST_TOO_MANY");
        kind = named != nullptr ? named : "tank";
        made.reserve(kTried);
        while (made.size() < kTried) {
            void* item = makeOne(made.size());
            if (item == nullptr) break;
            made.push_back(item);
        }
        refused = made.size() < kTried;
        // A mesh or a texture is known by what it is used for.
        if (kind == "mesh") AddMesh(static_cast<MESHHANDLE>(made.back()));
        if (kind == "texture")
            AddExhaust(engine, 1.0, 1.0, {0, 0, 0}, {0, 0, -1}, static_cast<SURFHANDLE>(made.back()));
    }
    void timestep(double) {
        if (checked) return;
        checked = true;
        SetThrusterLevel(engine, refused && ownHandles() ? 1.0 : 0.5);
        if (kind == "thruster") SetThrusterLevel(static_cast<THRUSTER_HANDLE>(made.back()), 1.0);
    }

private:
    void* makeOne(std::size_t i) {
        const double number = static_cast<double>(i);
        if (kind == "tank") return CreatePropellantResource(static_cast<double>(kTried), number);
        if (kind == "thruster") return CreateThruster({number, 0, 0}, {0, 0, 1}, 1.0, tank, 1000.0);
        if (kind == "group") return CreateThrusterGroup(nullptr, 0, THGROUP_MAIN);
        if (kind == "attachment") return CreateAttachment(false, {number, 0, 0}, {0, 0, 1}, {0, 1, 0}, "P");
        if (kind == "mesh") return oapiLoadMeshGlobal(("mesh-" + std::to_string(i)).c_str());
        if (kind == "texture") return oapiRegisterExhaustTexture(("texture-" + std::to_string(i)).c_str());
        return nullptr;
    }
    // Every tank holds its own number; each point is the one its side numbers;
    // the first and the last handle differ.
    bool ownHandles() const {
        if (made.front() == made.back()) return false;
        if (kind == "tank")
            for (std::size_t i = 0; i < made.size(); ++i)
                if (GetPropellantMass(static_cast<PROPELLANT_HANDLE>(made[i])) != static_cast<double>(i)) return false;
        if (kind == "attachment")
            for (const std::size_t i : {std::size_t{0}, made.size() - 1})
                if (GetAttachmentHandle(false, static_cast<DWORD>(i)) != made[i]) return false;
        return true;
    }

    std::string kind;
    std::vector<void*> made;
    bool refused = false;
    bool checked = false;
};

OVC_DEFINE_MODULE(TooManyVessel)
