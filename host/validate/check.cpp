/*
 * Keeps the list of module checks and runs single checks from it, turning the exceptions a check
 * lets out into a verdict. A check that returns normally supplies its own verdict; otherwise the
 * type of the exception decides between a crash, a skip and a failure.
 */
#include "host/validate/check.h"

#include <exception>

#include "host/core/host.h"
#include "host/validate/checks.h"

namespace vh::validate {

const char* statusName(Status status) {
    switch (status) {
        case Status::pass: return "PASS";
        case Status::warn: return "WARN";
        case Status::fail: return "FAIL";
        case Status::crash: return "CRASH";
        case Status::skip: return "SKIP";
    }
    // A value outside the enumeration is shown as a failure.
    return "FAIL";
}

Verdict pass(std::string detail) { return {Status::pass, std::move(detail), {}}; }
Verdict warn(std::string detail) { return {Status::warn, std::move(detail), {}}; }
Verdict fail(std::string detail) { return {Status::fail, std::move(detail), {}}; }
Verdict skip(std::string detail) { return {Status::skip, std::move(detail), {}}; }

// Built on first use and not changed afterwards, so the pointers findCheck() returns stay valid.
// The order of the calls below is the order of the checks.
const std::vector<Check>& allChecks() {
    static const std::vector<Check> checks = [] {
        std::vector<Check> out;
        addLoadChecks(out);
        addLifecycleChecks(out);
        addDefinitionChecks(out);
        addKeyChecks(out);
        addTimestepChecks(out);
        addStateChecks(out);
        addRealtimeChecks(out);
        addDeterminismChecks(out);
        return out;
    }();
    return checks;
}

const Check* findCheck(std::string_view name) {
    for (const Check& check : allChecks())
        if (check.name == name) return &check;
    return nullptr;
}

Verdict runCheck(const Check& check, const CheckContext& context) {
    try {
        return check.run(context);
    } catch (const ModuleFault& e) {
        Verdict crashed{Status::crash, e.what(), {}};
        // The culprit is named when the fault arose in a module other than the one being checked.
        if (e.module() != context.module.name) crashed.culprit = e.module();
        return crashed;
    } catch (const ModuleError& e) {
        // The message starts with the file's path, which the report names already.
        std::string why = e.what();
        const std::string prefix = context.module.file.string() + ": ";
        // Searching backwards from position 0 tests just the start of the text: for the file
        // "m/a.dll", "m/a.dll: bad image" becomes "bad image".
        if (why.rfind(prefix, 0) == 0) why.erase(0, prefix.size());
        // A check that needs a loaded module could not be carried out, so it is skipped; for the
        // others the error itself is the failure.
        if (check.needsModule) return skip("the host cannot load the module: " + why);
        return fail(why);
    } catch (const HostError& e) {
        return fail(std::string("the host refused: ") + e.what());
    } catch (const std::exception& e) {
        return fail(std::string("unexpected error: ") + e.what());
    }
}

}  // namespace vh::validate
