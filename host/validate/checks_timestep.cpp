// The timestep group: thousands of frames of zero, tiny, huge and varying
// length at small and vast simulation times, and frames attached, released,
// attached again and released until the vessel asks to go. No NaN or
// infinity may reach the host, and nothing may crash.
#include <cmath>
#include <random>

#include "host/validate/checks.h"
#include "host/validate/workbench.h"

namespace vh::validate {

namespace {

// A run of frames: simulation time from `start`, frame lengths from `length`.
struct FramePattern {
    const char* name;
    double start;
    int frames;
    double (*length)(std::mt19937_64& random, int frame);
};

double zeroLength(std::mt19937_64&, int) { return 0.0; }
double tinyLength(std::mt19937_64&, int) { return 1e-9; }
double subnormalLength(std::mt19937_64&, int) { return 4.9406564584124654e-324; }
double hugeLength(std::mt19937_64&, int) { return 1e6; }
double vastLength(std::mt19937_64&, int) { return 1e12; }

// Mostly ordinary frames, now and then a stall, a sliver or a jump.
double varyingLength(std::mt19937_64& random, int) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double pick = unit(random);
    if (pick < 0.1) return 0.0;
    if (pick < 0.2) return 1e-12 * unit(random);
    if (pick < 0.9) return 0.1 * unit(random);
    if (pick < 0.98) return 10.0 * unit(random);
    return 1e5 * unit(random);
}

// A frame every other frame of zero length: the same simt twice in a row.
double stutterLength(std::mt19937_64&, int frame) { return frame % 2 == 0 ? 0.0 : 0.02; }

constexpr FramePattern kPatterns[] = {
    {"zero-length frames at simt 0", 0.0, 1000, zeroLength},
    {"tiny frames (1e-9 s)", 0.0, 1000, tinyLength},
    {"subnormal frames", 1e-300, 500, subnormalLength},
    {"huge frames (1e6 s)", 0.0, 500, hugeLength},
    {"vast frames (1e12 s) from simt 1e15", 1e15, 500, vastLength},
    {"varying frames", 0.0, 3000, varyingLength},
    {"repeated simt", 0.0, 1000, stutterLength},
};

struct FirstNonFinite {
    std::string where;
    std::size_t total = 0;
};

std::size_t nonFiniteCount(const Host& host, VesselId vessel) {
    return host.misuses().count(vessel, MisuseKind::nonFinite);
}

// --- timestep.frame-lengths ---------------------------------------------------------------

Verdict frameLengths(const CheckContext& context) {
    auto host = newHost(false);
    std::mt19937_64 random(context.seed);
    std::string first;
    std::size_t total = 0;
    int frames = 0;
    for (const FramePattern& pattern : kPatterns) {
        const VesselId vessel = createVessel(*host, context.module, "vessel");
        host->clearMisuses();  // what the class caps did is the definition checks' to report
        double simt = pattern.start;
        for (int frame = 1; frame <= pattern.frames; ++frame) {
            const double dt = pattern.length(random, frame);
            simt += dt;
            const std::size_t before = nonFiniteCount(*host, vessel);
            runFrame(*host, std::span(&vessel, 1), simt, dt);
            ++frames;
            const std::size_t after = nonFiniteCount(*host, vessel);
            if (after > before && first.empty())
                first = std::string(pattern.name) + ", frame " + std::to_string(frame) + " (simt " + number(simt) +
                        ", dt " + number(dt) + "): " + describe(misusesOf(*host, vessel, MisuseKind::nonFinite).front());
            total += after - before;
        }
        host->clearMisuses();
        host->destroyVessel(vessel);  // whether or not it asked to be deleted
        host->processDeletions();
    }
    if (total > 0)
        return fail(std::to_string(total) + " non-finite argument" + (total == 1 ? "" : "s") +
                    " reached the host; first in " + first + "; expected only finite values");
    return pass(std::to_string(frames) + " frames in " + std::to_string(std::size(kPatterns)) +
                " patterns (zero, tiny, subnormal, huge and varying lengths; simt up to 1e18): only finite values "
                "reached the host");
}

// --- timestep.attachment-states ---------------------------------------------------------------

class Phases {
public:
    Phases(Host& trialHost, VesselId trialVessel, Rigging trialRigging)
        : host(trialHost), vessel(trialVessel), rigging(std::move(trialRigging)) {}

    // Runs frames of 0.05 s until `frames` have passed or the vessel asked to go.
    void run(const char* phase, int frames) {
        if (gone() || !host.alive(vessel)) return;
        int ran = 0;
        for (; ran < frames && host.alive(vessel); ++ran) {
            simt += 0.05;
            std::vector<VesselId> all{vessel};
            if (host.alive(rigging.parent)) all.push_back(rigging.parent);
            for (VesselId child : rigging.children)
                if (host.alive(child)) all.push_back(child);
            const std::size_t before = nonFiniteCount(host, vessel);
            runFrame(host, all, simt, 0.05);
            ++total;
            if (nonFiniteCount(host, vessel) > before && firstFault.empty())
                firstFault = std::string(phase) + ", frame " + std::to_string(total) + " (simt " + number(simt) +
                             "): " + describe(misusesOf(host, vessel, MisuseKind::nonFinite).front());
            if (host.record(vessel).deletionRequested) {
                deletedAt = total;
                ++ran;
                break;
            }
            host.processDeletions();  // partners that ask to go
        }
        story += (story.empty() ? "" : ", ") + std::string(phase) + " " + std::to_string(ran);
    }

    void release() { releaseRigging(host, vessel, rigging, 1.0); }
    void reattach() { reattachRigging(host, vessel, rigging); }
    bool gone() const { return deletedAt > 0; }

    Host& host;
    VesselId vessel;
    Rigging rigging;
    double simt = 0.0;
    int total = 0;
    int deletedAt = 0;
    std::string story;
    std::string firstFault;
};

Verdict attachmentStates(const CheckContext& context) {
    auto host = newHost(false);
    const VesselId vessel = createVessel(*host, context.module, "vessel");
    Phases phases(*host, vessel, rig(*host, vessel, context));
    host->clearMisuses();  // the frames' own are counted here, what came before is the definition checks'
    const bool rigged = phases.rigging.attachedAsChild() || !phases.rigging.children.empty();
    phases.run(rigged ? "attached" : "alone", 100);
    if (rigged) {
        phases.release();
        phases.run("released", 60);
    }
    if (phases.rigging.attachedAsChild()) {
        phases.reattach();
        phases.run("attached again", 20);
        phases.release();
    }
    phases.run("free", 1000);
    const std::size_t faults = nonFiniteCount(*host, vessel);
    if (phases.gone()) host->processDeletions();  // ovcExit after the vessel's own request
    if (faults > 0)
        return fail(std::to_string(faults) + " non-finite argument" + (faults == 1 ? "" : "s") +
                    " reached the host; first " + phases.firstFault + "; expected only finite values");
    std::string end = phases.gone() ? "; it asked to be deleted in frame " + std::to_string(phases.deletedAt) +
                                          " and was, cleanly"
                                    : "";
    return pass("frames " + phases.story + end + "; the vessel " + phases.rigging.note);
}

}  // namespace

void addTimestepChecks(std::vector<Check>& checks) {
    checks.push_back({"timestep", "timestep.frame-lengths",
                      "zero, tiny, huge and varying frames at small and vast simt: only finite values reach the host",
                      frameLengths});
    checks.push_back({"timestep", "timestep.attachment-states",
                      "frames attached, released, attached again and released until it asks to go: no fault",
                      attachmentStates});
}

}  // namespace vh::validate
