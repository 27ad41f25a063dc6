#include "host/fly/session.h"

#include <algorithm>

namespace vh::fly {

FlySession::FlySession(Simulation& simulation, Viewers& to, KeyTables& keys, LogLines* log,
                       std::function<Clock::time_point()> now)
    : sim(simulation), viewers(to), keyTables(keys), logLines(log), clock(std::move(now)) {
    const Clock::time_point start = clock();
    reanchor(start);
    rtfWall = start;
    rtfSim = sim.time();
    keepFocus();
    display(start);
}

void FlySession::startClock() {
    const Clock::time_point now = clock();
    reanchor(now);
    rtfWall = now;
    rtfSim = sim.time();
}

Clock::duration FlySession::frameWall() const {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(sim.frameLength() / warpFactor));
}

void FlySession::reanchor(Clock::time_point at) {
    anchorWall = at;
    anchorFrame = sim.frames();
}

Clock::time_point FlySession::tick() {
    const Clock::time_point start = clock();
    if (!holding && !finished) {
        const auto elapsed = start - anchorWall;
        const auto due = anchorFrame + static_cast<std::uint64_t>(elapsed / frameWall());
        bool behind = elapsed > kMaxLag && due > sim.frames() + 1 &&
                      (due - sim.frames()) * frameWall() > kMaxLag;
        std::uint64_t made = 0;
        while (sim.frames() < due && !finished) {
            runFrame();
            // The clock is asked only now and then: a warped tick makes many frames.
            if ((++made & 15u) == 0 && clock() - start > kTickBudget) {
                behind = true;
                break;
            }
        }
        if (behind) reanchor(clock());
        behindNow = behind;
    }
    keepFocus();
    const Clock::time_point now = clock();
    display(now);
    if (holding || finished) return now + std::chrono::milliseconds(16);
    // A run that cannot keep up goes on almost at once: the pause is only
    // for the pages' threads, which on a machine of one core share it.
    if (behindNow) return now + kYield;
    const Clock::time_point nextDue = anchorWall + static_cast<Clock::rep>(sim.frames() + 1 - anchorFrame) * frameWall();
    return std::clamp(nextDue, now + kMinTick, now + std::chrono::milliseconds(50));
}

void FlySession::runFrame() {
    sim.step();
    if (logLines != nullptr && logLines->hasLines()) {
        logLines->take(lines);
        pendingLines.insert(pendingLines.end(), lines.begin(), lines.end());
    } else {
        lines.clear();
    }
    if (watching != nullptr) watching->afterFrame(sim, lines);
    if (sim.endTime() && sim.finished()) finished = true;
}

void FlySession::handle(const PageCommand& command) {
    using Kind = PageCommand::Kind;
    changed = true;
    switch (command.kind) {
        case Kind::key: key(command.key, command.down); break;
        case Kind::focusVessel:
            for (const VesselId id : sim.world().vessels())
                if (viewerId(*sim.world().find(id)) == command.id) focusOn(id);
            break;
        case Kind::focusStep: stepFocus(command.step); break;
        case Kind::warp: setWarp(command.warp); break;
        case Kind::pause:
            if (holding && !command.paused) reanchor(clock());
            holding = command.paused;
            break;
        case Kind::step:
            if (holding && !finished) runFrame();
            break;
    }
}

void FlySession::setWarp(int factor) {
    warpFactor = factor;
    reanchor(clock());
    changed = true;
}

// A key goes to the focused vessel as the keyboard would give it; its
// release goes to the vessel it went down on, even if the focus moved.
// A second press of a held key (the keyboard's repeat) is no new event.
void FlySession::key(DWORD code, bool down) {
    if (code >= keyState.size()) return;
    const bool held = (static_cast<unsigned char>(keyState[code]) & 0x80u) != 0;
    if (held == down) return;
    keyState[code] = down ? static_cast<char>(0x80) : 0;
    if (down) pressedOn[code] = focused;
    const VesselId target = pressedOn[code];
    std::size_t count = 0;
    for (DWORD k = 0; k < keyState.size(); ++k)
        if (k != code && (static_cast<unsigned char>(keyState[k]) & 0x80u) != 0) heldCodes[count++] = k;
    if (!sim.world().alive(target)) return;
    const FlightAction action = sim.keyInput(target, code, down, std::span<const DWORD>(heldCodes.data(), count));
    if (action == FlightAction::focusNext) stepFocus(1);
    if (action == FlightAction::focusPrevious) stepFocus(-1);
}

