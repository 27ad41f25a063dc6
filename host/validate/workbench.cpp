/*
 * Gives the checks their working parts: a host with vessels in it, frames that burn propellant,
 * key events, partner vessels on attachment points, long workouts, and wording for refused calls
 * and differing call lists. Vessels are held by id and looked up again after steps, because a
 * vessel may be deleted during a run. rig() attaches partners and records them in a Rigging, which
 * the release, reattach and crew functions then read. workout() drives one target with its
 * partners, interleavedWorkout() several vessels side by side; both take their random steps from a
 * seed, so the sequence can be repeated.
 */
#include "host/validate/workbench.h"

#include <algorithm>
#include <cstring>

#include "host/sim/physics.h"

namespace vh::validate {

// --- hosts and vessels ---------------------------------------------------------

std::unique_ptr<Host> newHost(bool journal) {
    HostOptions options;
    options.journal = journal;
    return std::make_unique<Host>(std::move(options));
}

LoadedModule& loadModule(Host& host, const ModuleTarget& target) { return host.loader().loadFile(target.file); }

VesselId createVessel(Host& host, const ModuleTarget& target, std::string name) {
    return host.createVessel(std::move(name), loadModule(host, target));
}

// --- frames ----------------------------------------------------------------------

void burnPropellant(VesselRecord& vessel, double dt) {
    // Returns for a zero, negative or NaN step, so a frame without duration leaves the tanks
    // untouched.
    if (!(dt > 0.0)) return;
    for (std::size_t i = 0; i < vessel.thrusters.size(); ++i) {
        const Thruster& thruster = vessel.thrusters[i];
        const double level = vessel.levels[i];
        // A tank index outside the list means the thruster draws from no tank.
        if (thruster.tank >= vessel.tanks.size()) continue;
        const double flow = propellantFlow(thruster, level) * dt;
        if (!(flow > 0.0)) continue;
        // The mass is read afresh for each thruster, since several may share a tank. With 10 in
        // the tank and two flows of 6, the first leaves 4 and the second empties it to exactly 0,
        // not -2.
        const double mass = vessel.tanks[thruster.tank].mass;
        vessel.setTankMass(thruster.tank, flow >= mass ? 0.0 : mass - flow);
    }
}

void runFrame(Host& host, std::span<const VesselId> vessels, double simt, double dt) {
    // Every vessel is stepped before any propellant is burnt, so burning for this frame cannot
    // affect another vessel's step in it. A vessel that find() no longer knows is skipped in the
    // second pass.
    for (VesselId id : vessels) host.timestep(id, simt);
    for (VesselId id : vessels)
        if (VesselRecord* vessel = host.find(id)) burnPropellant(*vessel, dt);
}

// --- keys ------------------------------------------------------------------------

std::span<const DWORD> heldKeys(unsigned mask, std::array<DWORD, 4>& buffer) {
    // Bit i of the mask selects kModifierKeys[i], packed to the front: mask 5 fills the buffer
    // with entries 0 and 2 and returns a span of 2. The span views the caller's buffer, so it
    // lasts only as long as the buffer and until the next call that reuses it.
    std::size_t count = 0;
    for (std::size_t i = 0; i < kModifierKeys.size(); ++i)
        if ((mask & (1u << i)) != 0) buffer[count++] = kModifierKeys[i];
    return {buffer.data(), count};
}

std::string modifierText(unsigned mask) {
    // Indexed by mask bit like kModifierKeys, so both must keep the same order. Mask 5 gives
    // "LSHIFT+LCONTROL".
    static constexpr std::array<const char*, 4> names = {"LSHIFT", "RSHIFT", "LCONTROL", "RCONTROL"};
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i)
        if ((mask & (1u << i)) != 0) out += (out.empty() ? "" : "+") + std::string(names[i]);
    return out.empty() ? "no modifier" : out;
}

std::string keyText(DWORD key) {
    for (const OapiKeyName& entry : OAPI_KEY_NAMES)
        if (entry.code == key) return std::string(entry.name) + " (" + std::to_string(key) + ")";
    // A code without a table entry is still reported, by number alone.
    return "key " + std::to_string(key);
}

std::string keyEventText(DWORD key, bool down, unsigned mask) {
    return keyText(key) + (down ? " down" : " up") + (mask == 0 ? " with no modifier" : " with " + modifierText(mask));
}

// --- partners on the attachment points -------------------------------------------

