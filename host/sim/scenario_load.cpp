/*
 * Turns a parsed scenario into live vessels in a host, and the host's vessels back into scenario
 * text. Loading works in passes that share one loader object: index the usable declarations by
 * name, create each vessel with its state and orbit, then resolve the attachments left pending on
 * the vessels. The passes cannot be merged, because a vessel may name a parent that stands later
 * in the scenario. Loading gathers problems in a list and carries on with the next vessel, whereas
 * saving gives up with an exception at the first vessel whose state would not load again.
 */
#include "host/sim/scenario_load.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "host/sim/atomic_file.h"
#include "host/sim/simulation.h"
#include "host/sim/text.h"

namespace vh {

namespace {

using text::inQuotes;

class ScenarioLoader {
public:
    ScenarioLoader(Host& target, const Scenario& source) : host(target), scenario(source) {}

    // A problem with the environment is noted but does not end the load, so one call reports it
    // together with the vessels' problems. The result is moved out of the loader, which therefore
    // serves for one load. The attach loop walks a copy of the ids and so holds no iterator into
    // the host's list while the host is being changed.
    std::vector<Diagnostic> load() {
        if (auto problem = environmentProblem(scenario)) problems.push_back(std::move(*problem));
        declareVessels();
        for (std::size_t i = 0; i < scenario.vessels.size(); ++i) create(i);
        for (const VesselId id : std::vector<VesselId>(host.vessels().begin(), host.vessels().end())) attach(id);
        return std::move(problems);
    }

private:
    // A vessel of the scenario that may be made, and the vessel made of it.
    struct Declared {
        // A view, not a copy: the scenario has to outlive the loader.
        std::string_view name;  // the scenario's
        std::size_t index = 0;  // in the scenario's vessels
        // Stays kNoVessel until create() succeeds, which is how attachOne() tells a parent that
        // failed from one that was not declared.
        VesselId created = kNoVessel;
    };
    static bool byName(const Declared& a, const Declared& b) { return a.name < b.name; }

    void fail(int line, std::string message) {
        problems.push_back(Diagnostic{scenario.file, line, std::move(message)});
    }

    // Every vessel that may be made, found by name: the first of each name
    // whose class may be loaded. A nameless vessel, an unsafe class or a
    // second vessel of a name: the reader has reported it already. Laid out
    // before the first vessel is made, so that the loader makes no heap
    // block of its own between two vessels' modules' objects.
    void declareVessels() {
        declared.reserve(scenario.vessels.size());
        for (std::size_t i = 0; i < scenario.vessels.size(); ++i) {
            const ScenarioVessel& vessel = scenario.vessels[i];
            if (!vessel.name.empty() && !unsafeClassName(vessel.className)) declared.push_back({vessel.name, i});
        }
        // The sort must be stable: vessels of one name stay in file order, so unique() keeps the
        // earliest. Names B, A, B at indexes 0, 1, 2 sort to A1, B0, B2 and end as A1, B0.
        std::stable_sort(declared.begin(), declared.end(), byName);
        declared.erase(std::unique(declared.begin(), declared.end(),
                                   [](const Declared& a, const Declared& b) { return a.name == b.name; }),
                       declared.end());
    }

    // A binary search, valid once declareVessels() has sorted the list. The pointer stays good
    // through the load because nothing is added or removed after that.
    Declared* findDeclared(std::string_view name) {
        const auto found = std::lower_bound(declared.begin(), declared.end(), Declared{name, 0}, byName);
        return found != declared.end() && found->name == name ? &*found : nullptr;
    }

