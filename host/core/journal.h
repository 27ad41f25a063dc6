// The call journal: every host operation a module calls, in order, with its
// arguments, as text of the form NAME(ARG, ARG, ...). Off by default; while
// off, recording costs one test.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/core/records.h"

namespace vh {

// The entry point that was running when a call was made.
enum class EntryPoint : std::uint8_t {
    none,
    init,
    exit,
    setClassCaps,
    loadState,
    saveState,
    timestep,
    consumeKey,
};
const char* entryPointName(EntryPoint e);

struct JournalEntry {
    VesselId vessel;   // the vessel whose entry point was running
    EntryPoint entry;  // that entry point
    std::string name;  // the host operation
    std::string text;  // NAME(ARG, ...)
};

// Argument forms the journal prints.
struct JournalHandle {
    const char* kind;  // "vessel", "propellant", "thruster", "attachment", "mesh", "texture", ...
    std::uint32_t index;
    bool null = false;
    bool foreign = false;  // not a handle the host gave this vessel
};
struct JournalHandles {
    std::vector<JournalHandle> items;
};
struct JournalNull {};

// Shortest plain decimal that reads back as the same double: 0.09, 1000000, -1.
std::string formatNumber(double value);
std::string formatArg(double value);
std::string formatArg(int value);
std::string formatArg(unsigned value);
std::string formatArg(bool value);
std::string formatArg(const Vec3& value);
std::string formatArg(const char* value);  // quoted; null prints as null
std::string formatArg(THGROUP_TYPE value);
std::string formatArg(const JournalHandle& value);
std::string formatArg(const JournalHandles& value);
std::string formatArg(JournalNull);
const char* groupTypeName(THGROUP_TYPE type);  // "THGROUP_MAIN", ...; null if unknown

class Journal {
public:
    bool enabled() const { return on; }
    void setEnabled(bool enabled) { on = enabled; }
    void clear() { all.clear(); }

    const std::vector<JournalEntry>& entries() const { return all; }
    // The text of every call one vessel's entry points made, in order.
    std::vector<std::string> lines(VesselId vessel) const;
    std::vector<std::string> lines() const;

    template <class... Args>
    void record(VesselId vessel, EntryPoint entry, const char* name, const Args&... args) {
        if (!on) return;
        std::string text = name;
        text += '(';
        bool first = true;
        ((text += (first ? "" : ", "), text += formatArg(args), first = false), ...);
        text += ')';
        all.push_back(JournalEntry{vessel, entry, name, std::move(text)});
    }

private:
    bool on = false;
    std::vector<JournalEntry> all;
};

}  // namespace vh
