// A module's key table: the keys its vessel takes, each with what it does in
// a person's words, shipped as CLASS.keys beside the module file
// (docs/writing-a-module.md gives the format). The host shows the table; it
// never decides what a key does: the module alone does that.
//
// A table is help, not input a run depends on: a missing table is an empty
// one, and a line the host cannot read is a warning naming the file and the
// line, left out while the good lines still count.
#pragma once

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/state.h"
#include "host/sim/scenario.h"

namespace vh {

class Host;
class LoadedModule;

struct ModuleKey {
    std::string key;  // as the table spells it: "1", "K", "LCONTROL+DIVIDE"
    std::string does;
    KeyCombination combination;
    int line = 0;
};

struct ModuleKeyTable {
    std::vector<ModuleKey> keys;       // in table order
    std::vector<Diagnostic> warnings;  // FILE:LINE: warning: ...
};

// The table's file for a module file: Tamsorel.so -> Tamsorel.keys.
std::filesystem::path keyTableFile(const std::filesystem::path& moduleFile);
// Reads a table's text; `file` names it in the warnings.
ModuleKeyTable parseKeyTable(std::string_view text, const std::string& file);
// Reads the table file; no file is an empty table with no warning, a file
// that cannot be read one warning without a line.
ModuleKeyTable readKeyTable(const std::filesystem::path& file);

// The key tables of the modules a run meets, each read the first time it is
// asked for; its warnings are written to the stream then, once.
class KeyTables {
public:
    explicit KeyTables(std::ostream& warnings) : warningStream(warnings) {}

    // The keys of the table beside the module's file (valid as long as this
    // object); a null module has none.
    const std::vector<ModuleKey>& of(const LoadedModule* module);
    // Reads the tables of every live vessel's class now, so that their
    // warnings come out before the run.
    void readEvery(const Host& host);

private:
    std::ostream& warningStream;
    std::map<std::filesystem::path, std::vector<ModuleKey>> tables;
};

}  // namespace vh
