// The messages a viewer gets from a run, live or recorded (docs/fly.md gives
// their fields): JSON objects as text, but for the frames.
//
// A frame is taken in two steps: takeFrame() copies what the viewer shows
// into a FrameSnapshot on the simulation's thread (no allocation once the
// snapshot has grown to the fleet), and writeFrameBinary() (frame_binary.h)
// writes the message from the copy, on whichever thread has the time. Every
// text message is written straight as text (JsonText), with no document built.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/core/host.h"
#include "host/sim/json_text.h"
#include "host/sim/orbit.h"
#include "host/sim/module_keys.h"

namespace vh::fly {

// 2: frames go as binary messages (frame_binary.h), and a scene may carry only
// the vessels that appeared ("added").
inline constexpr int kProtocol = 2;

// A vessel's number in the viewer's messages: stable for its life, unique
// within the run.
inline std::uint64_t viewerId(const VesselRecord& vessel) { return vessel.serial; }

// The greeting; with a central body it carries the body ("body": name, GM,
// radius), without one it is the greeting it has always been.
std::string helloMessage(double frameLength, bool live, const std::optional<CentralBody>& body = std::nullopt);
// Every live vessel's definition, with the keys of its class's key table.
std::string sceneMessage(const Host& host, KeyTables& keys);
// The same into `out`, handing `piece` the text after each vessel (and at the
// end); `piece` may take the text and clear it, so that a large fleet's scene
// never lies whole in memory.
void writeSceneMessage(const Host& host, KeyTables& keys, JsonText& out, const std::function<void(JsonText&)>& piece);

// One vessel's definition as a scene message carries it (a JSON object), by
// the vessel's viewer id: written once, when the vessel appears.
struct VesselDefinition {
    std::uint64_t id = 0;
    std::string json;
};
VesselDefinition vesselDefinition(const Host& host, KeyTables& keys, const VesselRecord& vessel);
// A scene message of these definitions. `added`: they are the vessels that
// appeared since the last scene ("added":true), the others stay as they are.
std::string sceneMessage(std::span<const VesselDefinition> vessels, bool added);
std::string removedMessage(std::uint64_t id);
std::string logMessage(std::span<const std::string> lines);
std::string droppedMessage(std::uint64_t count);

struct VesselSnapshot {
    std::uint64_t id = 0;
    std::uint64_t parent = 0;
    bool hasParent = false;
    int attitudeMode = 0;
    double pos[3]{}, rot[4]{}, vel[3]{};
    double mainThrottle = 0.0;
    std::uint32_t firstLevel = 0, levelCount = 0;  // into FrameSnapshot::levels
    std::uint32_t firstTank = 0, tankCount = 0;    // into FrameSnapshot::tanks
};

struct FrameSnapshot {
    double t = 0.0;
    std::uint64_t frame = 0;
    int warp = 1;
    bool paused = false;
    double rtf = 0.0;
    std::optional<std::uint64_t> focus;
    std::vector<VesselSnapshot> vessels;
    std::vector<double> levels;
    std::vector<double> tanks;
};

// Copies every live vessel's state; the header fields are the caller's.
void takeFrame(const Host& host, FrameSnapshot& out);
// The frame as JSON text, in `out` (emptied first): the form the pages got
// before frames went binary (protocol 1). No page or recording gets it now;
// the benchmarks hold the binary form's bytes and time against it.
void writeFrameMessage(const FrameSnapshot& frame, JsonText& out);
std::string frameMessage(const FrameSnapshot& frame);

// The unit quaternion (w, x, y, z) of a rotation matrix.
void quaternionOf(const Mat3& r, double out[4]);

}  // namespace vh::fly

namespace vh::fly {

// Which vessels a viewer has been told of: between two looks at the host,
// the ones that appeared and the ones that went.
class Roster {
public:
    // True when a vessel appeared; `removed` gets the ids of those that went
    // (cleared first). Linear in vessels; allocates nothing once grown.
    bool update(const Host& host, std::vector<std::uint64_t>& removed);
    // The vessels that appeared at the last update, in creation order.
    std::span<const VesselId> appeared() const { return newcomers; }

private:
    std::vector<std::uint64_t> known;  // ascending: ids grow in creation order
    std::vector<std::uint64_t> now;
    std::vector<VesselId> newcomers;
};

}  // namespace vh::fly
