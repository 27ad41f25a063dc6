// The boundary of every call into a module: the host made current, the
// running vessel and entry point recorded, an exception the module lets out
// caught. Internal to the host core.
#pragma once

#include <cxxabi.h>

#include "host/core/host.h"
#include "host/core/internal.h"
#include "host/core/module_faults.h"

namespace vh {

// Makes the host current and records which vessel's entry point runs, for
// the duration of one call into a module.
class Host::CallScope {
public:
    CallScope(Host& host, VesselId vessel, EntryPoint entry)
        : self(host), previousHost(detail::currentHost), previous(host.running) {
        detail::currentHost = &host;
        host.running = Context{vessel, entry, host.handleOf(vessel), host.find(vessel)};
        watchCall(host.running.record, vessel.slot, entry);
    }
    ~CallScope() {
        self.running = previous;
        detail::currentHost = previousHost;
        watchCall(previous.record, previous.vessel.slot, previous.entry);
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    Host& self;
    Host* previousHost;
    Context previous;
};

// One call into a module. The happy path costs nothing beyond the scope; an
// exception the module lets out is caught here, never passed on as it is.
template <class Call>
auto Host::callModule(VesselId vessel, EntryPoint entry, Call&& call) {
    CallScope scope(*this, vessel, entry);
    try {
        return call();
    } catch (abi::__forced_unwind&) {
        throw;  // a cancelled thread unwinds on
    } catch (...) {
        throwFault(vessel, entry);
    }
}

}  // namespace vh
