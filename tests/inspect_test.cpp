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
    const std::regex line("(^|\n)" + title + " \\(([0-9]+)\\)\n");
    std::smatch match;
    if (!std::regex_search(tables, match, line)) return SIZE_MAX;
    return std::stoul(match[2]);
}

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
        EXPECT_EQ(document[key].size(), tableCount(tables.out, title)) << key;
        for (std::size_t i = 0; i < document[key].size(); ++i) EXPECT_EQ(document[key][i]["index"], i) << key;
    }

    // Every call, in order, as `--calls` prints it, and made of its arguments.
    const std::vector<std::string> journal = lines(st::runHost("inspect " + module + " --calls").out);
    ASSERT_EQ(document["calls"].size(), journal.size());
    for (std::size_t i = 0; i < journal.size(); ++i) {
        const json& call = document["calls"][i];
        EXPECT_EQ(call["text"], journal[i]);
        std::string rebuilt = call["call"].get<std::string>() + "(";
        for (std::size_t a = 0; a < call["arguments"].size(); ++a)
            rebuilt += (a > 0 ? ", " : "") + call["arguments"][a].get<std::string>();
        EXPECT_EQ(rebuilt + ")", journal[i]) << call.dump();
        EXPECT_EQ(call["entry"], "ovcSetClassCaps") << call.dump();
    }
}

INSTANTIATE_TEST_SUITE_P(ShippedModules, InspectJson, testing::Values("Tamsorel", "TSDome1", "TSDome2", "TSDome3"));

TEST(InspectJsonFile, OnStandardOutputByAnyNameIsTheDocumentAlone) {
    for (const char* name : {"-", "/dev/stdout"}) {
        const st::HostRun run = st::runHost(std::string("inspect TSDome1 --json ") + name);
        ASSERT_EQ(run.status, 0) << name << ": " << run.err;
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
        ASSERT_TRUE(thruster["tank"].is_number()) << thruster.dump();
        EXPECT_LT(thruster["tank"].get<std::size_t>(), document["tanks"].size());
        EXPECT_EQ(thruster["position"].size(), 3u);
    }
    const json& point = document["attachments"].at(0);
    EXPECT_EQ(point["side"], "to parent");
    EXPECT_EQ(point["id"], "D1");
    const auto create = std::find_if(document["calls"].begin(), document["calls"].end(),
                                     [](const json& c) { return c["call"] == "CreateAttachment"; });
    ASSERT_NE(create, document["calls"].end());
    EXPECT_EQ((*create)["arguments"].at(4), "\"D1\"");

    const st::HostRun nowhere = st::runHost("inspect TSDome3 --json /no/such/dir/d.json");
    EXPECT_NE(nowhere.status, 0);
    EXPECT_NE(nowhere.err.find("/no/such/dir/d.json"), std::string::npos) << nowhere.err;
}

}  // namespace