namespace {

// The partners to try, the module itself last.
std::vector<const ModuleTarget*> candidates(const CheckContext& context) {
    // The pointers refer into the context, which must outlive the list. With the module itself at
    // the end, a run of a single module can still be rigged to its own kind.
    std::vector<const ModuleTarget*> out;
    for (const ModuleTarget& partner : context.partners) out.push_back(&partner);
    out.push_back(&context.module);
    return out;
}

// A vessel of the candidate module with at least one point of the side, or none.
VesselId partnerWith(Host& host, const ModuleTarget& module, bool childSide, const std::string& name) {
    VesselId id = kNoVessel;
    // A module that fails to load or to create a vessel is no error here; the caller just tries
    // the next candidate.
    try {
        id = createVessel(host, module, name);
    } catch (const ModuleError&) {
        return kNoVessel;
    } catch (const HostError&) {
        return kNoVessel;
    }
    const VesselRecord& vessel = host.record(id);
    if ((childSide ? vessel.childSidePoints : vessel.parentSidePoints).empty()) {
        // The points are known only once a vessel exists, so an unsuitable one has to be removed
        // again, or it would stay in the host as a stray.
        host.destroyVessel(id);
        return kNoVessel;
    }
    return id;
}

std::string pointId(const VesselRecord& vessel, const DenseRun<std::uint32_t>& side, std::size_t i) {
    // `side` holds indices into `attachments`: with side {2, 5}, i = 1 names attachment 5. The
    // caller must know that i is within the side.
    return "\"" + vessel.attachments[side[i]].id + "\"";
}

void rigParent(Host& host, VesselId target, const CheckContext& context, Rigging& rigging) {
    for (const ModuleTarget* module : candidates(context)) {
        const VesselId parent = partnerWith(host, *module, false, "partner-parent");
        if (!parent.valid()) continue;
        // The first suitable module is used, joined at point 0 of each side. partnerWith has made
        // sure that the parent has such a point, and rig() that the target has one.
        host.attach(target, 0, parent, 0);
        rigging.parent = parent;
        rigging.parentPoint = 0;
        const VesselRecord& p = host.record(parent);
        rigging.note += "rides on a " + module->name + " vessel's point " + pointId(p, p.parentSidePoints, 0);
        return;
    }
    rigging.note += "has a child-side point but no module of the run offers a parent-side point";
}

void rigChildren(Host& host, VesselId target, const CheckContext& context, Rigging& rigging) {
    // Every parent-side point gets a child, all from the first module that offers a child-side
    // point.
    const std::size_t points = host.record(target).parentSidePoints.size();
    for (const ModuleTarget* module : candidates(context)) {
        VesselId child = partnerWith(host, *module, true, "partner-child-0");
        if (!child.valid()) continue;
        for (std::size_t i = 0; i < points; ++i) {
            // The vessel that proved the module suitable serves point 0, and only the others are
            // created here. Three points give partner-child-0, -1 and -2.
            if (i > 0) child = createVessel(host, *module, "partner-child-" + std::to_string(i));
            host.attach(child, 0, target, static_cast<std::uint32_t>(i));
            // children[i] hangs on the target's parent-side point i. releaseRigging detaches by
            // that index, so the order must be kept.
            rigging.children.push_back(child);
        }
        if (!rigging.note.empty()) rigging.note += "; ";
        rigging.note += "carries " + std::to_string(points) + " " + module->name + " vessel" +
                        (points == 1 ? "" : "s");
        return;
    }
    if (!rigging.note.empty()) rigging.note += "; ";
    rigging.note += "has parent-side points but no module of the run offers a child-side point";
}

}  // namespace

Rigging rig(Host& host, VesselId target, const CheckContext& context) {
    Rigging rigging;
    // The parent comes first so that its part leads the note; rigChildren joins its own part with
    // "; ". One of the two, or the line below, fills the note, so it is not left empty.
    if (!host.record(target).childSidePoints.empty()) rigParent(host, target, context, rigging);
    if (!host.record(target).parentSidePoints.empty()) rigChildren(host, target, context, rigging);
    if (rigging.note.empty()) rigging.note = "has no attachment points";
    return rigging;
}

void releaseRigging(Host& host, VesselId target, const Rigging& rigging, double velocity) {
    const VesselRecord* vessel = host.find(target);
    if (vessel == nullptr) return;
    // The link may have changed since rig(), so the parent is only detached if the target still
    // rides on it.
    if (rigging.parent.valid() && vessel->parent() == rigging.parent)
        host.detach(rigging.parent, rigging.parentPoint, velocity);
    for (std::uint32_t i = 0; i < rigging.children.size(); ++i) host.detach(target, i, velocity);
}

void reattachRigging(Host& host, VesselId target, const Rigging& rigging) {
    const VesselRecord* vessel = host.find(target);
    // Only the link to the parent is restored; the children stay off. Nothing happens if either
    // vessel is gone or the target already has a parent.
    if (vessel == nullptr || !host.alive(rigging.parent) || vessel->parent().valid()) return;
    const VesselRecord& parent = host.record(rigging.parent);
    // `links` is indexed by attachment, not by position within a side, so the point goes through
    // parentSidePoints first. A point that has been taken meanwhile is left alone.
    if (parent.links[parent.parentSidePoints[rigging.parentPoint]].attached.valid()) return;
    host.attach(target, 0, rigging.parent, rigging.parentPoint);
}