void FlySession::releaseKeys() {
    for (DWORD code = 0; code < keyState.size(); ++code)
        if ((static_cast<unsigned char>(keyState[code]) & 0x80u) != 0) key(code, false);
}

void FlySession::focusOn(VesselId vessel) {
    if (sim.world().alive(vessel)) focused = vessel;
}

void FlySession::stepFocus(int step) {
    const std::span<const VesselId> live = sim.world().vessels();
    if (live.empty()) return;
    const auto at = std::find(live.begin(), live.end(), focused);
    const auto n = static_cast<std::ptrdiff_t>(live.size());
    const std::ptrdiff_t index = at == live.end() ? 0 : ((at - live.begin()) + step + n) % n;
    focused = live[static_cast<std::size_t>(index)];
}

// A deleted vessel's focus passes to the first vessel still there.
void FlySession::keepFocus() {
    if (sim.world().alive(focused)) return;
    const std::span<const VesselId> live = sim.world().vessels();
    focused = live.empty() ? kNoVessel : live.front();
    changed = true;
}

void FlySession::display(Clock::time_point at) {
    if (!pendingLines.empty()) {
        viewers.log(pendingLines);
        pendingLines.clear();
    }
    if (at < nextDisplay || (!changed && shownFrame == sim.frames())) return;
    measure(at);
    // The vessels that came and went are told apart from the state: a scene
    // of a whole fleet is written once, and is no measure of what showing a
    // state costs.
    announceChanges();
    const Clock::time_point start = clock();
    publishState();
    const auto cost = clock() - start;
    const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / kDisplayRate));
    // Due an interval after the last one was due, not after it was shown: a
    // tick that wakes late does not make the next one wait (at 1x, every
    // frame is shown), and no more than kDisplayRate go out a second.
    nextDisplay = std::max({std::max(nextDisplay, at - interval) + interval, at + 4 * cost});
}

void FlySession::publishFrame() {
    announceChanges();
    publishState();
}

void FlySession::announceChanges() {
    if (roster.update(sim.world(), removed)) announceAppeared();
    for (const std::uint64_t id : removed) viewers.removed(id);
}

void FlySession::publishState() {
    snapshot.t = sim.time();
    snapshot.frame = sim.frames();
    snapshot.warp = warpFactor;
    snapshot.paused = holding || finished;
    snapshot.rtf = rtf;
    const VesselRecord* focus = sim.world().find(focused);
    snapshot.focus = focus != nullptr ? std::optional(viewerId(*focus)) : std::nullopt;
    takeFrame(sim.world(), snapshot);
    viewers.frameState(snapshot);
    shownFrame = sim.frames();
    changed = false;
}

// Each vessel is defined to the viewers once, when it appears: a fleet's
// scene is written once, not again whenever a vessel is made.
void FlySession::announceAppeared() {
    const Host& host = sim.world();
    std::vector<VesselDefinition> appeared;
    appeared.reserve(roster.appeared().size());
    for (const VesselId id : roster.appeared()) appeared.push_back(vesselDefinition(host, keyTables, *host.find(id)));
    viewers.scene(std::move(appeared));
}

// The real-time factor over the last half second or more of wall time.
void FlySession::measure(Clock::time_point at) {
    if (holding || finished) {
        rtf = 0.0;
        rtfWall = at;
        rtfSim = sim.time();
        return;
    }
    const double wall = std::chrono::duration<double>(at - rtfWall).count();
    if (wall < 0.5) return;
    rtf = (sim.time() - rtfSim) / wall;
    rtfWall = at;
    rtfSim = sim.time();
}

}  // namespace vh::fly
