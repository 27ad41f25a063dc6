// The keys group: every key code, down and up, under every combination of
// the two Shift and two Control keys. A release or anything with Shift is
// never consumed and never reaches the vessel; with Control only the keypad
// divide key counts, and it only toggles the attitude-thruster mode.
#include "host/validate/checks.h"
#include "host/validate/workbench.h"

namespace vh::validate {

namespace {

// What the event looks like to a module: the pressed key counts as held.
unsigned effectiveMask(DWORD key, bool down, unsigned mask) {
    // A release leaves the mask as it is, even when the released key is itself a modifier.
    if (!down) return mask;
    // Bit i of the mask stands for kModifierKeys[i]. Pressing the key at index 2 with mask 1 gives
    // 1 | 4 = 5, so a modifier's own press is judged as a modified event.
    for (std::size_t i = 0; i < kModifierKeys.size(); ++i)
        if (kModifierKeys[i] == key) mask |= 1u << i;
    return mask;
}

std::size_t occupiedPoints(const VesselRecord& vessel) {
    std::size_t count = 0;
    for (const AttachmentLink& link : vessel.links) count += link.attached.valid() ? 1 : 0;
    return count;
}

// Sends one key event at a time and judges it by comparing the vessel's state and journal before
// and after. The host must have its journal on, or unwanted calls go unseen, and must outlive the
// trial, which holds it by reference.
class KeyTrial {
public:
    KeyTrial(Host& trialHost, VesselId trialVessel) : host(trialHost), vessel(trialVessel) {}

    // Returns false once the vessel is gone and true otherwise, even when the event was at fault.
    bool event(DWORD key, bool down, unsigned mask) {
        const unsigned held = effectiveMask(key, down, mask);
        // Releases count as modified too, because the same rule holds for them: no host call and
        // no change of attachments.
        const bool modified = !down || (held & kShiftMask) != 0 || (held & kControlMask) != 0;
        const bool toggle = down && (held & kShiftMask) == 0 && (held & kControlMask) != 0 && key == OAPI_KEY_DIVIDE;
        // Written straight into the record, giving modes 0, 1, 2, 0 and so on over successive
        // toggles. It has to come before modeBefore is read, so that the forced mode is the
        // starting point.
        if (toggle) host.record(vessel).attitudeMode = toggles++ % 3;  // try each mode in turn
        const int modeBefore = host.record(vessel).attitudeMode;
        const std::size_t pointsBefore = occupiedPoints(host.record(vessel));
        // Marks the end of the journal before the event, so that callsSince returns only what this
        // event caused.
        const std::size_t from = host.journal().entries().size();

        std::array<DWORD, 4> buffer{};
        const bool consumed = host.keyEvent(vessel, key, down, heldKeys(mask, buffer));
        ++events;
        // Must come before the reads below, which look up the record of a vessel that has to
        // exist.
        if (!host.alive(vessel)) {
            note(key, down, mask, "destroyed the vessel");
            return false;
        }
        const std::vector<std::string> calls = callsSince(from);

        // One chain, so an event gets at most one complaint about being consumed; a release is
        // judged first, then Shift, then the toggle, then the rest of Control.
        if (!down && consumed) note(key, down, mask, "consumed; expected a release never consumed");
        else if (down && (held & kShiftMask) != 0 && consumed) note(key, down, mask, "consumed; expected nothing with Shift consumed");
        else if (toggle) judgeToggle(key, mask, consumed, modeBefore, calls);
        else if (down && (held & kControlMask) != 0 && (held & kShiftMask) == 0 && consumed)
            note(key, down, mask, "consumed; expected Control consumed only with DIVIDE");
        // The toggle is exempt because it may make the two attitude-mode calls, which judgeToggle
        // examines.
        if (modified && !toggle && !calls.empty())
            note(key, down, mask, "reached the vessel: " + callList(calls) + "; expected no host call");
        if (modified && occupiedPoints(host.record(vessel)) != pointsBefore)
            note(key, down, mask, "changed the vessel's attachments; expected nothing to happen");
        // Consuming a plain press is allowed, so it is only counted for the pass text.
        if (!modified && consumed) ++consumedPlain;
        return true;
    }