// --- workouts ----------------------------------------------------------------------

namespace {

constexpr double kFrame = 0.05;

std::vector<VesselId> crew(const Host& host, VesselId target, const Rigging& rigging) {
    // The target is listed without a test, so callers must know it is alive. The partners are
    // filtered, and callers build the list anew for each step so that deleted ones drop out.
    std::vector<VesselId> out{target};
    if (host.alive(rigging.parent)) out.push_back(rigging.parent);
    for (VesselId child : rigging.children)
        if (host.alive(child)) out.push_back(child);
    return out;
}

// One random step for every vessel of the list, in turn.
class RandomSteps {
public:
    explicit RandomSteps(std::uint64_t seed) : random(seed) {}

    void step(Host& host, std::span<const VesselId> vessels) {
        // One draw picks the kind of step: about 60% advance time, 37% send a key event and 3%
        // save state. The number and order of draws do not depend on the vessels, so the same seed
        // gives the same steps; an added draw would shift all later ones.
        const double pick = unit(random);
        if (pick < 0.6) {
            // The step is at least 0 and below 0.1. Unlike runFrame, this branch burns each
            // vessel's propellant right after its own step, before the next vessel is stepped.
            const double dt = 0.1 * unit(random);
            simt += dt;
            for (VesselId id : vessels) {
                host.timestep(id, simt);
                if (VesselRecord* vessel = host.find(id)) burnPropellant(*vessel, dt);
            }
        } else if (pick < 0.97) {
            // Key, direction and modifiers are drawn once and sent alike to each living vessel.
            const auto key = static_cast<DWORD>(random() % kKeyCodes);
            const bool down = (random() & 1u) != 0;
            const auto mask = static_cast<unsigned>(random() % kModifierCombinations);
            std::array<DWORD, 4> buffer{};
            for (VesselId id : vessels)
                if (host.alive(id)) host.keyEvent(id, key, down, heldKeys(mask, buffer));
        } else {
            for (VesselId id : vessels)
                if (host.alive(id)) host.saveState(id);
        }
        // Deletions are carried out after the loops, once the whole list has had its turn.
        host.processDeletions();
    }
    double time() const { return simt; }
    // Lets the random steps carry on from the clock of the scripted frames, so simulated time does
    // not jump back.
    void setTime(double t) { simt = t; }

private:
    std::mt19937_64 random;
    std::uniform_real_distribution<double> unit{0.0, 1.0};
    double simt = 0.0;
};

// Runs frames for a workout and writes into its log through a reference, so it must not outlive
// that log. The clock carries on from one run() to the next.
struct ScriptedFrames {
    Host& host;
    VesselId target;
    WorkoutLog& log;
    double simt = 0.0;

    // False once the target is gone.
    bool run(int frames) {
        for (int i = 0; i < frames && host.alive(target); ++i) {
            simt += kFrame;
            const std::vector<VesselId> vessels = crew(host, target, log.rigging);
            runFrame(host, vessels, simt, kFrame);
            ++log.framesRun;
            // Has to be read before processDeletions, after which the target's record may be gone.
            if (host.record(target).deletionRequested) log.deletionRequested = true;
            host.processDeletions();
        }
        return host.alive(target);
    }
};

}  // namespace

// Exercises the target in phases: a save and reload, frames with the partners attached, the key
// sweep, frames after release, after reattaching the parent and after a second release, then
// random steps. If the target disappears on the way, the log is returned as it stands.
WorkoutLog workout(Host& host, VesselId target, const CheckContext& context, const WorkoutPlan& plan) {
    WorkoutLog log;
    if (plan.rigging) log.rigging = rig(host, target, context);

    ScenarioBlock saved;
    // Feeds the vessel's own saved lines straight back, so the frames below run on a state that
    // has been through a save and a load.
    saved.lines = host.saveState(target);
    host.loadState(target, saved);

    ScriptedFrames frames{host, target, log, plan.start};
    if (!frames.run(plan.frames / 4)) return log;
    if (plan.keySweep) {
        std::array<DWORD, 4> buffer{};
        sweepKeys([&](DWORD key, bool down, unsigned mask) {
            // heldKeys rewrites the shared buffer for each event, so its span is used at once. The
            // result tells the sweep whether the target is still there to take keys.
            host.keyEvent(target, key, down, heldKeys(mask, buffer));
            ++log.keyEvents;
            return host.alive(target);
        });
        if (!host.alive(target)) return log;
    }
    releaseRigging(host, target, log.rigging, 1.0);
    if (!frames.run(plan.frames / 4)) return log;
    reattachRigging(host, target, log.rigging);
    if (!frames.run(plan.frames / 8)) return log;
    releaseRigging(host, target, log.rigging, 1.0);
    // Takes what integer division left over, so that the phases add up to plan.frames: 100 frames
    // are run as 25, 25, 12 and 38.
    if (!frames.run(plan.frames - plan.frames / 4 * 2 - plan.frames / 8)) return log;

    RandomSteps steps(context.seed ^ 0x9E3779B97F4A7C15ull);  // other steps than the interleaved ones
    steps.setTime(frames.simt);
    for (int i = 0; i < plan.randomSteps && host.alive(target); ++i) {
        const std::vector<VesselId> vessels = crew(host, target, log.rigging);
        steps.step(host, vessels);
        if (host.alive(target) && host.record(target).deletionRequested) log.deletionRequested = true;
    }
    return log;
}