    void create(std::size_t index) {
        const ScenarioVessel& vessel = scenario.vessels[index];
        Declared* const entry = findDeclared(vessel.name);
        // No entry means the vessel was left out of the index. A different index means a later
        // vessel of a name already taken: with B at 0 and 2, create(2) finds the entry for 0 and
        // makes nothing.
        if (entry == nullptr || entry->index != index) return;
        VesselId id;
        try {
            LoadedModule& module = host.loader().load(vessel.className);
            id = host.createVessel(vessel.name, module);
        } catch (const ModuleError& e) {
            return fail(vessel.line, "vessel " + inQuotes(vessel.name) + ": " + e.what());
        } catch (const HostError& e) {
            return fail(vessel.line, "vessel " + inQuotes(vessel.name) + ": " + e.what());
        }
        // Recorded before the state is loaded, so a vessel whose state block has problems still
        // counts as created and can serve as a parent.
        entry->created = id;
        for (Diagnostic& d : host.loadState(id, vessel.state)) problems.push_back(std::move(d));
        // Applied after the state block, so the orbit's position and velocity replace whatever the
        // block set; the rest of the body is left as loaded.
        if (vessel.orbit) {
            Body& body = host.record(id).body();
            body.pos = vessel.orbit->pos;
            body.vel = vessel.orbit->vel;
        }
    }

    void attach(VesselId child) {
        VesselRecord& record = host.record(child);
        // The requests are taken out of the record and the list is cleared before the first
        // attach, so each is tried once and the loop does not read the record's list while links
        // change.
        const std::vector<PendingAttachment> pending(std::make_move_iterator(record.pendingAttachments.begin()),
                                                     std::make_move_iterator(record.pendingAttachments.end()));
        record.pendingAttachments.clear();
        for (const PendingAttachment& p : pending) attachOne(child, p);
    }

    void attachOne(VesselId child, const PendingAttachment& p) {
        const Declared* const found = findDeclared(p.parentName);
        if (found == nullptr) return fail(p.line, "ATTACHED: no vessel named " + inQuotes(p.parentName) + " in the scenario");
        if (!found->created.valid()) return;  // a parent that failed to load is reported already
        const VesselRecord& parent = host.record(found->created);
        if (p.parentPoint < parent.parentSidePoints.size()) {
            // p.parentPoint counts parent-side points, while attachments and links are indexed
            // over the vessel's whole list. With parentSidePoints {1, 3}, point 1 means
            // attachments[3] and links[3]. A number past the end skips this block and goes to
            // host.attach() as it is.
            const std::uint32_t index = parent.parentSidePoints[p.parentPoint];
            const AttachmentPoint& point = parent.attachments[index];
            if (const VesselRecord* occupant = host.find(parent.links[index].attached))
                return fail(p.line, "ATTACHED: parent-side point " + std::to_string(p.parentPoint) + " (" +
                                        point.id + ") of " + inQuotes(parent.name) + " is occupied by " +
                                        inQuotes(occupant->name));
        }
        try {
            host.attach(child, p.childPoint, found->created, p.parentPoint);
        } catch (const HostError& e) {
            fail(p.line, std::string("ATTACHED: ") + e.what());
        }
    }

    Host& host;
    const Scenario& scenario;
    std::vector<Diagnostic> problems;
    std::vector<Declared> declared;  // by name
};

}  // namespace

std::vector<Diagnostic> loadScenario(Host& host, const Scenario& scenario) {
    return ScenarioLoader(host, scenario).load();
}

std::string saveScenarioText(Host& host, const std::vector<std::string>& description, const Environment& environment,
                             const std::vector<ScenarioEvent>& events) {
    std::vector<SavedVessel> vessels;
    for (const VesselId id : std::vector<VesselId>(host.vessels().begin(), host.vessels().end())) {
        const VesselRecord& record = host.record(id);
        // Tested before the vessel's module is asked for its state; one bad vessel fails the whole
        // save.
        if (const std::string reason = runawayReason(record); !reason.empty())
            throw SaveError("not saved: " + reason);
        vessels.push_back(SavedVessel{record.name, record.className, host.saveState(id)});
    }
    return formatScenario(description, environment, vessels, events);
}

void saveScenario(Host& host, const std::filesystem::path& target, const std::vector<std::string>& description,
                  const Environment& environment, const std::vector<ScenarioEvent>& events) {
    // The text is complete before the file writer is called, so a vessel that cannot be saved
    // leaves the target untouched.
    writeFileAtomically(target, saveScenarioText(host, description, environment, events));
}

}  // namespace vh
