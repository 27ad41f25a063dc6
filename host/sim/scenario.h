// Scenario files: reading them into a Scenario, writing one back.
//
// A scenario holds an optional description, the environment (start time,
// frame length and the central body, if any), the vessels with their state lines, and timed input events.
// The vessels' state lines are not read here: they go to each vessel's module
// through ovcLoadStateEx when the scenario is loaded into a host
// (scenario_load.h). docs/scenario-format.md describes the format.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/host/types.h"
#include "host/core/state.h"
#include "host/sim/orbit.h"

namespace vh {

inline constexpr double kDefaultFrameLength = 0.02;
// The largest scenario file read, in bytes.
inline constexpr std::size_t kMaxScenarioBytes = 64u << 20;
// The longest vessel name, in bytes.
inline constexpr std::size_t kMaxVesselName = 64;

struct Environment {
    double startTime = 0.0;                  // simulation time of the first frame [s]
    double frameLength = kDefaultFrameLength;  // fixed frame length [s]
    // The body the world is around: positions and velocities are relative to
    // its centre. Without one, free space.
    std::optional<CentralBody> centralBody;
};

struct ScenarioVessel {
    std::string name;
    std::string className;
    int line = 0;        // the NAME:CLASS line
    ScenarioBlock state;  // the lines up to END, with their line numbers
    // The state an ELEMENTS line gives, relative to the central body, and
    // that line; it takes the place of POS and VEL once the module has read
    // the block. The line is not in `state`: the module never sees it.
    std::optional<OrbitState> orbit;
    int orbitLine = 0;
};

enum class EventKind : std::uint8_t {
    key,            // TIME KEY VESSEL [MOD+...]KEY: a press, down then up
    keyDown,        // TIME KEYDOWN VESSEL [MOD+...]KEY: the key goes down and stays held
    keyUp,          // TIME KEYUP VESSEL [MOD+...]KEY: the held key comes up
    thrusterGroup,  // TIME THGROUP VESSEL TYPE LEVEL: the flight controls set a group
    end,            // TIME END: the run stops
};

struct ScenarioEvent {
    double time = 0.0;
    EventKind kind = EventKind::end;
    std::string vessel;
    DWORD key = 0;
    std::vector<DWORD> held;  // modifier keys held with the press
    THGROUP_TYPE group = THGROUP_MAIN;
    double level = 0.0;
    int line = 0;  // 0 when the event did not come from a file
};

struct Scenario {
    std::string file;  // the name used in diagnostics
    std::vector<std::string> description;
    Environment environment;
    std::vector<ScenarioVessel> vessels;  // in file order
    std::vector<ScenarioEvent> events;    // by time; file order among equal times
    int startTimeLine = 0;                // the lines that set the environment, 0 for none
    int frameLengthLine = 0;
    int centralBodyLine = 0;
};

struct ScenarioParse {
    Scenario scenario;
    std::vector<Diagnostic> diagnostics;
    bool ok() const { return diagnostics.empty(); }
};

// Reads a scenario's text. Every problem is collected as FILE:LINE: message;
// the result is usable only when there is none.
ScenarioParse parseScenario(std::string_view text, std::string file);

// Reads a file; a file that cannot be read, one that is not a regular file
// (a directory, a device, a pipe) and one larger than kMaxScenarioBytes are
// one diagnostic without a line.
ScenarioParse readScenarioFile(const std::string& path);

// Why the environment cannot run, as FILE:LINE: message, if it cannot: a
// frame length that does not advance the start time (t + dt == t). Checked
// when the scenario is loaded, after any change of the frame length.
std::optional<Diagnostic> environmentProblem(const Scenario& scenario);

// Key names as scenario events spell them: "1", "K", "DIVIDE".
std::optional<DWORD> keyCode(std::string_view name);
const char* keyName(DWORD code);  // null when the code has no name
// Group type names: "THGROUP_MAIN" ... "THGROUP_ATT_BACK".
std::optional<THGROUP_TYPE> groupType(std::string_view name);

// One event as a line of the events block.
std::string formatEvent(const ScenarioEvent& event);

// The text of a scenario file: the description, the environment, the given
// vessel blocks (NAME:CLASS line, then the state lines) and the events.
struct SavedVessel {
    std::string name;
    std::string className;
    std::vector<std::string> lines;
};
std::string formatScenario(const std::vector<std::string>& description, const Environment& environment,
                           const std::vector<SavedVessel>& vessels, const std::vector<ScenarioEvent>& events);

}  // namespace vh
