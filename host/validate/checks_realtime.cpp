// The realtime group: after ovcInit no timestep and no key event allocates
// heap memory (C++ new and malloc alike); the median cost of each is
// reported. The journal is off, so the host itself allocates nothing on
// these paths; a first vessel flown through the same script beforehand lets
// the host's own tables reach their size.
#include <algorithm>
#include <chrono>

#include "host/alloc/alloc_counter.h"
#include "host/validate/checks.h"
#include "host/validate/workbench.h"

namespace vh::validate {

namespace {

using Clock = std::chrono::steady_clock;

// Allocations and durations of the measured calls.
class Meter {
public:
    // Reserving here keeps push_back in measure from growing the vector, which would allocate
    // between the two counter readings and be charged to the module. Pass at least the number of
    // calls expected.
    explicit Meter(std::size_t capacity) { costs.reserve(capacity); }

    // Runs the call; the number of heap allocations made during it.
    template <class Call>
    std::uint64_t measure(Call&& call) {
        // The counter is read outside the two clock readings, so its cost stays out of the
        // duration.
        const std::uint64_t before = alloc::allocations();
        const Clock::time_point start = Clock::now();
        call();
        const Clock::time_point end = Clock::now();
        // Still inside the counted span, so it must not allocate: once the capacity is used up
        // further durations are dropped, while calls goes on counting.
        if (costs.size() < costs.capacity()) costs.push_back(end - start);
        ++calls;
        return alloc::allocations() - before;
    }

    // Counts the allocations of a call against the module, unless the host
    // refused something in it: the host's own note of that allocates.
    template <class Describe>
    void judge(std::uint64_t made, bool refused, Describe&& describe) {
        // The whole call is excused, since the counter cannot tell the host's allocations from the
        // module's. It still counts in calls, and excusedNote mentions it in the passing verdict.
        if (refused) {
            ++excused;
            return;
        }
        if (made == 0) return;
        // describe runs for the first offender only, and after measure has returned, so building
        // its text is not counted against the call.
        if (allocating == 0) first = describe() + " made " + std::to_string(made) + " allocation" + (made == 1 ? "" : "s");
        ++allocating;
        allocations += made;
    }

    std::string excusedNote() const {
        if (excused == 0) return "";
        return "; " + std::to_string(excused) + " call" + (excused == 1 ? "" : "s") +
               " with a refused host call not judged (see the definition checks)";
    }

    // Not const, because nth_element reorders costs; call order is lost afterwards. With no
    // durations the result is zero.
    std::chrono::nanoseconds median() {
        if (costs.empty()) return {};
        // The upper middle is taken without averaging: 1200 durations give index 600, the 601st
        // smallest.
        auto middle = costs.begin() + static_cast<std::ptrdiff_t>(costs.size() / 2);
        std::nth_element(costs.begin(), middle, costs.end());
        return std::chrono::duration_cast<std::chrono::nanoseconds>(*middle);
    }

