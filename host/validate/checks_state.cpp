// The state group: a saved vessel loads into a fresh one and saves the same
// text; blocks of unknown lines, empty blocks and huge blocks load without
// harm, every line reaching the host's parser in order and nothing lost.
#include <algorithm>

#include "host/validate/checks.h"
#include "host/validate/workbench.h"

namespace vh::validate {

namespace {

// Takes the lines by value: a caller passing a named list keeps its own copy to compare with
// afterwards, and a temporary is moved through without copying.
ScenarioBlock blockOf(std::vector<std::string> lines) {
    ScenarioBlock block;
    block.file = "<validate>";
    block.lines = std::move(lines);
    return block;
}

// Keeps messages short when a line is huge: the 1 MiB line of hugeBlock shows its first 60
// characters and "(1048586 characters)", which is 10 for "LONG_LINE " and 1048576 for the rest.
std::string excerpt(std::string_view text, std::size_t limit = 60) {
    if (text.size() <= limit) return "\"" + std::string(text) + "\"";
    return "\"" + std::string(text.substr(0, limit)) + "...\" (" + std::to_string(text.size()) + " characters)";
}

// Expects two lists that differ; equal ones would be reported as "no line" on both sides.
std::string lineDifference(const std::vector<std::string>& first, const std::vector<std::string>& second) {
    const std::size_t common = std::min(first.size(), second.size());
    std::size_t i = 0;
    while (i < common && first[i] == second[i]) ++i;
    const std::string left = i < first.size() ? excerpt(first[i]) : "no line";
    const std::string right = i < second.size() ? excerpt(second[i]) : "no line";
    return "line " + std::to_string(i + 1) + ": first save " + left + ", second save " + right;
}

// The lines the vessel's loadState handed to the host's parser, in order.
std::vector<std::string> parsedLines(const Host& host, VesselId vessel, std::size_t from) {
    std::vector<std::string> out;
    const auto& entries = host.journal().entries();
    // Starting at from leaves out earlier parser calls. The caller notes the journal's size just
    // before loadState, on a host created with the journal on.
    for (std::size_t i = from; i < entries.size(); ++i)
        if (entries[i].vessel == vessel && entries[i].name == "ParseScenarioLineEx") out.push_back(entries[i].text);
    return out;
}

// The list must not be empty, since front() is read at once; callers test that first. Three
// diagnostics give the first one's text and " and 2 more".
std::string diagnosticsText(const std::vector<Diagnostic>& diagnostics) {
    std::string out = diagnostics.front().text();
    if (diagnostics.size() > 1) out += " and " + std::to_string(diagnostics.size() - 1) + " more";
    return out;
}

// A few frames, key presses and a save after a load; crashes show as CRASH.
void flyAfterLoad(Host& host, VesselId vessel) {
    std::array<DWORD, 4> none{};
    for (int frame = 1; frame <= 20 && host.alive(vessel); ++frame) {
        // Simulation time runs from 100.05 to 101, and the key codes pressed below run from 1 to
        // 20.
        runFrame(host, std::span(&vessel, 1), 100.0 + 0.05 * frame, 0.05);
        host.keyPress(vessel, static_cast<DWORD>(frame), heldKeys(0, none));
    }
    if (host.alive(vessel)) host.saveState(vessel);
}

// Loads the block into a fresh vessel; checks each line reached the parser
// in order and each unknown line is saved back. Empty when all is well.
std::string loadAndKeep(Host& host, VesselId vessel, const std::vector<std::string>& lines,
                        const std::vector<std::string>& unknown) {
    const std::size_t from = host.journal().entries().size();
    const std::vector<Diagnostic> diagnostics = host.loadState(vessel, blockOf(lines));
    const std::vector<std::string> parsed = parsedLines(host, vessel, from);
    // Equal counts are established first because the loop below indexes parsed by the positions in
    // lines.
    if (parsed.size() != lines.size())
        return std::to_string(parsed.size()) + " of " + std::to_string(lines.size()) +
               " lines reached ParseScenarioLineEx; expected every line of the block, in order";
    // rfind with position 0 tests only for a prefix. The line is formatted as an argument like
    // those in the journal, and the comma after it marks the argument's end, so a line that
    // arrived with extra text at its end does not match.
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (parsed[i].rfind("ParseScenarioLineEx(" + formatArg(lines[i].c_str()) + ",", 0) != 0)
            return "line " + std::to_string(i + 1) + " " + excerpt(lines[i]) + " reached the parser as " +
                   excerpt(parsed[i]) + "; expected each line unchanged, in file order";
    // Judged only after the lines have been compared, so a line lost or changed on the way is
    // reported as such and not as a parser refusal.
    if (!diagnostics.empty()) return "the host's parser refused " + diagnosticsText(diagnostics);
    const std::vector<std::string> saved = host.saveState(vessel);
    auto at = saved.begin();
    // Each search starts just past the previous match, so unknown lines must be saved in their
    // original order, though others may stand between them. For A, B a save of POS, A, X, B
    // passes, while B, A reports B as lost. A line given twice must be saved twice.
    for (const std::string& line : unknown) {
        at = std::find(at, saved.end(), line);
        if (at == saved.end()) return "the unknown line " + excerpt(line) + " was lost: it is not in the saved block";
        ++at;
    }
    return "";
}

// --- state.round-trip --------------------------------------------------------------------------

Verdict roundTrip(const CheckContext& context) {
    auto host = newHost(false);
    const VesselId original = createVessel(*host, context.module, "vessel-a");
    // Every value is non-zero, so a component dropped or swapped in the save has a chance to show,
    // and the last line carries an unknown key through the same trip.
    host->loadState(original, blockOf({"POS 1500 -250.5 42.25", "VEL 12.5 -3 0.75", "AROT 10 -20 30",
                                        "VROT 0.5 0 -0.25", "CUSTOM_KEY kept as written"}));
    for (int frame = 1; frame <= 40; ++frame) runFrame(*host, std::span(&original, 1), 0.05 * frame, 0.05);
    if (!host->alive(original)) return fail("the vessel was gone after 40 frames");
    const std::vector<std::string> first = host->saveState(original);
    const VesselId copy = createVessel(*host, context.module, "vessel-b");
    // No frame runs between this load and the second save, as that could change the state and make
    // the texts differ for reasons unrelated to saving.
    const std::vector<Diagnostic> diagnostics = host->loadState(copy, blockOf(first));
    if (!diagnostics.empty()) return fail("the saved block did not load: " + diagnosticsText(diagnostics));
    const std::vector<std::string> second = host->saveState(copy);
    // The text is compared, not the numbers, so a value that is rounded differently on its second
    // way out counts as a difference.
    if (first != second)
        return fail("saved, loaded into a fresh vessel and saved again, the text differs at " +
                    lineDifference(first, second) + "; expected the same text");
    return pass("saved " + std::to_string(first.size()) + " lines after 40 frames; loaded into a fresh vessel and "
                "saved again: the same text");
}

// --- state.unknown-lines ------------------------------------------------------------------------

const std::vector<std::string>& unknownLines() {
    // Built once and returned by reference. Several lines are near misses: POSITION starts with
    // the known key POS, so matching keys by prefix alone would swallow it. Spaces and tabs
    // matter, because loadAndKeep compares whole lines and a trimmed one counts as lost.
    static const std::vector<std::string> lines = {
        "UNKNOWN_KEY 1 2 3",
        "lowercase_key value",
        "X",
        "KEY\twith\ttabs",
        "TRAILING_SPACES   ",
        "  LEADING_SPACES 1",
        "POSITION 1 2 3",
        "ATTACHEDX 0:0,Nobody",
        "NUMBERS 1e308 -0 nan inf",
        "SYMBOLS !@#$%^&*()[]{};'\"\\,./<>?",
        "UTF8 Gr\xc3\xbc\xc3\x9f\x65 \xe2\x9c\x93",
        "END_OF_BLOCK_LOOKALIKE",
    };
    return lines;
}

Verdict unknownBlock(const CheckContext& context) {
    auto host = newHost(true);
    const VesselId vessel = createVessel(*host, context.module, "vessel");
    // The list is passed twice, as the block to load and as the lines expected back, since none of
    // them is a known key.
    const std::string fault = loadAndKeep(*host, vessel, unknownLines(), unknownLines());
    if (!fault.empty()) return fail(fault);
    flyAfterLoad(*host, vessel);
    return pass(std::to_string(unknownLines().size()) +
                " unknown lines each reached the host's parser unchanged, in order, and were saved back");
}

// --- state.empty-block ----------------------------------------------------------------------------

Verdict emptyBlock(const CheckContext& context) {
    auto host = newHost(true);
    // The baseline: this vessel gets no loadState at all, so its save shows what a newly created
    // one writes.
    const VesselId untouched = createVessel(*host, context.module, "vessel-a");
    const VesselId vessel = createVessel(*host, context.module, "vessel-b");
    const std::size_t from = host->journal().entries().size();
    const std::vector<Diagnostic> diagnostics = host->loadState(vessel, blockOf({}));
    const std::vector<std::string> parsed = parsedLines(*host, vessel, from);
    if (!parsed.empty()) return fail("an empty block made " + parsed.front() + "; expected no ParseScenarioLineEx");
    if (!diagnostics.empty()) return fail("an empty block: " + diagnosticsText(diagnostics));
    // Both saves come before flyAfterLoad, while neither vessel has flown a frame; flying one of
    // them first would spoil the comparison.
    const std::vector<std::string> expected = host->saveState(untouched), actual = host->saveState(vessel);
    if (expected != actual)
        return fail("after an empty block the save differs from a fresh vessel's at " +
                    lineDifference(expected, actual));
    flyAfterLoad(*host, vessel);
    return pass("an empty block made no parser call and left the vessel as created");
}

// --- state.huge-block -----------------------------------------------------------------------------

constexpr std::size_t kHugeLines = 20000;
constexpr std::size_t kLongLine = std::size_t{1} << 20;

Verdict hugeBlock(const CheckContext& context) {
    std::vector<std::string> lines;
    // Room for the numbered lines plus the long line and the POS line, 20002 in all.
    lines.reserve(kHugeLines + 2);
    for (std::size_t i = 0; i < kHugeLines; ++i) lines.push_back("HUGE_KEY_" + std::to_string(i) + " " + std::to_string(i * 7));
    lines.push_back("LONG_LINE " + std::string(kLongLine, 'x'));
    // Copied before POS goes in, so the list of lines expected back holds only unknown ones. POS
    // is a known key, and its saved text need not equal the line loaded.
    std::vector<std::string> unknown = lines;
    // Lands at index 10000, so a known key has to be picked out from the middle of unknown ones.
    lines.insert(lines.begin() + kHugeLines / 2, "POS 1 2 3");
    auto host = newHost(true);
    const VesselId vessel = createVessel(*host, context.module, "vessel");
    const std::string fault = loadAndKeep(*host, vessel, lines, unknown);
    if (!fault.empty()) return fail(fault);
    flyAfterLoad(*host, vessel);
    return pass(std::to_string(lines.size()) + " lines (one of " + std::to_string(kLongLine / 1024) +
                " KiB) reached the host's parser in order; every unknown line was saved back");
}

}  // namespace

// The texts below repeat figures held elsewhere: the 20000 lines and 1 MiB of the last one come
// from kHugeLines and kLongLine, so a change there needs one here too.
void addStateChecks(std::vector<Check>& checks) {
    checks.push_back({"state", "state.round-trip",
                      "save, load into a fresh vessel, save again: the same text", roundTrip});
    checks.push_back({"state", "state.unknown-lines",
                      "a block of unknown lines loads without harm; every line reaches the parser and is kept",
                      unknownBlock});
    checks.push_back({"state", "state.empty-block", "an empty block loads without harm and changes nothing",
                      emptyBlock});
    checks.push_back({"state", "state.huge-block",
                      "a block of 20000 lines with a 1 MiB line loads without harm; nothing is lost", hugeBlock});
}

}  // namespace vh::validate
