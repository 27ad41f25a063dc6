// Text that no scenario and no module can use to bend a terminal or a
// reader: vessel names and module-given ids that hold terminal control
// sequences, C1 controls and bytes that are not UTF-8 reach every output of
// the built vessel-host escaped (readable text: \xNN; JSON: \u00NN and
// U+FFFD; the CSV trace: \xNN and U+FFFD), while valid non-ASCII text stays
// as it is.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/sim_support.h"

namespace {

namespace fs = std::filesystem;

// The names: ESC ]0;...BEL retitles a terminal, ESC [2J clears it, C2 9B is
// the C1 control CSI; FF and a cut E2 82 are not UTF-8. "Dôme" and "船"
// are valid and stay.
const std::string kParent = "D\xc3\xb4me\x1b]0;owned\x07";
const std::string kChild = "\xe8\x88\xb9\x1b[2J\xc2\x9b\xff\xe2\x82";

const std::string kParentShown = "D\xc3\xb4me\\x1b]0;owned\\x07";
const std::string kChildShown = "\xe8\x88\xb9\\x1b[2J\\xc2\\x9b\\xff\\xe2\\x82";
const std::string kReplaced = "\xef\xbf\xbd";  // U+FFFD

// The parent refuses one call (key 3), releases its child (key 1), and the
// child asks to be deleted (key 2).
const std::string kScenario = st::scenarioText(
    kParent + ":HostileText\nEND\n" + kChild + ":HostileText\n  ATTACHED 0:0," + kParent + "\nEND\n",
    "0.1 KEY " + kParent + " 3\n0.2 KEY " + kParent + " 1\n0.3 KEY " + kChild + " 2\n0.5 END\n");
// A NAME:CLASS line with a CR inside, and a vessel block that names a parent
// that is not there and has a bad number.
const std::string kBadScenario =
    st::scenarioText("Bad\rName\x1b[2J:HostileText\nOk" + kParent + ":HostileText\n  ATTACHED 0:0,Nobody\x1b[2J\xff\n  POS 1 2 \x1b]0;x\x07\nEND\n");
// A trace, as another program may write it, in which a vessel with a C1
// control in its name is released: no label of a picture takes it.
const std::string kHostileTrace =
    "t,vessel,parent,x,y,z,vx,vy,vz,mass,tanks,levels\n0,P,,0,0,0,0,0,0,1,1,0;0;0\n0,X\xc2\x9b,P,0,0,0,0,0,0,1,1,0;0;0\n"
    "0.02,P,,0,0,0,0,0,0,1,1,0;0;0\n0.02,X\xc2\x9b,,1,0,0,0,0,0,1,1,0;0;0\n";

// The first byte of `text` that a terminal or a reader would take for more
// than text: a control byte other than the line feed, DEL, a C1 control, or
// a byte that is not UTF-8 (as the JSON library judges it). Empty when none.
std::string rawControl(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const bool c1 = byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if ((byte < 0x20 && byte != '\n') || byte == 0x7F || c1)
            return "byte " + std::to_string(byte) + " at " + std::to_string(i);
    }
    try {
        (void)nlohmann::json(text).dump();
    } catch (const nlohmann::json::type_error& e) {
        return e.what();
    }
    return {};
}

// "{dir}" in `text` becomes the test's folder, "{modules}" the test modules' folder.
std::string expand(std::string text, const fs::path& dir) {
    const std::pair<std::string, std::string> names[] = {{"{dir}", dir.string()}, {"{modules}", vt::kTestModuleDir}};
    for (const auto& [name, value] : names)
        for (std::size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), value);
    return text;
}

struct Shown {
    const char* where;  // "out", "err" or a file in the test's folder
    std::string text;   // part of it
};

struct TextCase {
    const char* name;
    const char* arguments;  // {dir} holds s.scn, bad.scn and hostile.csv
    int status;
    std::vector<Shown> shown;
};

