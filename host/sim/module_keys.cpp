/*
 * Finds, reads and caches the key table that lies beside a module's file. KeyTables::of derives
 * the table's path from the module's; on the first request for that path the file is read whole,
 * cut into numbered lines, and each line becomes a key, a warning or nothing. Later requests are
 * answered from the map, so a table edited during the run is not read again. Problems travel as
 * diagnostics beside the good keys and reach the stream only in KeyTables::of.
 */
#include "host/sim/module_keys.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "host/core/host.h"
#include "host/core/module_loader.h"
#include "host/sim/text.h"

namespace vh {

namespace {

// Held keys match in any order. The sizes must be compared first: this form of is_permutation
// takes b's range to be as long as a's.
bool sameCombination(const KeyCombination& a, const KeyCombination& b) {
    if (a.key != b.key || a.held.size() != b.held.size()) return false;
    return std::is_permutation(a.held.begin(), a.held.end(), b.held.begin());
}

// The pointer goes into `keys` and holds only until the vector next grows.
const ModuleKey* listedBefore(const std::vector<ModuleKey>& keys, const KeyCombination& combination) {
    const auto found = std::find_if(keys.begin(), keys.end(),
                                    [&](const ModuleKey& k) { return sameCombination(k.combination, combination); });
    return found == keys.end() ? nullptr : &*found;
}

// One line of the table: the key, blanks, then what it does.
void readLine(std::string_view raw, int number, const std::string& file, ModuleKeyTable& table) {
    const auto warn = [&](std::string message) {
        table.warnings.push_back(Diagnostic{file, number, "warning: " + message + "; the line is left out"});
    };
    if (raw.find('\0') != std::string_view::npos) return warn("a NUL byte: a key table is text");
    const std::string_view content = text::trim(raw);
    if (content.empty() || content.front() == '#') return;
    const std::size_t blank = content.find_first_of(" \t");
    const std::string_view key = content.substr(0, blank);
    // Without the test, substr would throw for a line that is a key alone, since npos lies past
    // its end.
    const std::string_view does = blank == std::string_view::npos ? std::string_view() : text::trim(content.substr(blank));
    KeyCombinationParse parsed = parseKeyCombination(key);
    if (!parsed.ok()) return warn(parsed.error);
    if (does.empty()) return warn("key " + text::inQuotes(key) + " says nothing of what it does");
    // Compares parsed combinations, not spellings, so the same held keys in another order are a
    // duplicate too. The first line wins.
    if (const ModuleKey* earlier = listedBefore(table.keys, parsed.combination))
        return warn("key " + text::inQuotes(key) + " is listed already, on line " + std::to_string(earlier->line));
    table.keys.push_back(ModuleKey{std::string(key), std::string(does), std::move(parsed.combination), number});
}

}  // namespace

std::filesystem::path keyTableFile(const std::filesystem::path& moduleFile) {
    std::filesystem::path file = moduleFile;
    return file.replace_extension(".keys");
}

ModuleKeyTable parseKeyTable(std::string_view text, const std::string& file) {
    ModuleKeyTable table;
    int number = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a newline still counts, and a final newline adds no empty line:
        // "a\n" has size 2, so start becomes 2 and the loop ends after one line.
        if (end == std::string_view::npos) end = text.size();
        readLine(text.substr(start, end - start), ++number, file, table);
        start = end + 1;
    }
    return table;
}

ModuleKeyTable readKeyTable(const std::filesystem::path& file) {
    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    // Tested before ec, because a missing file can set ec as well.
    if (status.type() == std::filesystem::file_type::not_found) return {};
    if (!ec && std::filesystem::is_regular_file(status)) {
        std::ifstream in(file, std::ios::binary);
        const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (in.is_open() && !in.bad()) return parseKeyTable(content, file.string());
    }
    ModuleKeyTable unreadable;
    unreadable.warnings.push_back(
        Diagnostic{file.string(), 0, "warning: cannot read the key table; the vessel shows no keys"});
    return unreadable;
}

const std::vector<ModuleKey>& KeyTables::of(const LoadedModule* module) {
    static const std::vector<ModuleKey> kNoKeys;
    if (module == nullptr) return kNoKeys;
    const std::filesystem::path file = keyTableFile(module->path());
    auto found = tables.find(file);
    if (found == tables.end()) {
        ModuleKeyTable table = readKeyTable(file);
        for (const Diagnostic& warning : table.warnings) warningStream << warning.text() << '\n';
        // An unreadable or missing table is stored too, as an empty list, so its warning is not
        // repeated. References handed out earlier stay valid, since a map does not move its
        // elements on insertion.
        found = tables.emplace(file, std::move(table.keys)).first;
    }
    return found->second;
}

void KeyTables::readEvery(const Host& host) {
    // Called only for its effect on the map; vessels whose modules share a table path cause one
    // read.
    for (const VesselId id : host.vessels()) of(host.find(id)->module);
}

}  // namespace vh