    std::size_t eventCount() const { return events; }
    std::size_t consumedWithoutModifier() const { return consumedPlain; }
    std::size_t toggleCount() const { return togglesTried; }
    std::size_t togglesConsumed() const { return togglesTaken; }
    const std::vector<std::string>& faults() const { return found; }
    std::size_t faultCount() const { return faultTotal; }

private:
    // Any call other than the two attitude-mode calls ends the judgement at once, and that toggle
    // is not counted as tried.
    void judgeToggle(DWORD key, unsigned mask, bool consumed, int modeBefore, const std::vector<std::string>& calls) {
        for (const std::string& call : calls)
            if (call.rfind("GetAttitudeMode(", 0) != 0 && call.rfind("SetAttitudeMode(", 0) != 0)
                return note(key, true, mask, "made " + call + "; expected only GetAttitudeMode and SetAttitudeMode");
        ++togglesTried;
        if (consumed) ++togglesTaken;
        // A mode below RCS_ROT must go to RCS_ROT; RCS_ROT itself and anything above it must go to
        // RCS_NONE.
        const int expected = modeBefore < RCS_ROT ? RCS_ROT : RCS_NONE;
        const int after = host.record(vessel).attitudeMode;
        if (consumed && after != expected)
            note(key, true, mask, "consumed with the attitude mode going from " + std::to_string(modeBefore) + " to " +
                                      std::to_string(after) + "; expected " + std::to_string(expected));
        // Declining the key is allowed, provided the mode is left alone.
        if (!consumed && after != modeBefore)
            note(key, true, mask, "not consumed yet the attitude mode changed from " + std::to_string(modeBefore) +
                                      " to " + std::to_string(after));
    }

    // Filters by vessel because partner vessels write to the same journal.
    std::vector<std::string> callsSince(std::size_t from) const {
        std::vector<std::string> out;
        const auto& entries = host.journal().entries();
        for (std::size_t i = from; i < entries.size(); ++i)
            if (entries[i].vessel == vessel) out.push_back(entries[i].text);
        return out;
    }

    // Needs at least one call, since it reads the front; the caller tests for that first. Three
    // calls give the first one and " and 2 more".
    static std::string callList(const std::vector<std::string>& calls) {
        std::string out = calls.front();
        if (calls.size() > 1) out += " and " + std::to_string(calls.size() - 1) + " more";
        return out;
    }

    // Counts every fault but keeps the text of the first three, so a module that fails throughout
    // still gives a short report.
    void note(DWORD key, bool down, unsigned mask, const std::string& what) {
        ++faultTotal;
        if (found.size() < 3) found.push_back(keyEventText(key, down, mask) + " " + what);
    }

    Host& host;
    VesselId vessel;
    // Counts forced starting modes, including toggles that judgeToggle leaves out of togglesTried.
    int toggles = 0;
    std::size_t events = 0;
    std::size_t consumedPlain = 0;
    std::size_t togglesTried = 0;
    std::size_t togglesTaken = 0;
    std::size_t faultTotal = 0;
    std::vector<std::string> found;
};

Verdict keyFilter(const CheckContext& context) {
    auto host = newHost(true);
    const VesselId vessel = createVessel(*host, context.module, "vessel");
    // Partners are attached before the sweep so that a key that wrongly releases or attaches
    // something has points to act on.
    const Rigging rigging = rig(*host, vessel, context);
    KeyTrial trial(*host, vessel);
    sweepKeys([&](DWORD key, bool down, unsigned mask) { return trial.event(key, down, mask); });
    if (trial.faultCount() > 0) {
        std::string detail = std::to_string(trial.faultCount()) + " of " + std::to_string(trial.eventCount()) +
                             " key events wrong: ";
        for (std::size_t i = 0; i < trial.faults().size(); ++i) detail += (i > 0 ? "; " : "") + trial.faults()[i];
        return fail(detail);
    }
    // Reached only without faults, so each consumed toggle counted here also ended in the expected
    // mode.
    const std::size_t plain = trial.consumedWithoutModifier();
    return pass(std::to_string(trial.eventCount()) + " key events under 16 modifier combinations: releases, Shift and "
                "Control never reached the vessel; Control+DIVIDE consumed " +
                std::to_string(trial.togglesConsumed()) + " of " + std::to_string(trial.toggleCount()) +
                " times, each time toggling the attitude mode; " + std::to_string(plain) + " unmodified press" +
                (plain == 1 ? "" : "es") + " consumed; the vessel " + rigging.note);
}

}  // namespace

void addKeyChecks(std::vector<Check>& checks) {
    checks.push_back({"keys", "keys.modifiers",
                      "releases and Shift never consumed, Control only with DIVIDE, nothing under Control reaches "
                      "the vessel",
                      keyFilter});
}

}  // namespace vh::validate