    std::size_t calls = 0;
    // Number of calls that allocated, whereas allocations sums the heap allocations they made: two
    // calls making 3 and 1 leave 2 here and 4 there.
    std::size_t allocating = 0;
    std::size_t excused = 0;
    std::uint64_t allocations = 0;
    std::string first;

private:
    std::vector<Clock::duration> costs;
};

std::string nanos(std::chrono::nanoseconds value) { return std::to_string(value.count()) + " ns"; }

// --- realtime.timestep -------------------------------------------------------------------

constexpr int kAttachedFrames = 200;
// With the 200 attached frames this makes at most 1200 frames of 0.05 s, or 60 s of simulation
// time.
constexpr int kFreeFrames = 1000;

// Flies the vessel attached (if it can be) and then free until it asks to go;
// measures its ovcTimestep calls when a meter is given.
void flight(Host& host, const CheckContext& context, const std::string& name, Meter* meter) {
    // Creation and rigging happen before any measuring, so what ovcInit allocates is not judged.
    const VesselId vessel = createVessel(host, context.module, name);
    const Rigging rigging = rig(host, vessel, context);
    std::vector<VesselId> partners;
    if (rigging.parent.valid()) partners.push_back(rigging.parent);
    partners.insert(partners.end(), rigging.children.begin(), rigging.children.end());
    double simt = 0.0;
    for (int frame = 1; frame <= kAttachedFrames + kFreeFrames && host.alive(vessel); ++frame) {
        // In frame 201, before that frame's timestep, so the first 200 timesteps run rigged and
        // the rest free.
        if (frame == kAttachedFrames + 1) releaseRigging(host, vessel, rigging, 1.0);
        simt += 0.05;
        if (meter != nullptr) {
            // The count of misuses is compared before and after the call; a change means the host
            // refused something in it, and judge then excuses the call.
            const std::size_t refused = host.misuses().size();
            const std::uint64_t made = meter->measure([&] { host.timestep(vessel, simt); });
            meter->judge(made, host.misuses().size() != refused, [&] {
                return "ovcTimestep in frame " + std::to_string(frame) + " (simt " + number(simt) + ")";
            });
        } else {
            host.timestep(vessel, simt);
        }
        // The partners fly outside the meter, so only the vessel under test is judged.
        runFrame(host, partners, simt, 0.05);
        if (VesselRecord* record = host.find(vessel)) burnPropellant(*record, 0.05);
        // Leaves before processDeletions, so a vessel that asked to go is still there for the
        // explicit destroyVessel below. The deletions processed on other frames are those of
        // partners.
        if (host.find(vessel) != nullptr && host.record(vessel).deletionRequested) break;
        host.processDeletions();
    }
    for (VesselId id : partners)
        if (host.alive(id)) host.destroyVessel(id);
    if (host.alive(vessel)) host.destroyVessel(vessel);
}

Verdict timestepCost(const CheckContext& context) {
    // Without a counting build the difference would say nothing about the module, so the check
    // skips instead of passing.
    if (!alloc::counting()) return skip("this build does not count heap allocations");
    auto host = newHost(false);
    // The same host serves both flights: tables that grew here are already large enough when the
    // measured vessel repeats the script. A separate host would bring that growth back into the
    // count.
    flight(*host, context, "warm-up", nullptr);
    Meter meter(kAttachedFrames + kFreeFrames);
    flight(*host, context, "vessel", &meter);
    if (meter.allocating > 0)
        return fail(std::to_string(meter.allocating) + " of " + std::to_string(meter.calls) + " timesteps allocated (" +
                    std::to_string(meter.allocations) + " allocations; first: " + meter.first +
                    "); expected none after ovcInit");
    return pass(std::to_string(meter.calls) + " timesteps without a heap allocation; median ovcTimestep " +
                nanos(meter.median()) + meter.excusedNote());
}

// --- realtime.keys ------------------------------------------------------------------------

void keyboard(Host& host, const CheckContext& context, const std::string& name, Meter* meter) {
    const VesselId vessel = createVessel(host, context.module, name);
    const Rigging rigging = rig(host, vessel, context);
    std::array<DWORD, 4> buffer{};
    sweepKeys([&](DWORD key, bool down, unsigned mask) {
        // The held keys are worked out before measure starts, so neither their cost nor any
        // allocation is charged to the key event.
        const std::span<const DWORD> held = heldKeys(mask, buffer);
        if (meter != nullptr) {
            const std::size_t refused = host.misuses().size();
            const std::uint64_t made = meter->measure([&] { host.keyEvent(vessel, key, down, held); });
            meter->judge(made, host.misuses().size() != refused,
                         [&] { return "the key event " + keyEventText(key, down, mask); });
        } else {
            host.keyEvent(vessel, key, down, held);
        }
        // Tells the sweep whether the vessel still exists after this event.
        return host.alive(vessel);
    });
    for (VesselId child : rigging.children)
        if (host.alive(child)) host.destroyVessel(child);
    if (host.alive(rigging.parent)) host.destroyVessel(rigging.parent);
    if (host.alive(vessel)) host.destroyVessel(vessel);
}

Verdict keyCost(const CheckContext& context) {
    if (!alloc::counting()) return skip("this build does not count heap allocations");
    auto host = newHost(false);
    keyboard(*host, context, "warm-up", nullptr);
    // One slot for each key code, pressed and released, under each modifier combination, so that
    // no duration is dropped.
    Meter meter(kKeyCodes * 2 * kModifierCombinations);
    keyboard(*host, context, "vessel", &meter);
    if (meter.allocating > 0)
        return fail(std::to_string(meter.allocating) + " of " + std::to_string(meter.calls) + " key events allocated (" +
                    std::to_string(meter.allocations) + " allocations; first: " + meter.first +
                    "); expected none after ovcInit");
    return pass(std::to_string(meter.calls) + " key events without a heap allocation; median ovcConsumeBufferedKey " +
                nanos(meter.median()) + meter.excusedNote());
}

}  // namespace

// Both checks skip where alloc::counting() is false, so neither can pass in a build without the
// counter.
void addRealtimeChecks(std::vector<Check>& checks) {
    checks.push_back({"realtime", "realtime.timestep",
                      "no heap allocation in any timestep after ovcInit; median cost reported", timestepCost});
    checks.push_back({"realtime", "realtime.keys",
                      "no heap allocation in any key event after ovcInit; median cost reported", keyCost});
}

}  // namespace vh::validate
