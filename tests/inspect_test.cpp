// `vessel-host inspect MODULE --json`: the definition as a document that
// agrees with the tables and with the journal of host calls.
#include <gtest/gtest.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "tests/sim_support.h"

namespace {

using nlohmann::json;

// The count in a table's title line: "Tanks (3)" -> 3.
std::size_t tableCount(const std::string& tables, const std::string& title) {
    // The pattern has to match a whole line, so a longer title that merely ends in the same words
    // is not taken for this one. The title goes in unescaped and must hold no regex
    // metacharacters. Group 1 is the line start, which leaves the digits in group 2.
    const std::regex line("(^|\n)" + title + " \\(([0-9]+)\\)\n");
    std::smatch match;
    // A missing title gives SIZE_MAX rather than 0, so an absent table fails the comparison even
    // where the document's array is empty.
    if (!std::regex_search(tables, match, line)) return SIZE_MAX;
    return std::stoul(match[2]);
}

// A final newline adds no empty entry: "a\nb\n" gives two lines. That lets the size of the result
// stand for the number of calls in a journal.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class InspectJson : public testing::TestWithParam<const char*> {};

TEST_P(InspectJson, AgreesWithTheTablesAndTheCalls) {
    const std::string module = GetParam();
    const st::HostRun run = st::runHost("inspect " + module + " --json -");
    ASSERT_EQ(run.status, 0) << run.err;
    const json document = json::parse(run.out);  // standard output holds the document alone
    EXPECT_EQ(document["class"], module);
    EXPECT_EQ(document["format"], 1);

    const st::HostRun tables = st::runHost("inspect " + module);
    for (const auto& [key, title] : std::vector<std::pair<std::string, std::string>>{
             {"tanks", "Tanks"}, {"thrusters", "Thrusters"}, {"groups", "Thruster groups"},
             {"exhausts", "Exhausts"}, {"attachments", "Attachment points"}, {"meshes", "Meshes"},
             {"docking_ports", "Docking ports"}}) {
        // The loop below runs over the document's own size, so this comparison is what catches
        // entries missing from the end.
        EXPECT_EQ(document[key].size(), tableCount(tables.out, title)) << key;
        // An entry's index equals its place in the array, so a number that refers to another entry
        // can be used as a subscript.
        for (std::size_t i = 0; i < document[key].size(); ++i) EXPECT_EQ(document[key][i]["index"], i) << key;
    }

    // Every call, in order, as `--calls` prints it, and made of its arguments.
    const std::vector<std::string> journal = lines(st::runHost("inspect " + module + " --calls").out);
    // This has to stop the test on failure, because the loop subscripts the document's calls by
    // the journal's size.
    ASSERT_EQ(document["calls"].size(), journal.size());
    for (std::size_t i = 0; i < journal.size(); ++i) {
        const json& call = document["calls"][i];
        EXPECT_EQ(call["text"], journal[i]);
        // The arguments are strings already in their printed form, so joining them is enough: F
        // with "a" and "b" gives F(a, b), and F with none gives F().
        std::string rebuilt = call["call"].get<std::string>() + "(";
        for (std::size_t a = 0; a < call["arguments"].size(); ++a)
            rebuilt += (a > 0 ? ", " : "") + call["arguments"][a].get<std::string>();
        EXPECT_EQ(rebuilt + ")", journal[i]) << call.dump();
        EXPECT_EQ(call["entry"], "ovcSetClassCaps") << call.dump();
    }
}

INSTANTIATE_TEST_SUITE_P(ShippedModules, InspectJson, testing::Values("Tamsorel", "TSDome1", "TSDome2", "TSDome3"));

// A name ending in ".so" is a file, found from the working directory, as
// validate takes it; a class name is looked up in the module directories.
TEST(InspectModule, ANameEndingInTheSuffixIsTheFileBesideTheCaller) {
    st::TempDir dir;
    // The key table is copied along with the module because inspect lists the keys it finds beside
    // it, and the output is compared below with that of the shipped module.
    for (const char* file : {"TSDome2.so", "TSDome2.keys"})
        st::fs::copy_file(st::fs::path(VESSEL_SHIPPED_MODULE_DIR) / file, dir / file);
    // A loadable module under a class name that the module directories lack: the refusal of
    // "Spare" below then comes from the lookup and not from a bad file.
    st::fs::copy_file(dir / "TSDome2.so", dir / "Spare.so");
    const std::string inDir = "cd '" + dir.path().string() + "' &&";
    const st::HostRun byFile = st::runHost("inspect TSDome2.so", inDir);
    ASSERT_EQ(byFile.status, 0) << byFile.err;
    // The second run has no cd in front, so it finds the module by class name, while the first
    // found the copy by file name.
    EXPECT_EQ(byFile.out, st::runHost("inspect TSDome2").out);
    const st::HostRun byClass = st::runHost("inspect Spare", inDir);
    EXPECT_EQ(byClass.status, 2);
    EXPECT_NE(byClass.err.find("no module for class \"Spare\""), std::string::npos) << byClass.err;
}

TEST(InspectJsonFile, OnStandardOutputByAnyNameIsTheDocumentAlone) {
    for (const char* name : {"-", "/dev/stdout"}) {
        const st::HostRun run = st::runHost(std::string("inspect TSDome1 --json ") + name);
        ASSERT_EQ(run.status, 0) << name << ": " << run.err;
        // accept() is false when text follows the JSON value, so a table printed after the
        // document fails here.
        EXPECT_TRUE(json::accept(run.out)) << name << ": no tables after the document";
    }
}

TEST(InspectJsonFile, IsWrittenBesideTheTablesAndAThrusterKnowsItsTank) {
    st::TempDir dir;
    const st::HostRun run = st::runHost("inspect TSDome3 --json '" + (dir / "TSDome3.json").string() + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Thrusters ("), std::string::npos);
    const json document = json::parse(st::readFile(dir / "TSDome3.json"));
    for (const json& thruster : document["thrusters"]) {
        // Checked first because get<std::size_t>() throws on a value that is not a number, such as
        // null.
        ASSERT_TRUE(thruster["tank"].is_number()) << thruster.dump();
        EXPECT_LT(thruster["tank"].get<std::size_t>(), document["tanks"].size());
        EXPECT_EQ(thruster["position"].size(), 3u);
    }
    // at(0) throws on an empty array, so a module that lists no attachment fails here.
    const json& point = document["attachments"].at(0);
    EXPECT_EQ(point["side"], "to parent");
    EXPECT_EQ(point["id"], "D1");
    const auto create = std::find_if(document["calls"].begin(), document["calls"].end(),
                                     [](const json& c) { return c["call"] == "CreateAttachment"; });
    ASSERT_NE(create, document["calls"].end());
    // Arguments keep the spelling of the journal, so the id carries its quotes here, while the
    // attachment's own "id" above is the bare D1.
    EXPECT_EQ((*create)["arguments"].at(4), "\"D1\"");

    // A file that cannot be opened must show in the exit status, and the message must name the
    // path.
    const st::HostRun nowhere = st::runHost("inspect TSDome3 --json /no/such/dir/d.json");
    EXPECT_NE(nowhere.status, 0);
    EXPECT_NE(nowhere.err.find("/no/such/dir/d.json"), std::string::npos) << nowhere.err;
}

// A key table line by line: the keys it gives, the warnings it earns (a
// warning never fails the run, and the good lines still count).
struct KeyLine {
    std::string line;
    std::string key;      // the key listed, or empty
    std::string does;
    // Modifier codes stand in the order the line names them, unsorted: RCONTROL+LSHIFT gives 157,
    // 42.
    json mods = json::array();
    std::string warning;  // the warning's text after FILE:LINE:, or empty
};
const KeyLine kKeyLines[] = {
    {"# the probe's keys", "", "", json::array(), ""},
    {"", "", "", json::array(), ""},
    {"1   release the first thing", "1", "release the first thing", json::array(), ""},
    {"\tLCONTROL+DIVIDE\ttoggle the attitude thrusters  ", "LCONTROL+DIVIDE", "toggle the attitude thrusters",
     json::array({29}), ""},
    {"RCONTROL+LSHIFT+K  refill, the long way\r", "RCONTROL+LSHIFT+K", "refill, the long way", json::array({157, 42}), ""},
    {"KX  nothing", "", "", json::array(), "warning: unknown key \"KX\"; the line is left out"},
    {"LALT+K  x", "", "", json::array(),
     "warning: unknown modifier \"LALT\" (expected LSHIFT, RSHIFT, LCONTROL or RCONTROL); the line is left out"},
    {"K", "", "", json::array(), "warning: key \"K\" says nothing of what it does; the line is left out"},
    {"1  the first thing again", "", "", json::array(),
     "warning: key \"1\" is listed already, on line 3; the line is left out"},
    {std::string("K  a NUL\0 byte", 14), "", "", json::array(),
     "warning: a NUL byte: a key table is text; the line is left out"},
    {"K refill   # not a comment here", "K", "refill   # not a comment here", json::array(), ""},
};

TEST(InspectKeys, ShowsTheTableBesideTheModuleAndWarnsOfEveryLineItCannotRead) {
    st::TempDir dir;
    std::filesystem::copy_file(std::filesystem::path(vt::kTestModuleDir) / "Probe.so", dir / "Probe.so");
    std::string table, warnings, rows;
    json keys = json::array();
    int number = 0;
    // One pass builds the file and all that is expected of it: the warnings, the JSON keys and the
    // table rows. Comments and blank lines advance the number too, so it stays the line number in
    // the file.
    for (const KeyLine& k : kKeyLines) {
        table += k.line + "\n";
        ++number;
        if (!k.warning.empty()) warnings += (dir / "Probe.keys").string() + ":" + std::to_string(number) + ": " + k.warning + "\n";
        if (k.key.empty()) continue;
        keys.push_back({{"key", k.key}, {"does", k.does}, {"code", 0}, {"mods", k.mods}});
        rows += k.key + " " + k.does + "\n";
    }
    st::writeFile(dir / "Probe.keys", table);

    const st::HostRun run = st::runHost("inspect --modules '" + dir.path().string() + "' Probe --json -");
    ASSERT_EQ(run.status, 0) << run.err;
    // Comparing the whole error output also fixes the order of the warnings and rules out extra
    // ones.
    EXPECT_EQ(run.err, warnings);
    json listed = json::parse(run.out)["keys"];
    for (json& k : listed) k["code"] = 0;  // the codes are the scene message's to check
    EXPECT_EQ(listed, keys);

    const st::HostRun tables = st::runHost("inspect --modules '" + dir.path().string() + "' Probe");
    ASSERT_EQ(tables.status, 0) << tables.err;
    const std::string shown = tables.out.substr(tables.out.find("Keys ("));
    EXPECT_EQ(tableCount(tables.out, "Keys"), keys.size()) << shown;
    std::string collapsed;
    // Column padding is not under test, so each line is trimmed and runs of blanks become one. The
    // expected rows get the same treatment because a description may hold such runs itself:
    // "refill   # not" becomes "refill # not" on both sides. The rows are then sought as one
    // piece, so they must be adjacent and in file order.
    for (const std::string& line : lines(shown))
        collapsed += std::regex_replace(line, std::regex("^ +| +$"), "") + "\n";
    const std::regex blanks("  +");
    EXPECT_NE(std::regex_replace(collapsed, blanks, " ").find(std::regex_replace(rows, blanks, " ")), std::string::npos)
        << shown;

    // No table is no keys, and no warning.
    std::filesystem::remove(dir / "Probe.keys");
    const st::HostRun none = st::runHost("inspect --modules '" + dir.path().string() + "' Probe --json -");
    EXPECT_EQ(none.err, "");
    EXPECT_EQ(json::parse(none.out)["keys"], json::array());
}

}  // namespace
