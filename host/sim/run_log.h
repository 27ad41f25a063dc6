// The event log of a run: what happened, when, to which vessel.
//
// The log watches the host (HostObserver) and the simulation
// (SimulationListener) and writes each event twice: as a readable line and,
// when asked, as one JSON object per line.
//
// Thruster levels are logged by their net change over one module call: the
// levels a call of ovcTimestep (or of a key entry) leaves behind are compared
// with those it found, and only a level that differs is logged. The dome sets
// its push engine to the same level in every frame, and its flare to 0.25,
// 0.5 and 0.9 in turn in every frame of its last stage; neither is news.
// Readable lines group the thrusters of one vessel that changed alike.
//
// Each line is built in buffers the log keeps, so that an event of a steady
// frame (a level change) costs no heap allocation once they have grown.
//
// While held (during loading), lines are kept back and written only on
// release(), so that a scenario that fails to load prints nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "host/core/host.h"
#include "host/sim/simulation.h"

namespace vh {

class RunLog : public HostObserver, public SimulationListener {
public:
    // `text` gets the readable lines.
    RunLog(Host& host, std::ostream& text, double frameLength);
    ~RunLog() override;
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;
    // The stream for the JSON Lines, or null for none; events held so far
    // go to it on release().
    void setJson(std::ostream* out) { json = out; }

    // Events are stamped with this simulation's current frame time from now
    // on (before, with the start time).
    void setClock(const Simulation& simulation) { clock = &simulation; }
    void setStartTime(double time) { startTime = time; }
    void hold() { holding = true; }
    void release();
    // Aligns the vessel column to the longest name.
    void setNameWidth(std::size_t width) { nameWidth = width; }

    // What the summary reports about each vessel.
    struct Flight {
        std::string name;
        std::string className;
        std::string releasedFrom;
        double released = -1.0;
        double deletionRequested = -1.0;
        double deleted = -1.0;
        double distanceAtDeletion = -1.0;  // from the vessel it was released from
    };
    const std::vector<Flight>& flights() const { return all; }
    // Writes pending level changes first; `more` adds its lines after those
    // of the vessels left (the orbits, the closest approaches).
    void writeSummary(std::ostream& out, const Simulation& simulation, const std::string& ending,
                      const std::function<void(std::ostream&)>& more = {});

    // HostObserver
    void vesselCreated(VesselId vessel) override;
    void attached(VesselId child, VesselId parent, std::uint32_t parentPoint) override;
    void keyEvent(VesselId vessel, DWORD key, bool down, bool consumed) override;
    void levelSet(VesselId vessel, std::uint32_t thruster, double previous, double level) override;
    void detached(VesselId child, VesselId parent, std::uint32_t parentPoint) override;
    void deletionRequested(VesselId vessel) override;
    void deleting(VesselId vessel) override;
    // SimulationListener
    // Most stages set no level: nothing to write, and no call to say so.
    void stageDone(Stage) override {
        if (!levels.empty()) flushLevels();
    }
    // Levels are set only where modules run: at keys, in their timesteps and at their deletion.
    bool hears(Stage stage) const override {
        return stage == Stage::dueEvents || stage == Stage::vesselSteps || stage == Stage::deletions;
    }
    void groupSet(VesselId vessel, THGROUP_TYPE type, double level, std::size_t thrusters) override;
    void eventSkipped(const ScenarioEvent& event) override;
    void reachedSurface(VesselId vessel, double speed) override;

private:
    double now() const { return clock != nullptr ? clock->time() : startTime; }
    // Starts `line` with the time and the vessel column.
    void startLine(const std::string& vessel);
    double jsonTime() const;
    // Starts the event's JSON line (time, vessel and event) in the writer.
    void startObject(const std::string& vessel, const char* event);
    Flight* flightOf(VesselId vessel);
    std::string pointName(VesselId parent, std::uint32_t parentPoint) const;
    // One event: its readable text and its JSON fields after "event". Level
    // changes still pending are written first.
    void emit(const std::string& vessel, const char* event, std::string_view readable);
    void emit(const std::string& vessel, const char* event, std::string_view readable,
              const nlohmann::ordered_json& fields);
    bool wantsJson() const { return json != nullptr || holding; }
    void write(const std::string& readableLine, const std::string& objects);
    void flushLevels();

    struct LevelChange {
        VesselId vessel;
        std::uint32_t thruster;
        double from;
        double to;
    };

    Host& host;
    std::ostream& text;
    std::ostream* json = nullptr;
    int decimals;
    std::size_t nameWidth = 10;
    const Simulation* clock = nullptr;
    double startTime = 0.0;
    bool holding = false;
    std::string heldText;
    std::string heldJson;
    struct JsonWriter;
    std::unique_ptr<JsonWriter> writer;  // the JSON line being built
    std::string line;                    // the readable line being built
    std::string objects;                 // the JSON lines of one readable line
    std::vector<LevelChange> levels;  // since the last other event
    // By vessel slot and thruster: the change's place in `levels` plus one,
    // or 0; keeps a level change found in constant time.
    std::vector<std::vector<std::uint32_t>> pendingSlots;
    std::vector<Flight> all;
    std::map<std::uint64_t, std::size_t> flightIndex;  // by vessel id
};

// Digits after the point that show a frame time exactly enough: 2 for 0.02 s.
int timeDecimals(double frameLength);

}  // namespace vh
