// The documents say what the tool does: every sample of output in README.md
// and docs/ that names its command is what the built tool prints for it, and
// every quoted source file of the example is quoted as it stands.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/support/host_fixture.h"

namespace {

namespace fs = std::filesystem;

// A fenced block of a document: where it starts, and the command of a
// sample comment (`<!-- sample: ARGS -->`) on the line before its fence.
struct Block {
    // File name and line number of the opening fence, such as README.md:12, for failure messages.
    std::string where;
    // Empty when the line before the fence is no sample comment; DocumentedSamples skips such a
    // block.
    std::string command;
    std::vector<std::string> lines;
};

// Any line that begins with three backticks toggles between outside and inside a block, whatever
// follows them. A block that is still open at the end of the document is returned with the lines
// read so far.
std::vector<Block> blocksOf(const fs::path& document) {
    std::vector<Block> out;
    std::ifstream in(document);
    std::string line, previous;
    static const std::regex sample("^<!-- sample: (.*) -->$");
    // Points into out, which may move its elements when it grows. That is sound because a block is
    // added only while this is null.
    Block* open = nullptr;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.rfind("```", 0) == 0) {
            if (open != nullptr) {
                open = nullptr;
            } else {
                std::smatch match;
                out.push_back({document.filename().string() + ":" + std::to_string(number),
                               std::regex_match(previous, match, sample) ? match[1].str() : "", {}});
                open = &out.back();
            }
        } else if (open != nullptr) {
            open->lines.push_back(line);
        }
        // Kept for fence lines too, so one blank line between a sample comment and its fence
        // detaches the command.
        previous = line;
    }
    return out;
}

std::vector<fs::path> documents() {
    std::vector<fs::path> out{fs::path(vt::kSourceDir) / "README.md"};
    for (const auto& entry : fs::directory_iterator(fs::path(vt::kSourceDir) / "docs"))
        if (entry.path().extension() == ".md") out.push_back(entry.path());
    // A directory is listed in no fixed order; sorting makes failures come in the same order on
    // every machine.
    std::sort(out.begin(), out.end());
    return out;
}

// Durations differ from run to run; everything else must not.
std::string steady(std::string line) {
    // Turns both "12.5 ms" and "3 s" into "T". It is applied to the sample and to the printed
    // line, so the two still compare equal.
    static const std::regex duration(R"(\b\d+(\.\d+)? (ms|s)\b)");
    return std::regex_replace(line, duration, "T");
}

// Splits at white space first and fills in the folders afterwards, so a folder with a space in its
// path stays one quoted word. An argument in a sample cannot itself hold a space.
std::string shellWords(const std::string& arguments) {
    std::istringstream words(arguments);
    std::string out;
    for (std::string word; words >> word;) {
        const std::size_t at = word.find("{test-modules}");
        if (at != std::string::npos) word.replace(at, 14, vt::kTestModuleDir);
        const std::size_t source = word.find("{source}");
        if (source != std::string::npos) word.replace(source, 8, vt::kSourceDir);
        out += " '" + word + "'";
    }
    return out;
}

TEST(DocumentedSamples, AreWhatTheToolPrints) {
    std::size_t samples = 0;
    for (const fs::path& document : documents())
        for (const Block& block : blocksOf(document)) {
            if (block.command.empty()) continue;
            ++samples;
            // Standard error is joined to standard output, so a sample may show lines from either.
            const vt::CommandResult run =
                vt::runCommand(std::string(vt::kHostExe) + shellWords(block.command) + " 2>&1");
            std::vector<std::string> printed;
            std::istringstream out(run.out);
            for (std::string line; std::getline(out, line);) printed.push_back(steady(line));
            // The sample's lines, "..." standing for any lines, in the order printed.
            std::size_t at = 0;
            for (const std::string& line : block.lines) {
                if (line == "...") continue;
                // The search begins after the previous match: a line that stands twice in the
                // sample must be printed twice.
                const auto found = std::find(printed.begin() + static_cast<std::ptrdiff_t>(at), printed.end(), steady(line));
                EXPECT_NE(found, printed.end()) << block.where << ": not printed (in this order) by `vessel-host "
                                                << block.command << "`:\n" << line << "\n--- printed:\n" << run.out;
                // Without this stop, the next start would be computed from the end and lie beyond
                // it.
                if (found == printed.end()) break;
                at = static_cast<std::size_t>(found - printed.begin()) + 1;
            }
        }
    // Guards against passing with nothing compared, as when the comment format changes and no
    // sample is recognised.
    EXPECT_GE(samples, 2u);
}

TEST(DocumentedSources, QuoteTheExampleAsItStands) {
    // The first line of a quoting block names its source in a comment, for example "# examples/"
    // and a path; the second group is that path.
    static const std::regex marker(R"(^(//|#|;) (examples/\S+)$)");
    std::size_t quotes = 0;
    for (const fs::path& document : documents())
        for (const Block& block : blocksOf(document)) {
            std::smatch match;
            if (block.lines.empty() || !std::regex_match(block.lines.front(), match, marker)) continue;
            ++quotes;
            std::ifstream in(fs::path(vt::kSourceDir) / match[2].str());
            ASSERT_TRUE(in) << block.where << ": no file " << match[2];
            const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::string quoted;
            // The marker line is left out. The rest must occur in the file as one unbroken run,
            // line ends included, so a quote cannot skip lines.
            for (std::size_t i = 1; i < block.lines.size(); ++i) quoted += block.lines[i] + "\n";
            EXPECT_NE(file.find(quoted), std::string::npos)
                << block.where << ": the quote is not in " << match[2] << " as it stands:\n" << quoted;
        }
    EXPECT_GE(quotes, 5u);
}

}  // namespace
