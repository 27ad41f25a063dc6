// A run recorded for the viewer, written as one self-contained HTML file:
// the page with its style, its script, the 3D library and the run's messages
// inlined, so that it plays from file:// with the network off.
//
// The recording holds the messages a live page would get, in order: hello
// (not live), the scene whenever a vessel appears, a frame every
// framesPerUpdate() frames (about kRate a second of simulated time, or every
// Nth of those when thinned; the first and the last state always), "removed"
// when a vessel goes, and the event log's lines. The messages stream to the
// file as they come (record_stream.h): the page's head first, then the
// records segment by segment, then its tail, so that a recording holds no
// more in memory at the end of a long run than after its first second.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/fly/messages.h"
#include "host/fly/record_stream.h"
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

    // Takes the event log's `earlierLines` (written before the run's first
    // state: the vessels' creation) and the state the run starts from into
    // `stream`; `keys` gives each vessel's keys to the scene messages.
    // `thinning` (at least 1) keeps every Nth of the updates. `keys` and
    // `stream` are kept for the recording's life.
    Recording(const Simulation& sim, KeyTables& keys, RecordStream& stream, std::uint64_t thinning = 1,
              std::span<const std::string> earlierLines = {});

    void afterFrame(const Simulation& sim, std::span<const std::string> lines) override;
    // The state the run ends in, if not taken yet, and the last segment.
    void finish(const Simulation& sim);

    std::uint64_t framesPerUpdate() const { return every; }
    std::size_t updates() const { return taken; }

private:
    void take(const Simulation& sim);
    void addLines(std::span<const std::string> lines);
    void add(std::string_view message) { stream.add(RecordKind::jsonText, message); }
    void addPendingLines();
    void addScene(const Host& host);

    std::uint64_t every;
    KeyTables& keyTables;
    RecordStream& stream;
    std::vector<std::string> pendingLines;
    Roster roster;
    std::vector<std::uint64_t> removed;
    FrameSnapshot snapshot;
    std::vector<std::uint8_t> frameBytes;  // kept from update to update
    JsonText sceneText;  // a piece of the scene at a time
    std::uint64_t lastTaken = UINT64_MAX;
    std::size_t taken = 0;
};

// The viewer's page in `webDirectory` (index.html, viewer.css, and every
// module: each *.js file, three.module.js among them) with everything
// inlined, split where the recording's segments go: a recorded file is
// head(), the segments, tail(). Throws RecordError naming the file that is
// missing or not as expected.
class RecordedPage {
public:
    explicit RecordedPage(const std::filesystem::path& webDirectory);
    // Up to the recording's header element, which says how to read what follows.
    const std::string& head() const { return headText; }
    // The entry module (deferred: it runs once every segment is parsed) and
    // the rest of the page.
    const std::string& tail() const { return tailText; }

private:
    std::string headText;
    std::string tailText;
};

// The header the recorded page carries before its segments.
inline constexpr std::string_view kRecordingHeader = R"({"protocol":2,"recorded":true,"stream":"deflate-records"})";

}  // namespace vh::fly
