/*
 * Renders validation results as terminal text, as JSON and as JUnit XML. TextReport fixes its
 * column widths when constructed and then produces header, result lines and footer as separate
 * strings, so a single line needs no finished Report. jsonText, checkListJson and junitText each
 * build a document in memory and return it whole. The text and JSON summaries take the tally the
 * report carries, while the JUnit counts are added up again from the report's lines through
 * SuiteTally.
 */
#include "host/validate/report.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <sstream>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "host/version.h"

namespace vh::validate {

// A value outside the five cases changes no count.
void Tally::add(Status status) {
    switch (status) {
        case Status::pass: ++passed; break;
        case Status::warn: ++warned; break;
        case Status::fail: ++failed; break;
        case Status::crash: ++crashed; break;
        case Status::skip: ++skipped; break;
    }
}

namespace {

double milliseconds(std::chrono::nanoseconds duration) { return static_cast<double>(duration.count()) / 1e6; }
double seconds(std::chrono::nanoseconds duration) { return static_cast<double>(duration.count()) / 1e9; }

std::string plural(std::size_t count, const char* noun) {
    return fmt::format("{} {}{}", count, noun, count == 1 ? "" : "s");
}

}  // namespace

// The unit is chosen from the unrounded value: 9.999 ms is below 10 and prints as "10.00 ms", 250
// ms prints as "250.0 ms" and 1500 ms as "1.50 s".
std::string durationText(std::chrono::nanoseconds duration) {
    const double ms = milliseconds(duration);
    if (ms < 10.0) return fmt::format("{:.2f} ms", ms);
    if (ms < 1000.0) return fmt::format("{:.1f} ms", ms);
    return fmt::format("{:.2f} s", ms / 1000.0);
}

// --- text -------------------------------------------------------------------------------

bool colourFor(int fd) { return std::getenv("NO_COLOR") == nullptr && isatty(fd) == 1; }

namespace {

// A null result means the word is printed plain; statusWord treats it like colour turned off.
const char* colourOf(Status status) {
    switch (status) {
        case Status::pass: return "\033[32m";     // green
        case Status::warn: return "\033[33m";     // yellow
        case Status::fail: return "\033[31m";     // red
        case Status::crash: return "\033[1;35m";  // bold magenta
        case Status::skip: return nullptr;
    }
    return nullptr;
}

std::string statusWord(Status status, bool colour) {
    // Padded before the colour codes go in, because a width applied afterwards would count the
    // escape bytes and break the columns.
    const std::string word = fmt::format("{:<6}", statusName(status));
    const char* code = colour ? colourOf(status) : nullptr;
    if (code == nullptr) return word;
    // Only the word is coloured, not its padding: a four-letter name gives 4 here and keeps its
    // two spaces outside the codes. The name must be shorter than six characters, since without a
    // padding space the last substr would start past the end and throw.
    const std::size_t end = word.find(' ');
    return code + word.substr(0, end) + "\033[0m" + word.substr(end);
}

}  // namespace

TextReport::TextReport(const std::vector<ModuleTarget>& modules, const std::vector<std::string>& checks,
                       TextStyle textStyle)
    : style(textStyle) {
    // The columns fit the names given here. A longer name passed to line later is not cut; it
    // pushes the rest of its line to the right.
    for (const ModuleTarget& module : modules) moduleWidth = std::max(moduleWidth, module.name.size());
    for (const std::string& check : checks) checkWidth = std::max(checkWidth, check.size());
}

std::string TextReport::header(const Report& report) const {
    if (style.verbosity == Verbosity::quiet) return "";
    std::string names;
    for (const ModuleTarget& module : report.modules) names += (names.empty() ? "" : ", ") + module.name;
    return fmt::format("vessel-host validate: {} on {}; seed {} (repeat with --seed {})\n",
                       plural(report.checks.size(), "check"), names, report.seed, report.seed);
}

std::string TextReport::line(const ReportLine& line) const {
    // Quiet drops only passes; warnings and skips still show. The empty string carries no newline,
    // so it can be printed without a test.
    if (style.verbosity == Verbosity::quiet && line.status == Status::pass) return "";
    // The two extra columns keep a gap after the longest name: with a moduleWidth of 4 the module
    // field is 6 wide.
    std::string out = fmt::format("{}{:<{}}{:<{}}{} ({})\n", statusWord(line.status, style.colour), line.module,
                                  moduleWidth + 2, line.check, checkWidth + 2, line.detail,
                                  durationText(line.duration));
    if (style.verbosity != Verbosity::verbose) return out;
    // A name that findCheck does not know just leaves the extra line out.
    if (const Check* check = findCheck(line.check)) out += fmt::format("      tries: {}\n", check->summary);
    return out;
}

// The summary and the outcome word appear at each verbosity, quiet included. The caller decides
// success here, whereas jsonText asks the tally.
std::string TextReport::footer(const Report& report, bool success) const {
    std::string out = summaryText(report) + "\n";
    if (style.verbosity == Verbosity::verbose)
        for (const ModuleTarget& module : report.modules)
            out += fmt::format("module {}: {}\n", module.name, module.file.string());
    return out + (success ? "SUCCESS" : "FAILURE") + "\n";
}

// The product in parentheses is only shown, not calculated; the number of results is the count of
// report lines, so the two can differ when a run has fewer lines.
std::string summaryText(const Report& report) {
    const Tally& t = report.tally;
    return fmt::format("{} results ({} x {}): {} passed, {} warned, {} failed, {} crashed, {} skipped in {}; seed {}{}",
                       report.lines.size(), plural(report.checks.size(), "check"),
                       plural(report.modules.size(), "module"), t.passed, t.warned, t.failed, t.crashed, t.skipped,
                       durationText(report.elapsed), report.seed, report.strict ? ", strict" : "");
}

// --- JSON -------------------------------------------------------------------------------

namespace {

using Json = nlohmann::ordered_json;

// ordered_json keeps insertion order, so format and tool come first in each document that starts
// from this head.
Json documentHead() {
    return Json{{"format", kJsonFormat}, {"tool", {{"name", "vessel-host"}, {"version", kVersion}}}};
}

// Module bytes that are no valid UTF-8 become U+FFFD.
std::string dump(const Json& document) {
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string jsonText(const Report& report) {
    Json document = documentHead();
    document["seed"] = report.seed;
    document["strict"] = report.strict;
    // ordered_json stores its members in a vector, so adding a key to document can move the
    // earlier ones. This reference must therefore not be used once "checks" is set, nor the one to
    // "results" once "summary" is. Starting from Json::array() makes an empty list print as []
    // rather than null.
    Json& modules = document["modules"] = Json::array();
    for (const ModuleTarget& module : report.modules)
        modules.push_back({{"name", module.name}, {"file", module.file.string()}});
    document["checks"] = report.checks;
    Json& results = document["results"] = Json::array();
    for (const ReportLine& line : report.lines)
        results.push_back({{"module", line.module},
                           {"check", line.check},
                           {"group", line.group},
                           {"status", statusName(line.status)},
                           {"detail", line.detail},
                           {"duration_ms", milliseconds(line.duration)}});
    const Tally& t = report.tally;
    document["summary"] = {{"passed", t.passed},   {"warned", t.warned},   {"failed", t.failed},
                           {"crashed", t.crashed}, {"skipped", t.skipped}, {"elapsed_ms", milliseconds(report.elapsed)}};
    document["outcome"] = t.success() ? "SUCCESS" : "FAILURE";
    return dump(document);
}

// The pointers are dereferenced without a test, so none may be null.
std::string checkListJson(const std::vector<const Check*>& checks) {
    Json document = documentHead();
    Json& list = document["checks"] = Json::array();
    for (const Check* check : checks)
        list.push_back({{"name", check->name}, {"group", check->group}, {"summary", check->summary}});
    return dump(document);
}

// --- JUnit XML --------------------------------------------------------------------------

namespace {

// XML 1.0 holds only valid UTF-8 without control characters other than tab,
// line feed and carriage return; anything else a module wrote becomes U+FFFD.
std::string xmlText(std::string_view text) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        // The lead's top bits give the length: E2 >> 4 is E, so 3 bytes. A continuation byte such
        // as 80 matches no pattern and gets 0.
        const std::size_t length = lead < 0x80           ? 1
                                   : (lead >> 5) == 0x6  ? 2
                                   : (lead >> 4) == 0xE  ? 3
                                   : (lead >> 3) == 0x1E ? 4
                                                         : 0;
        // Tested before the loop, which would otherwise read past the end when the text stops
        // inside a sequence.
        bool valid = length > 0 && at + length <= text.size();
        for (std::size_t i = 1; valid && i < length; ++i)
            valid = (static_cast<unsigned char>(text[at + i]) & 0xC0) == 0x80;
        if (valid && length == 1) valid = lead >= 0x20 || lead == '\t' || lead == '\n' || lead == '\r';
        if (valid && length == 2) valid = lead >= 0xC2;  // no overlong forms
        if (valid) {
            out.append(text.substr(at, length));
            at += length;
        } else {
            out.append(replacement);
            // Moves on by one byte whatever length the lead promised, so the text after a broken
            // sequence is kept: E2 82 41 becomes two replacement characters and then A.
            ++at;
        }
    }
    return out;
}

// Passing the value through xmlText also replaces NUL bytes, at which c_str() would otherwise cut
// it short. Escaping of markup characters is left to pugixml when it saves.
void attribute(pugi::xml_node node, const char* name, std::string_view value) {
    node.append_attribute(name).set_value(xmlText(value).c_str());
}

// Fixed notation with six decimals: 1,500,000 ns becomes "0.001500".
std::string secondsText(std::chrono::nanoseconds duration) { return fmt::format("{:.6f}", seconds(duration)); }

std::string hostName() {
    char name[256] = {};
    // The last byte of the zeroed buffer is never offered to gethostname, so the name stays
    // terminated even if it is cut. A failure or an empty name gives "localhost".
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

// Counts and summed time of a set of lines; used for one module's suite and for the whole run.
struct SuiteTally {
    Tally tally;
    std::size_t tests = 0;
    std::chrono::nanoseconds time{0};
    void add(const ReportLine& line) {
        tally.add(line.status);
        ++tests;
        time += line.duration;
    }
};

// Warnings have no attribute of their own here: like passes, they show only as part of "tests".
void counts(pugi::xml_node node, const SuiteTally& suite) {
    attribute(node, "tests", std::to_string(suite.tests));
    attribute(node, "failures", std::to_string(suite.tally.failed));
    attribute(node, "errors", std::to_string(suite.tally.crashed));
    attribute(node, "skipped", std::to_string(suite.tally.skipped));
}

void property(pugi::xml_node properties, const char* name, std::string_view value) {
    pugi::xml_node node = properties.append_child("property");
    attribute(node, "name", name);
    attribute(node, "value", value);
}

// A crash becomes an "error" and a failed check a "failure". A warning gets no outcome element, so
// readers of the XML see it as a passed test.
void testcase(pugi::xml_node suite, const ReportLine& line) {
    pugi::xml_node node = suite.append_child("testcase");
    attribute(node, "name", line.check);
    attribute(node, "classname", line.module + "." + line.group);
    attribute(node, "time", secondsText(line.duration));
    const auto outcome = [&](const char* element) {
        pugi::xml_node child = node.append_child(element);
        attribute(child, "message", line.detail);
        attribute(child, "type", statusName(line.status));
        return child;
    };
    switch (line.status) {
        // The detail goes in twice, as the message attribute and as the element's text. The text
        // does not pass through attribute, so it needs its own xmlText call.
        case Status::fail: outcome("failure").text().set(xmlText(line.detail).c_str()); break;
        case Status::crash: outcome("error").text().set(xmlText(line.detail).c_str()); break;
        case Status::skip: attribute(node.append_child("skipped"), "message", line.detail); break;
        case Status::pass:
        case Status::warn: break;
    }
    // Written for each status, since for passes and warnings this is the only place the detail
    // appears.
    const std::string said = fmt::format("{} {}: {}", statusName(line.status), line.check, line.detail);
    node.append_child("system-out").text().set(xmlText(said).c_str());
}

// index must be a valid position in report.modules and also becomes the suite's id. Lines are
// matched to the module by name, so the names must differ, or suites would share each other's
// lines.
void testsuite(pugi::xml_node root, const Report& report, std::size_t index, const std::string& timestamp,
               const std::string& host) {
    const ModuleTarget& module = report.modules[index];
    SuiteTally tally;
    for (const ReportLine& line : report.lines)
        if (line.module == module.name) tally.add(line);

    pugi::xml_node suite = root.append_child("testsuite");
    attribute(suite, "name", module.name);
    counts(suite, tally);
    // The sum of this module's line durations, unlike the root's time, which is the run's elapsed
    // time; the suites need not add up to it.
    attribute(suite, "time", secondsText(tally.time));
    attribute(suite, "timestamp", timestamp);
    attribute(suite, "hostname", host);
    attribute(suite, "id", std::to_string(index));
    attribute(suite, "package", "vessel-host validate");
    pugi::xml_node properties = suite.append_child("properties");
    property(properties, "seed", std::to_string(report.seed));
    property(properties, "strict", report.strict ? "true" : "false");
    property(properties, "module.file", module.file.string());
    property(properties, "vessel-host.version", kVersion);
    for (const ReportLine& line : report.lines)
        if (line.module == module.name) testcase(suite, line);
}

}  // namespace

std::string junitText(const Report& report) {
    pugi::xml_document document;
    // Added by hand so that the encoding is named; pugixml writes a default declaration only when
    // the document has none.
    pugi::xml_node declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version").set_value("1.0");
    declaration.append_attribute("encoding").set_value("UTF-8");
    pugi::xml_node root = document.append_child("testsuites");
    attribute(root, "name", "vessel-host validate");
    SuiteTally all;
    // Takes all lines, whether or not their module is listed, so the totals do not depend on the
    // suites below.
    for (const ReportLine& line : report.lines) all.add(line);
    counts(root, all);
    attribute(root, "time", secondsText(report.elapsed));

    const std::time_t started = std::chrono::system_clock::to_time_t(report.started);
    // In UTC, to the whole second and without a zone suffix. Time and host name are worked out
    // once, so the suites carry the same values.
    const std::string timestamp = fmt::format("{:%Y-%m-%dT%H:%M:%S}", fmt::gmtime(started));
    const std::string host = hostName();
    for (std::size_t index = 0; index < report.modules.size(); ++index)
        testsuite(root, report, index, timestamp, host);

    std::ostringstream out;
    document.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}

}  // namespace vh::validate