const TextCase kCases[] = {
    {"RunLogAndSummary",
     "run {dir}/s.scn --modules {modules}",
     0,
     {{"out", "      0.00  " + kParentShown + "  "},
      {"out", kChildShown + "  attached to " + kParentShown + " at P\\x1b]0;owned\\x07 D\xc3\xb4me"},
      {"out", kChildShown + "  released from " + kParentShown},
      {"out", "  " + kChildShown + "  HostileText  " + kParentShown},  // the summary's released vessels
      {"out", "  left: " + kParentShown + " (HostileText)"},
      {"out", "    " + kParentShown + " SetThrusterLevel: "}}},  // the first refused call
    {"EventsAndTrace",
     "run {dir}/s.scn --modules {modules} --events {dir}/e.jsonl --trace {dir}/t.csv",
     0,
     {{"e.jsonl", R"("vessel":"D)" "\xc3\xb4me" R"(\u001b]0;owned\u0007")"},
      {"e.jsonl", R"("vessel":")" "\xe8\x88\xb9" R"(\u001b[2J\u009b)" + kReplaced + kReplaced + "\""},
      {"t.csv", "," + ("\xe8\x88\xb9\\x1b[2J\\xc2\\x9b" + kReplaced + kReplaced) + "," + kParentShown + ","}}},
    {"EventsOnStandardOutput",
     "run {dir}/s.scn --modules {modules} --events -",
     0,
     {{"out", R"("vessel":"D)" "\xc3\xb4me" R"(\u001b]0;owned\u0007")"},
      {"err", kChildShown + "  released from " + kParentShown}}},
    {"ScenarioErrors",
     "run {dir}/bad.scn --modules {modules}",
     2,
     {{"err", "bad.scn:2: expected NAME:CLASS to begin a vessel, got \"Bad\\x0dName\\x1b[2J:HostileText\""},
      {"err", "bad.scn:4: ATTACHED: no vessel named \"Nobody\\x1b[2J\\xff\" in the scenario"},
      {"err", "bad.scn:5: POS: malformed number \"\\x1b]0;x\\x07\""}}},
    {"PlotLabels",
     "plot {dir}/hostile.csv -o {dir}/p.png",
     2,
     {{"err", "hostile.csv: a vessel name holds control characters or bytes that are not UTF-8"}}},
    {"InspectTables",
     "inspect HostileText --modules {modules}",
     0,
     {{"out", "\"P\\x1b]0;owned\\x07 D\xc3\xb4me\""},
      {"out", "\"C\\x1b[2J\\xc2\\x9b\\xff \xe8\x88\xb9\""},
      {"out", "\"M\\x0d\\x1b[2J\\xe2\\x82 \xe8\x88\xb9\""},
      {"out", "\"T\\x07\\x7f\\xc2\\x85 D\xc3\xb4me\""}}},
    {"InspectCalls",
     "inspect HostileText --modules {modules} --calls",
     0,
     {{"out", "oapiLoadMeshGlobal(\"M\\x0d\\x1b[2J\\xe2\\x82 \xe8\x88\xb9\")"}}},
    {"InspectJson",
     "inspect HostileText --modules {modules} --json {dir}/i.json",
     0,
     {{"i.json", R"(T\u0007\u007f\u0085 D)" "\xc3\xb4me"}, {"i.json", R"(M\r\u001b[2J)" + kReplaced + " \xe8\x88\xb9"}}},
};

void PrintTo(const TextCase& c, std::ostream* out) { *out << c.arguments; }

class HostileText : public ::testing::TestWithParam<TextCase> {};

TEST_P(HostileText, ReachesEveryOutputEscapedAndValidTextStays) {
    const TextCase& c = GetParam();
    st::TempDir dir;
    st::writeFile(dir / "s.scn", kScenario);
    st::writeFile(dir / "bad.scn", kBadScenario);
    st::writeFile(dir / "hostile.csv", kHostileTrace);
    const st::HostRun run = st::runHost(expand(c.arguments, dir.path()));
    EXPECT_EQ(run.status, c.status) << run.err;
    std::vector<std::pair<std::string, std::string>> outputs = {{"out", run.out}, {"err", run.err}};
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        const std::string file = entry.path().filename().string();
        if (file != "s.scn" && file != "bad.scn" && file != "hostile.csv") outputs.emplace_back(file, st::readFile(entry));
    }
    for (const auto& [where, text] : outputs) EXPECT_EQ(rawControl(text), "") << where << ":\n" << text;
    for (const Shown& s : c.shown) {
        const auto output = std::find_if(outputs.begin(), outputs.end(), [&](const auto& o) { return o.first == s.where; });
        ASSERT_NE(output, outputs.end()) << s.where << " was not written";
        EXPECT_NE(output->second.find(s.text), std::string::npos) << s.where << " lacks " << s.text << ":\n"
                                                                 << output->second;
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, HostileText, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TextCase>& each) { return std::string(each.param.name); });

}  // namespace
