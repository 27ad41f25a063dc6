// A live run: the simulation paced to the wall clock, with time warp, pause
// and single frames, the pages' keys and focus, and the viewers' messages.
//
// Pacing: at warp W the run makes W frames per frame length of wall time,
// every frame of the scenario's own length (the warp never changes it, so a
// warped run makes exactly the frames of an unwarped one). A tick runs the
// frames due by its time. When a tick cannot make them all within its time
// budget, or falls behind by more than kMaxLag of wall time, the run is
// re-anchored at that moment: it slows (the real-time factor shows by how
// much) and never skips a frame or shortens one.
//
// Display: a frame message is built at most kDisplayRate times a second of
// wall time, and only when something changed; building one may take at most
// a quarter of the time between two, so a large fleet is shown less often
// rather than slowing the run. At 1x every frame is shown. Each vessel is
// defined to the viewers once, when it appears.
//
// A tick that cannot make every frame due within kTickBudget is followed by
// the next after kYield, not kMinTick: at the highest warp the run keeps
// about the pace of the simulation alone.
//
// Everything here runs on the simulation's thread; no call allocates in
// steady state except the display-rate messages.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/fly/frame_binary.h"
#include "host/fly/log_lines.h"
#include "host/fly/messages.h"
#include "host/fly/page_message.h"
#include "host/sim/simulation.h"

namespace vh::fly {

using Clock = std::chrono::steady_clock;

// Where a session's messages go: the pages' server, or a test.
class Viewers {
public:
    virtual ~Viewers() = default;
    // The vessels that appeared since the last call, each defined once; the
    // first call gives every vessel there is.
    virtual void scene(std::vector<VesselDefinition> appeared) = 0;
    virtual void removed(std::uint64_t id) = 0;
    // The latest state, a binary frame (frame_binary.h); the bytes are the
    // caller's again when the call returns.
    virtual void frame(std::span<const std::uint8_t> message) = 0;
    // The latest state to show, before it is written: by default written
    // here and now. A viewer may instead swap the snapshot's contents out and
    // write it on another thread (the session reuses what it gets back).
    virtual void frameState(FrameSnapshot& snapshot) {
        writeFrameBinary(snapshot, written);
        frame(written);
    }
    virtual void log(std::span<const std::string> lines) = 0;

private:
    std::vector<std::uint8_t> written;  // kept from frame to frame
};

// What watches every frame of the run besides the viewers (a recording).
class FrameWatcher {
public:
    virtual ~FrameWatcher() = default;
    // After each frame, with the event-log lines that frame wrote.
    virtual void afterFrame(const Simulation& sim, std::span<const std::string> lines) = 0;
};

class FlySession {
public:
    static constexpr double kDisplayRate = 60.0;           // frame messages a second, at most
    static constexpr Clock::duration kMaxLag = std::chrono::milliseconds(250);
    static constexpr Clock::duration kTickBudget = std::chrono::milliseconds(50);
    static constexpr Clock::duration kMinTick = std::chrono::milliseconds(4);
    static constexpr Clock::duration kYield = std::chrono::milliseconds(1);  // after a tick that fell behind

    // `keys` gives each vessel's keys to the scene messages. `log` is the
    // stream the run's event log writes to (its lines are passed on), or
    // null. `now` is the clock (tests give their own). The run's clock
    // starts here, and again at startClock().
    FlySession(Simulation& sim, Viewers& viewers, KeyTables& keys, LogLines* log,
               std::function<Clock::time_point()> now = Clock::now);

    void setWatcher(FrameWatcher* watcher) { watching = watcher; }
    // The run's clock starts now: the frames due are counted from this
    // moment, not from the session's making (a run that waited for its
    // first page starts at t = start time when the page is there).
    void startClock();

    // One command from a page.
    void handle(const PageCommand& command);
    // Runs the frames due by now, passes on what changed; returns when the
    // next tick is due.
    Clock::time_point tick();
    // The scenario's END time is reached; no frame runs any more.
    bool ended() const { return finished; }

    int warp() const { return warpFactor; }
    // Frames at `factor` times the wall clock from now on (one of kWarps).
    void setWarp(int factor);
    bool paused() const { return holding; }
    VesselId focus() const { return focused; }
    double realTimeFactor() const { return rtf; }
    // Every key held now comes up, as if released: a page that went away
    // cannot release its keys itself.
    void releaseKeys();
    // The state as it is now, to every viewer (the run's last frame).
    void publishFrame();

private:
    void runFrame();
    void reanchor(Clock::time_point at);
    void key(DWORD code, bool down);
    void focusOn(VesselId vessel);
    void stepFocus(int step);
    void keepFocus();
    void passLog();
    void display(Clock::time_point at);
    void announceChanges();
    void announceAppeared();
    void publishState();
    void measure(Clock::time_point at);
    Clock::duration frameWall() const;

    Simulation& sim;
    Viewers& viewers;
    KeyTables& keyTables;
    LogLines* logLines;
    std::function<Clock::time_point()> clock;
    FrameWatcher* watching = nullptr;

    int warpFactor = 1;
    bool holding = false;
    bool finished = false;
    bool behindNow = false;  // the last tick could not make every frame due
    Clock::time_point anchorWall;
    std::uint64_t anchorFrame = 0;

    VesselId focused = kNoVessel;
    std::array<char, 256> keyState{};       // bit 7 while held, as a module sees it
    std::array<VesselId, 256> pressedOn{};  // the vessel each held key went down on
    std::array<DWORD, 256> heldCodes{};

    // Display.
    Roster roster;
    std::vector<std::uint64_t> removed;
    FrameSnapshot snapshot;
    std::vector<std::string> lines;
    std::vector<std::string> pendingLines;
    bool changed = true;
    std::uint64_t shownFrame = UINT64_MAX;
    Clock::time_point nextDisplay{};
    Clock::time_point rtfWall;
    double rtfSim = 0.0;
    double rtf = 0.0;
};

}  // namespace vh::fly
