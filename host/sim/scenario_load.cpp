#include "host/sim/scenario_load.h"

#include <iterator>
#include <map>

#include "host/sim/atomic_file.h"
#include "host/sim/simulation.h"
#include "host/sim/text.h"

namespace vh {

namespace {

using text::inQuotes;

class ScenarioLoader {
public:
    ScenarioLoader(Host& target, const Scenario& source) : host(target), scenario(source) {}

    std::vector<Diagnostic> load() {
        if (auto problem = environmentProblem(scenario)) problems.push_back(std::move(*problem));
        for (const ScenarioVessel& vessel : scenario.vessels) create(vessel);
        for (const VesselId id : std::vector<VesselId>(host.vessels().begin(), host.vessels().end())) attach(id);
        return std::move(problems);
    }

private:
    void fail(int line, std::string message) {
        problems.push_back(Diagnostic{scenario.file, line, std::move(message)});
    }

    void create(const ScenarioVessel& vessel) {
        // A nameless vessel, an unsafe class or a second vessel of a name:
        // the reader has reported it already.
        if (vessel.name.empty() || unsafeClassName(vessel.className) || !declared.emplace(vessel.name, true).second)
            return;
        VesselId id;
        try {
            LoadedModule& module = host.loader().load(vessel.className);
            id = host.createVessel(vessel.name, module);
        } catch (const ModuleError& e) {
            return fail(vessel.line, "vessel " + inQuotes(vessel.name) + ": " + e.what());
        } catch (const HostError& e) {
            return fail(vessel.line, "vessel " + inQuotes(vessel.name) + ": " + e.what());
        }
        created.emplace(vessel.name, id);
        for (Diagnostic& d : host.loadState(id, vessel.state)) problems.push_back(std::move(d));
        if (vessel.orbit) {
            Body& body = host.record(id).body;
            body.pos = vessel.orbit->pos;
            body.vel = vessel.orbit->vel;
        }
    }

    void attach(VesselId child) {
        VesselRecord& record = host.record(child);
        const std::vector<PendingAttachment> pending(std::make_move_iterator(record.pendingAttachments.begin()),
                                                     std::make_move_iterator(record.pendingAttachments.end()));
        record.pendingAttachments.clear();
        for (const PendingAttachment& p : pending) attachOne(child, p);
    }

    void attachOne(VesselId child, const PendingAttachment& p) {
        const auto found = created.find(p.parentName);
        if (found == created.end()) {
            if (!declared.contains(p.parentName))
                fail(p.line, "ATTACHED: no vessel named " + inQuotes(p.parentName) + " in the scenario");
            return;  // a parent that failed to load is reported already
        }
        const VesselRecord& parent = host.record(found->second);
        if (p.parentPoint < parent.parentSidePoints.size()) {
            const std::uint32_t index = parent.parentSidePoints[p.parentPoint];
            const AttachmentPoint& point = parent.attachments[index];
            if (const VesselRecord* occupant = host.find(parent.links[index].attached))
                return fail(p.line, "ATTACHED: parent-side point " + std::to_string(p.parentPoint) + " (" +
                                        point.id + ") of " + inQuotes(parent.name) + " is occupied by " +
                                        inQuotes(occupant->name));
        }
        try {
            host.attach(child, p.childPoint, found->second, p.parentPoint);
        } catch (const HostError& e) {
            fail(p.line, std::string("ATTACHED: ") + e.what());
        }
    }

    Host& host;
    const Scenario& scenario;
    std::vector<Diagnostic> problems;
    std::map<std::string, bool, std::less<>> declared;
    std::map<std::string, VesselId, std::less<>> created;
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
        if (const std::string reason = runawayReason(record); !reason.empty())
            throw SaveError("not saved: " + reason);
        vessels.push_back(SavedVessel{record.name, record.className, host.saveState(id)});
    }
    return formatScenario(description, environment, vessels, events);
}

void saveScenario(Host& host, const std::filesystem::path& target, const std::vector<std::string>& description,
                  const Environment& environment, const std::vector<ScenarioEvent>& events) {
    writeFileAtomically(target, saveScenarioText(host, description, environment, events));
}

}  // namespace vh
