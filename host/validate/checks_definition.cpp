// The definition group: what a vessel tells the host about itself. The class
// caps are the same on every object; definitions come only from them; and no
// entry point makes a call the host refuses or corrects (a foreign handle, a
// level out of range, a NaN, ...), each kind reported by its own check.
// Warnings for definitions that look like slips.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "host/validate/checks.h"
#include "host/validate/workbench.h"

namespace vh::validate {

namespace {

// Keeps journal order, so two results can be compared call by call. The host must have been made
// with its journal on, otherwise there is nothing to read.
std::vector<std::string> classCapsCalls(const Host& host, VesselId vessel) {
    std::vector<std::string> out;
    for (const JournalEntry& entry : host.journal().entries())
        if (entry.vessel == vessel && entry.entry == EntryPoint::setClassCaps) out.push_back(entry.text);
    return out;
}

// Zero takes the plural form: 0 gives "0 host calls", 1 gives "1 host call".
std::string plural(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// --- definition.class-caps-stable ------------------------------------------------------

Verdict classCapsStable(const CheckContext& context) {
    auto host = newHost(true);
    const VesselId first = createVessel(*host, context.module, "vessel-1");
    // Read before the first vessel flies. The later objects are each compared with this list, not
    // with one another.
    const std::vector<std::string> reference = classCapsCalls(*host, first);
    WorkoutPlan plan;
    // Partners are not needed here: the flight only has to give the module a chance to change
    // state that outlives one object.
    plan.rigging = false;
    plan.randomSteps = 500;
    workout(*host, first, context, plan);

    // The text in when completes the failure sentence after "made other calls on", so it must read
    // as a noun phrase.
    struct Other {
        const char* when;
        std::vector<std::string> calls;
    };
    std::vector<Other> others;
    const VesselId second = createVessel(*host, context.module, "vessel-2");
    others.push_back({"a second object, after the first had flown", classCapsCalls(*host, second)});
    // The workout may already have ended this vessel, so it is destroyed only if still alive. It
    // has to be gone before the third object is created, or that one would just be another
    // neighbour.
    if (host->alive(first)) host->destroyVessel(first);
    const VesselId third = createVessel(*host, context.module, "vessel-3");
    others.push_back({"a third object, in the first one's place", classCapsCalls(*host, third)});
    // The first host stays alive beside this one. The vessel name is the same as the first
    // object's, so a difference cannot come from the name.
    auto fresh = newHost(true);
    const VesselId fourth = createVessel(*fresh, context.module, "vessel-1");
    others.push_back({"an object in a second host", classCapsCalls(*fresh, fourth)});

    // Calls are compared as text and in order, so a changed argument, an extra call or a swapped
    // pair each count as a difference. The first object that differs ends the check.
    for (const Other& other : others)
        if (other.calls != reference)
            return fail("ovcSetClassCaps made other calls on " + std::string(other.when) + " (hidden state?): " +
                        firstDifference(reference, other.calls, "first object", "that object"));
    // The 4 is the first object plus the three in others; adding a case above means changing it
    // too.
    return pass("the same " + plural(reference.size(), "host call", "host calls") + " on each of 4 objects");
}

// --- the workout behind the checks on refused calls -------------------------------------

// Two vessels driven in turn, then the first put through a full workout with
// partners on its points, and both destroyed: every entry point, from
// ovcInit to ovcExit, with every kind of input.
struct Exercise {
    // Outlives both vessels on purpose: the checks read the journal and the refused calls from it
    // by vessel id after the vessels are destroyed.
    std::unique_ptr<Host> host;
    std::array<VesselId, 2> vessels;
    WorkoutLog log;
};

// The journal is needed only by a check that quotes calls with their arguments; the record of
// refused calls is read without it.
Exercise exercise(const CheckContext& context, bool journal) {
    Exercise run{newHost(journal), {}, {}};
    run.vessels = {createVessel(*run.host, context.module, "vessel-a"),
                   createVessel(*run.host, context.module, "vessel-b")};
    WorkoutPlan plan;
    // The interleaved part hands back the starting point for the full workout, so the first
    // vessel's second stage follows on from its first.
    plan.start = interleavedWorkout(*run.host, run.vessels, context.seed, 1500);
    // Skipped if the interleaved part ended the vessel; the log then keeps its default values.
    if (run.host->alive(run.vessels[0])) run.log = workout(*run.host, run.vessels[0], context, plan);
    // Destroying the vessels here makes ovcExit run before the records are read, so a call refused
    // during it is part of the result.
    for (VesselId vessel : run.vessels)
        if (run.host->alive(vessel)) run.host->destroyVessel(vessel);
    return run;
}

// Appended directly to a check's seen text, hence the leading comma.
const char* kExercised =
    ", from ovcInit to ovcExit: frames attached and released, every key under every modifier, saves and loads";

// Each kind of call the host refuses or corrects is reported by one check,
// which reads the host's record of that kind over the exercise.
struct RefusedCallCheck {
    MisuseKind kind;
    std::string_view name;
    std::string_view summary;
    // Placed after "; expected " in the failure text.
    const char* expected;  // what a failure says the module should do
    const char* seen;      // what a pass says was seen
    CheckFn run;
};

// The host's record of the kind; definitions are told with their arguments.
template <MisuseKind kind>
Verdict noneRefused(const CheckContext& context);
// Both functions are declared ahead of the table because each side needs the other: the table
// holds their addresses, and their bodies look up their own row in it.
Verdict capsOnly(const CheckContext& context);

// Row order is report order, since addDefinitionChecks copies the rows as they stand. Being
// constexpr lets the coverage test below run at compile time.
constexpr RefusedCallCheck kRefusedCallChecks[] = {
    {MisuseKind::definition, "definition.caps-only",
     "tanks, thrusters, groups, exhausts, points and meshes are defined only in the class caps",
     "tanks, thrusters, groups, exhausts, points and meshes defined only in ovcSetClassCaps",
     "no definition outside ovcSetClassCaps", capsOnly},
    {MisuseKind::handle, "definition.handles", "every handle a module passes back is one the host gave that vessel",
     "only handles the host gave this vessel", "every handle passed back was one the host gave that vessel",
     noneRefused<MisuseKind::handle>},
    {MisuseKind::range, "definition.levels", "every thruster level within 0 to 1, every tank mass within 0 to capacity",
     "thruster levels within 0 to 1 and tank masses within 0 to capacity",
     "every level within 0 to 1 and every mass within its tank", noneRefused<MisuseKind::range>},
    {MisuseKind::nonFinite, "definition.finite", "every number passed to the host is finite (no NaN, no infinity)",
     "only finite numbers passed to the host", "every number passed to the host was finite",
     noneRefused<MisuseKind::nonFinite>},
    {MisuseKind::other, "definition.arguments",
     "no other call the host refuses (counts, group types, mesh indices, null names)", "no call the host must refuse",
     "no other call refused (group counts and types, mesh indices, names, lines)", noneRefused<MisuseKind::other>},
};

// Every kind the host records has its check, so no refused call goes unreported.
constexpr bool everyKindChecked() {
    // Relies on other being the last enumerator and on the values running from 0 without gaps. A
    // new kind must therefore go before other; the five rows here match kinds = 5, and a sixth
    // kind stops the build until it has a row.
    constexpr auto kinds = static_cast<std::size_t>(MisuseKind::other) + 1;
    for (std::size_t kind = 0; kind < kinds; ++kind) {
        std::size_t checks = 0;
        for (const RefusedCallCheck& check : kRefusedCallChecks)
            if (static_cast<std::size_t>(check.kind) == kind) ++checks;
        // Rejects a kind with no row as well as a kind with two.
        if (checks != 1) return false;
    }
    // With one row found for each kind, a size mismatch can only mean a row whose kind lies beyond
    // other.
    return std::size(kRefusedCallChecks) == kinds;
}
static_assert(everyKindChecked(), "each kind of refused call needs exactly one check");

constexpr const RefusedCallCheck& refusedCallCheck(MisuseKind kind) {
    for (const RefusedCallCheck& check : kRefusedCallChecks)
        if (check.kind == kind) return check;
    // Not reached for the kinds up to other, because the static_assert guarantees each of them a
    // row.
    throw std::logic_error("no check for this kind of refused call");
}

// The two members can disagree: total counts the refused calls, while kept holds only those
// recorded in full. Verdicts are decided on total, and kept supplies the wording.
struct Refused {
    std::vector<Misuse> kept;  // the first of each vessel, in full
    std::uint64_t total = 0;
};

// Only the two vessels of the checked module are asked about. Calls refused to partner vessels in
// the same host are left out, so they are not charged to this module.
Refused refusedOfModule(const Exercise& run, MisuseKind kind) {
    Refused out;
    for (VesselId vessel : run.vessels) {
        for (Misuse& misuse : misusesOf(*run.host, vessel, kind)) out.kept.push_back(std::move(misuse));
        out.total += run.host->misuses().count(vessel, kind);
    }
    return out;
}

// Each instance runs the whole exercise again in its own host, so these checks share nothing and
// can run separately. The kind is a template argument because CheckFn is a plain function pointer
// and has no room for a captured value.
template <MisuseKind kind>
Verdict noneRefused(const CheckContext& context) {
    const RefusedCallCheck& check = refusedCallCheck(kind);
    const Exercise run = exercise(context, false);
    const Refused refused = refusedOfModule(run, kind);
    if (refused.total > 0) return fail(summarize(refused.kept, refused.total) + "; expected " + check.expected);
    return pass(std::string(check.seen) + kExercised);
}

// --- definition.caps-only --------------------------------------------------------------------

bool definesVessel(std::string_view call) {
    // Matched against the bare call name, exactly and with case. A new defining call has to be
    // added here to be quoted with its arguments; until then capsOnly can learn of it only from
    // the host's record of refused calls.
    static constexpr std::array<std::string_view, 8> calls = {
        "CreatePropellantResource", "CreateThruster", "CreateThrusterGroup",  "AddExhaust",
        "CreateAttachment",         "AddMesh",        "oapiLoadMeshGlobal", "oapiRegisterExhaustTexture"};
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// Each stray definition is told with its arguments, from the journal.
Verdict capsOnly(const CheckContext& context) {
    const RefusedCallCheck& check = refusedCallCheck(MisuseKind::definition);
    const Exercise run = exercise(context, true);
    std::vector<std::string> strays;
    for (const JournalEntry& entry : run.host->journal().entries()) {
        // The journal also holds calls for partner vessels hung on the points, and their
        // definitions are not this module's to answer for.
        const bool ours = entry.vessel == run.vessels[0] || entry.vessel == run.vessels[1];
        if (ours && entry.entry != EntryPoint::setClassCaps && definesVessel(entry.name))
            strays.push_back(entry.text + " during " + entryPointName(entry.entry));
    }
    // Used only when the journal gave nothing, so one stray definition is not listed from both
    // sources.
    if (strays.empty())  // the host's own account, should the journal have missed one
        for (const Misuse& misuse : refusedOfModule(run, MisuseKind::definition).kept)
            strays.push_back(describe(misuse));
    // Three strays give "3 definitions outside ovcSetClassCaps, first ..." with only the earliest
    // quoted.
    if (!strays.empty())
        return fail(plural(strays.size(), "definition", "definitions") + " outside ovcSetClassCaps, first " +
                    strays.front() + "; expected " + check.expected);
    return pass(std::string(check.seen) + kExercised);
}

// --- warnings on the definition itself ------------------------------------------------------------

struct Defined {
    // Owns the record that record() refers to, so a Defined must stay in scope as long as that
    // reference is used.
    std::unique_ptr<Host> host;
    VesselId vessel;
    const VesselRecord& record() const { return host->record(vessel); }
};

// The vessel is created and never stepped, so the checks below see the definition as creation left
// it.
Defined defineOne(const CheckContext& context) {
    Defined out{newHost(false), {}};
    out.vessel = createVessel(*out.host, context.module, "vessel");
    return out;
}

// With six items and shown at 4, the result is the first four joined by "; " and then "; and 2
// more". An empty list gives an empty string.
std::string listed(const std::vector<std::string>& items, std::size_t shown = 4) {
    std::string out;
    for (std::size_t i = 0; i < items.size() && i < shown; ++i) out += (i > 0 ? "; " : "") + items[i];
    if (items.size() > shown) out += "; and " + std::to_string(items.size() - shown) + " more";
    return out;
}

Verdict unitDirections(const CheckContext& context) {
    const Defined defined = defineOne(context);
    const VesselRecord& vessel = defined.record();
    std::vector<std::string> odd;
    for (std::size_t i = 0; i < vessel.thrusters.size(); ++i) {
        const double norm = length(vessel.thrusters[i].dir);
        // The tolerance absorbs rounding from normalising: a length of 1.0000005 passes, while
        // 1.00001 or a zero vector is listed.
        if (std::abs(norm - 1.0) > 1e-6)
            odd.push_back("thruster " + std::to_string(i) + " direction " + formatArg(vessel.thrusters[i].dir) +
                          " has length " + number(norm));
    }
    // A warning and not a failure, since a length other than 1 may be meant to scale the thrust.
    if (!odd.empty())
        return warn(listed(odd) + "; expected unit vectors (is the length meant to scale the thrust?)");
    return pass("all " + plural(vessel.thrusters.size(), "thruster direction is", "thruster directions are") +
                " unit vectors");
}

Verdict idleThrusters(const CheckContext& context) {
    const Defined defined = defineOne(context);
    const VesselRecord& vessel = defined.record();
    std::vector<bool> used(vessel.thrusters.size(), false);
    // Group entries are indices into the thruster table, and at() throws if one lies outside it.
    for (const ThrusterGroup& group : vessel.groups)
        for (std::uint32_t index : group.thrusters) used.at(index) = true;
    // An exhaust whose thruster index lies outside the table is passed over and marks nothing.
    for (const Exhaust& exhaust : vessel.exhausts)
        if (exhaust.thruster < used.size()) used[exhaust.thruster] = true;
    // With three thrusters, a group of 0 and 1 and an exhaust on 1, only index 2 stays unmarked
    // and is reported.
    std::vector<std::string> idle;
    for (std::size_t i = 0; i < used.size(); ++i)
        if (!used[i]) idle.push_back("thruster " + std::to_string(i));
    if (!idle.empty())
        return warn(listed(idle, 6) + (idle.size() == 1 ? " is" : " are") +
                    " in no group and has no exhaust: the host's controls never drive it and nothing shows it; "
                    "expected each thruster in a group or carrying an exhaust");
    return pass("every thruster is in a group or carries an exhaust");
}

Verdict unusedTextures(const CheckContext& context) {
    const Defined defined = defineOne(context);
    const VesselRecord& vessel = defined.record();
    // The registry belongs to the host, not to a vessel. This host has just the one vessel, so its
    // exhausts are the only ones to compare with.
    const std::vector<std::string>& registered = defined.host->textureRegistry();
    std::vector<bool> used(registered.size(), false);
    // Texture indices outside the registry are ignored, so such an exhaust marks no texture as
    // used.
    for (const Exhaust& exhaust : vessel.exhausts)
        if (exhaust.texture < used.size()) used[exhaust.texture] = true;
    std::vector<std::string> unused;
    for (std::size_t i = 0; i < registered.size(); ++i)
        if (!used[i]) unused.push_back("\"" + registered[i] + "\"");
    if (!unused.empty())
        return warn("texture " + listed(unused) + " registered but used by no exhaust; expected every registered "
                    "texture on an exhaust");
    // Tested after the warning, which is harmless: an empty registry leaves unused empty as well.
    if (registered.empty()) return pass("no texture registered");
    return pass(registered.size() == 1 ? std::string("the one registered texture is used by an exhaust")
                                       : "all " + std::to_string(registered.size()) +
                                             " registered textures are used by exhausts");
}

}  // namespace

void addDefinitionChecks(std::vector<Check>& checks) {
    checks.push_back({"definition", "definition.class-caps-stable",
                      "the class caps make the same calls on every object (no hidden state)", classCapsStable});
    // The table rows become ordinary checks here, between class-caps-stable and the warnings.
    // needsModule keeps its default of true, so they are skipped when the host cannot load the
    // module.
    for (const RefusedCallCheck& check : kRefusedCallChecks)
        checks.push_back({"definition", check.name, check.summary, check.run});
    checks.push_back({"definition", "definition.unit-directions", "thruster directions are unit vectors (warning)",
                      unitDirections});
    checks.push_back({"definition", "definition.idle-thrusters",
                      "every thruster is in a group or has an exhaust (warning)", idleThrusters});
    checks.push_back({"definition", "definition.unused-textures",
                      "every registered texture is used by an exhaust (warning)", unusedTextures});
}

}  // namespace vh::validate
