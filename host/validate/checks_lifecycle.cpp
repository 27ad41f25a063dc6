// The lifecycle group: many vessels come and go without a trace on the heap,
// vessels of one class do not see each other, ovcExit takes null, and the
// class caps do not read the configuration handle.
#include "host/alloc/alloc_counter.h"
#include "host/validate/checks.h"
#include "host/validate/workbench.h"

namespace vh::validate {

namespace {

// The summary in addLifecycleChecks spells out 1000 as text, so change the two together.
constexpr int kManyVessels = 1000;
constexpr int kInterleavedSteps = 3000;

// --- lifecycle.many-vessels -------------------------------------------------------

// Creates the vessels all at once, then destroys them in creation order.
void manyVessels(Host& host, LoadedModule& module, std::vector<VesselId>& ids) {
    // clear() keeps the vector's capacity, so refilling it on the second round allocates nothing.
    ids.clear();
    for (int i = 0; i < kManyVessels; ++i) ids.push_back(host.createVessel("vessel-" + std::to_string(i), module));
    for (VesselId id : ids) host.destroyVessel(id);
    // Refused calls are dropped so that the host's record of them does not pass for memory left
    // behind by the module.
    host.clearMisuses();
}

Verdict manyVesselsCheck(const CheckContext& context) {
    // The journal is off because its entries would pile up with each vessel and show as heap
    // growth.
    auto host = newHost(false);
    LoadedModule& module = loadModule(*host, context.module);
    std::vector<VesselId> ids;
    ids.reserve(kManyVessels);
    // Allocations made once, on first use, also fall into this unmeasured round, including any the
    // module makes for itself.
    manyVessels(*host, module, ids);  // the host's own tables reach their size
    const std::int64_t before = alloc::bytesInUse();
    manyVessels(*host, module, ids);
    // Signed, so memory released from before the measured round shows as a negative figure.
    // Nothing is formatted until after this line, because the strings built below use the heap
    // themselves.
    const std::int64_t growth = alloc::bytesInUse() - before;
    const std::string done = std::to_string(kManyVessels) + " vessels created and destroyed, twice";
    // Comes before the growth test: without a counting build the figure proves nothing either way.
    if (!alloc::counting()) return pass(done + "; heap not measured (this build does not count allocations)");
    // A module that loses 16 bytes per vessel shows 16000 bytes here, reported as 16 per vessel.
    if (growth != 0)
        return fail("heap in use " + std::string(growth > 0 ? "grew" : "shrank") + " by " + std::to_string(growth) +
                    " bytes over " + std::to_string(kManyVessels) + " vessels (" +
                    number(static_cast<double>(growth) / kManyVessels) +
                    " per vessel); expected no change: ovcExit must free all that ovcInit allocated");
    return pass(done + "; heap in use afterwards as before");
}

// --- lifecycle.interleaved ---------------------------------------------------------------

Verdict interleaved(const CheckContext& context) {
    // Three hosts get the same seed and step count: one with both vessels, and one for each vessel
    // driven alone. The comparison holds only if a vessel gets the same inputs in both settings.
    auto pair = newHost(true);
    const std::array<VesselId, 2> both = {createVessel(*pair, context.module, "vessel-a"),
                                          createVessel(*pair, context.module, "vessel-b")};
    interleavedWorkout(*pair, both, context.seed, kInterleavedSteps);

    auto soloA = newHost(true);
    const VesselId a = createVessel(*soloA, context.module, "vessel-a");
    interleavedWorkout(*soloA, std::span(&a, 1), context.seed, kInterleavedSteps);

    // A first vessel that is never driven gives the second the same creation number.
    auto soloB = newHost(true);
    // Created only for its effect on the numbering. Its id is not kept and it is left out of the
    // span that is driven.
    createVessel(*soloB, context.module, "vessel-a");
    const VesselId b = createVessel(*soloB, context.module, "vessel-b");
    interleavedWorkout(*soloB, std::span(&b, 1), context.seed, kInterleavedSteps);

    // Lines are taken per vessel, so the way the two vessels' calls mix in the shared journal does
    // not matter; only each one's own sequence does.
    const auto aAlone = soloA->journal().lines(a), aPaired = pair->journal().lines(both[0]);
    if (aAlone != aPaired)
        return fail("the first vessel behaves differently beside a second (module-wide state?): " +
                    firstDifference(aAlone, aPaired, "alone", "interleaved"));
    // Tested after the first vessel, so when both differ only the first is reported.
    const auto bAlone = soloB->journal().lines(b), bPaired = pair->journal().lines(both[1]);
    if (bAlone != bPaired)
        return fail("the second vessel behaves differently beside a first (module-wide state?): " +
                    firstDifference(bAlone, bPaired, "alone", "interleaved"));
    return pass("two vessels driven in turn through " + std::to_string(kInterleavedSteps) + " steps made " +
                std::to_string(aPaired.size()) + " and " + std::to_string(bPaired.size()) +
                " host calls, each exactly as alone");
}

// --- lifecycle.exit-null -------------------------------------------------------------------

Verdict exitNull(const CheckContext& context) {
    auto host = newHost(true);
    LoadedModule& module = loadModule(*host, context.module);
    // Calls the module's entry point directly, with no vessel ever created in this host. Any host
    // call refused from here on therefore comes from ovcExit itself.
    module.entry().exit(nullptr);
    const MisuseLog& refused = host->misuses();
    // Refused calls are the evidence read here; an exception that escapes is turned into a verdict
    // by runCheck.
    if (!refused.empty()) return fail("ovcExit(null): " + summarize(refused.first(), refused.size()));
    return pass("ovcExit(null) returned and did nothing");
}

// --- lifecycle.null-cfg ----------------------------------------------------------------------

std::vector<std::string> classCapsCalls(const Host& host, VesselId vessel) {
    // Entries stay in journal order, which the comparison in nullConfig depends on. The host needs
    // its journal on.
    std::vector<std::string> out;
    for (const JournalEntry& entry : host.journal().entries())
        if (entry.vessel == vessel && entry.entry == EntryPoint::setClassCaps) out.push_back(entry.text);
    return out;
}

// Gives the refused calls as text so that two hosts' records can be compared with !=.
std::vector<std::string> refusedTexts(const Host& host) {
    std::vector<std::string> out;
    for (const Misuse& misuse : host.misuses().first()) out.push_back(describe(misuse));
    return out;
}

// Worded to fit either half of the failure message, so a host with nothing refused still gets a
// phrase.
std::string refusedSummary(const Host& host) {
    const MisuseLog& refused = host.misuses();
    return refused.empty() ? std::string("no refused call") : summarize(refused.first(), refused.size());
}

Verdict nullConfig(const CheckContext& context) {
    auto usual = newHost(true);
    const VesselId reference = usual->createVessel("vessel", loadModule(*usual, context.module));
    auto bare = newHost(true);
    // The explicit nullptr replaces the cfg the host passes by default. Module and vessel name
    // match the reference, so the cfg is the only input that differs.
    const VesselId vessel = bare->createVessel("vessel", loadModule(*bare, context.module), nullptr);
    const auto expected = classCapsCalls(*usual, reference), actual = classCapsCalls(*bare, vessel);
    // Compared before the refused calls, so a changed definition is reported as such and not by
    // the refusals it may cause.
    if (expected != actual)
        return fail("ovcSetClassCaps with a null cfg defines another vessel: " +
                    firstDifference(expected, actual, "with cfg", "with null"));
    // What the class caps get refused with the host's cfg too is the definition checks' to report.
    if (bare->misuses().size() != usual->misuses().size() || refusedTexts(*bare) != refusedTexts(*usual))
        return fail("ovcSetClassCaps with a null cfg: " + refusedSummary(*bare) + "; with the host's cfg: " +
                    refusedSummary(*usual));
    // Both lists are equal at this point, so either size would do.
    return pass("ovcSetClassCaps with a null cfg made the same " + std::to_string(actual.size()) + " host calls");
}

}  // namespace

void addLifecycleChecks(std::vector<Check>& checks) {
    checks.push_back({"lifecycle", "lifecycle.many-vessels",
                      "1000 vessels created and destroyed; heap in use afterwards as before", manyVesselsCheck});
    checks.push_back({"lifecycle", "lifecycle.interleaved",
                      "two vessels driven in turn each make exactly the calls of one alone", interleaved});
    checks.push_back({"lifecycle", "lifecycle.exit-null", "ovcExit with a null vessel does nothing", exitNull});
    checks.push_back({"lifecycle", "lifecycle.null-cfg", "ovcSetClassCaps accepts a null cfg and does not read it",
                      nullConfig});
}

}  // namespace vh::validate
