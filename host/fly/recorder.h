// A run recorded for the viewer, written as one self-contained HTML file:
// the page with its style, its script, the 3D library and the run's messages
// inlined, so that it plays from file:// with the network off.
//
// The recording holds the messages a live page would get, in order: hello
// (not live), the scene whenever a vessel appears, a frame every
// framesPerUpdate() frames (about kRate a second of simulated time; the
// first and the last state always), "removed" when a vessel goes, and the
// event log's lines. It grows with vessels times updates; docs/fly.md gives
// the bytes per vessel per update.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/fly/messages.h"
#include "host/fly/session.h"
#include "host/sim/simulation.h"

namespace vh::fly {

class RecordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Recording : public FrameWatcher {
public:
    static constexpr double kRate = 30.0;  // updates a second of simulated time, at most

    // Takes the state the run starts from; `keys` gives each vessel's keys
    // to the scene messages (kept for the recording's life).
    Recording(const Simulation& sim, KeyTables& keys);

    void afterFrame(const Simulation& sim, std::span<const std::string> lines) override;
    // The state the run ends in, if not taken yet.
    void finish(const Simulation& sim);

    std::uint64_t framesPerUpdate() const { return every; }
    std::size_t updates() const { return taken; }
    // {"protocol":1,"recorded":true,"frameLength":...,"messages":[...]}
    std::string json() const;

private:
    void take(const Simulation& sim);
    void addLines(std::span<const std::string> lines);

    std::uint64_t every;
    KeyTables& keyTables;
    std::vector<std::string> messages;
    std::vector<std::string> pendingLines;
    Roster roster;
    std::vector<std::uint64_t> removed;
    FrameSnapshot snapshot;
    JsonText frameText;  // kept from update to update
    std::uint64_t lastTaken = UINT64_MAX;
    std::size_t taken = 0;
    double frameLength;
};

// The page in `webDirectory` (index.html, viewer.css, and every module:
// each *.js file, three.module.js among them) as one file with
// `recordingJson` in it, which plays from file:// with no network. Throws
// RecordError naming the file that is missing or not as expected.
std::string recordedPage(const std::filesystem::path& webDirectory, const std::string& recordingJson);

}  // namespace vh::fly