double interleavedWorkout(Host& host, std::span<const VesselId> vessels, std::uint64_t seed, int steps) {
    double simt = 0.0;
    for (int frame = 0; frame < 40; ++frame) {
        simt += kFrame;
        runFrame(host, vessels, simt, kFrame);
        host.processDeletions();
    }
    std::array<DWORD, 4> buffer{};
    sweepKeys([&](DWORD key, bool down, unsigned mask) {
        for (VesselId id : vessels)
            if (host.alive(id)) host.keyEvent(id, key, down, heldKeys(mask, buffer));
        // The sweep goes on to the end even if vessels drop out; the dead are skipped one by one
        // above.
        return true;
    });
    RandomSteps random(seed);
    random.setTime(simt);
    for (int i = 0; i < steps; ++i) random.step(host, vessels);
    return random.time();
}

// --- refused calls -------------------------------------------------------------------

std::vector<Misuse> misusesOf(const Host& host, VesselId vessel, MisuseKind kind) {
    const std::span<const Misuse> kept = host.misuses().examples(vessel, kind);
    // The span views examples held by the host, so they are copied to be usable after the host has
    // changed or gone.
    return std::vector<Misuse>(kept.begin(), kept.end());
}

std::string describe(const Misuse& misuse) {
    return misuse.call + " during " + entryPointName(misuse.entry) + ": " + misuse.what;
}

// `total` counts all refused calls, `kept` holds the examples and `shown` limits the different
// texts printed. With a total of 5, three kept of which two read alike, and shown 1, the result is
// "5 refused calls, the first 3 of them: X (2 times); and 1 other kinds".
std::string summarize(const std::vector<Misuse>& kept, std::uint64_t total, std::size_t shown) {
    std::vector<std::pair<std::string, std::size_t>> distinct;
    for (const Misuse& misuse : kept) {
        const std::string text = describe(misuse);
        // Equal texts are merged in order of first appearance, so the earliest misuse leads. The
        // counts cover the kept examples only.
        auto found = std::find_if(distinct.begin(), distinct.end(), [&](const auto& d) { return d.first == text; });
        if (found != distinct.end()) ++found->second;
        else distinct.emplace_back(text, 1);
    }
    std::string out = std::to_string(total) + (total == 1 ? " refused call" : " refused calls");
    out += total > kept.size() ? ", the first " + std::to_string(kept.size()) + " of them: " : std::string(": ");
    for (std::size_t i = 0; i < distinct.size() && i < shown; ++i) {
        out += (i > 0 ? "; " : "") + distinct[i].first;
        if (distinct[i].second > 1) out += " (" + std::to_string(distinct[i].second) + " times)";
    }
    if (distinct.size() > shown) out += "; and " + std::to_string(distinct.size() - shown) + " other kinds";
    return out;
}

// --- formatting ------------------------------------------------------------------------

std::string number(double value) { return formatNumber(value); }

// Meant for lists already known to differ: for equal ones it would point one past the end. With
// expected {a, b} and actual {a}, the loop stops at i = 1 and the text reads "call 2 of 2/1: ",
// then b against "(no call)".
std::string firstDifference(const std::vector<std::string>& expected, const std::vector<std::string>& actual,
                            std::string_view expectedName, std::string_view actualName) {
    const std::size_t common = std::min(expected.size(), actual.size());
    std::size_t i = 0;
    while (i < common && expected[i] == actual[i]) ++i;
    const std::string where = "call " + std::to_string(i + 1) + " of " + std::to_string(expected.size()) + "/" +
                              std::to_string(actual.size()) + ": ";
    const std::string left = i < expected.size() ? expected[i] : std::string("(no call)");
    const std::string right = i < actual.size() ? actual[i] : std::string("(no call)");
    return where + std::string(expectedName) + " " + left + ", " + std::string(actualName) + " " + right;
}

}  // namespace vh::validate
