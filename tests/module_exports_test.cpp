// Every module built exports its seven entry points and nothing else of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "tests/support/host_fixture.h"

namespace {

// Lists the symbols a built module defines for the dynamic linker, by running nm on its file, and
// compares them with one fixed list for each module name given to the test.
std::vector<std::string> exportedSymbols(const std::string& file) {
    const auto result = vt::runCommand("nm -D --defined-only " + file);
    EXPECT_EQ(result.status, 0) << file;
    std::vector<std::string> names;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        // The name follows the last space, so "0000000000001139 T ovcInit" gives "ovcInit"; a line
        // without a space is kept whole, as npos + 1 wraps to 0.
        const std::size_t space = line.rfind(' ');
        names.push_back(line.substr(space + 1));
    }
    // The vectors are compared element by element, so the expected list must stay in this same
    // byte order.
    std::sort(names.begin(), names.end());
    return names;
}

class ModuleExports : public ::testing::TestWithParam<const char*> {};

TEST_P(ModuleExports, AreTheSevenEntryPoints) {
    auto host = vt::makeHost();
    const std::string file = host->loader().locate(GetParam()).string();
    EXPECT_EQ(exportedSymbols(file),
              (std::vector<std::string>{"ovcConsumeBufferedKey", "ovcExit", "ovcInit", "ovcLoadStateEx",
                                        "ovcSaveState", "ovcSetClassCaps", "ovcTimestep"}));
}

INSTANTIATE_TEST_SUITE_P(AllModules, ModuleExports,
                         ::testing::Values("Probe", "Tamsorel", "TSDome1", "TSDome2", "TSDome3"));

}  // namespace
