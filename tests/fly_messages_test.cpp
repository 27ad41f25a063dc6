// What the host reads from a page and what it writes to one: the page
// message reader, the key table, and the viewer messages' shape.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "frame/host/keys.h"
#include "host/fly/key_table.h"
#include "host/fly/messages.h"
#include "host/fly/page_message.h"
#include "host/sim/demo_scenario.h"
#include "tests/sim_support.h"

namespace {

using vh::fly::PageCommand;
using vh::fly::readPageMessage;
using Kind = PageCommand::Kind;
using nlohmann::json;

TEST(FlyPageMessages, ReadsEveryCommandAPageMaySend) {
    const auto key = readPageMessage(R"({"type":"key","code":"NumpadDivide","down":false})");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->kind, Kind::key);
    EXPECT_EQ(key->key, OAPI_KEY_DIVIDE);
    EXPECT_FALSE(key->down);
    const auto focus = readPageMessage(R"({"type":"focus","id":7})");
    ASSERT_TRUE(focus);
    EXPECT_EQ(focus->kind, Kind::focusVessel);
    EXPECT_EQ(focus->id, 7u);
    const auto back = readPageMessage(R"({ "step" : -1, "type" : "focus" })");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind, Kind::focusStep);
    EXPECT_EQ(back->step, -1);
    for (const int factor : {1, 10, 100, 1000}) {
        const auto warp = readPageMessage(R"({"type":"warp","factor":)" + std::to_string(factor) + "}");
        ASSERT_TRUE(warp) << factor;
        EXPECT_EQ(warp->warp, factor);
    }
    const auto pause = readPageMessage(R"({"type":"pause","paused":true})");
    ASSERT_TRUE(pause);
    EXPECT_TRUE(pause->paused);
    EXPECT_EQ(readPageMessage(R"({"type":"step"})")->kind, Kind::step);
}

TEST(FlyPageMessages, RefusesWhatIsNotExactlyACommand) {
    const std::string refused[] = {
        "",
        "not json",
        "[]",
        R"("key")",
        R"({"type":"key","code":"Digit1","down":true)",       // cut short
        R"({"code":"Digit1","down":true})",                   // no type
        R"({"type":7})",
        R"({"type":"launch"})",
        R"({"type":"key","code":"Digit1"})",                  // a field missing
        R"({"type":"key","code":"Digit1","down":1})",         // a field of the wrong type
        R"({"type":"key","code":"Digit1","down":true,"x":0})",  // a field too many
        R"({"type":"key","code":"KeyÄ","down":true})",        // not in the key table
        R"({"type":"key","code":"digit1","down":true})",
        R"({"type":"focus","id":-3})",
        R"({"type":"focus","id":1.5})",
        R"({"type":"focus","step":2})",
        R"({"type":"focus","id":1,"step":1})",
        R"({"type":"warp","factor":5})",
        R"({"type":"warp","factor":10.0})",
        R"({"type":"warp","factor":"10"})",
        R"({"type":"pause","paused":"yes"})",
        R"({"type":"step","n":2})",
        std::string(R"({"type":"step","pad":")") + std::string(vh::fly::kMaxPageMessage, 'x') + "\"}",
        std::string(vh::fly::kMaxPageMessage, '[') + std::string(vh::fly::kMaxPageMessage, ']'),
        std::string("{\"type\":\"step\"}\0", 16),
    };
    for (const std::string& text : refused) EXPECT_FALSE(readPageMessage(text)) << text;
}

TEST(FlyKeyTable, MapsThePhysicalKeysAModuleAndThePilotUse) {
    const std::pair<const char*, DWORD> keys[] = {
        {"Digit1", OAPI_KEY_1},          {"Digit6", OAPI_KEY_6},        {"KeyK", OAPI_KEY_K},
        {"ShiftLeft", OAPI_KEY_LSHIFT},  {"ShiftRight", OAPI_KEY_RSHIFT}, {"ControlLeft", OAPI_KEY_LCONTROL},
        {"ControlRight", OAPI_KEY_RCONTROL}, {"NumpadDivide", OAPI_KEY_DIVIDE}, {"Slash", OAPI_KEY_SLASH},
        {"NumpadAdd", OAPI_KEY_ADD},     {"NumpadSubtract", OAPI_KEY_SUBTRACT}, {"Numpad8", OAPI_KEY_NUMPAD8},
        {"NumpadEnter", OAPI_KEY_NUMPADENTER}, {"Enter", OAPI_KEY_RETURN},  {"ArrowUp", OAPI_KEY_UP},
    };
    for (const auto& [code, key] : keys) EXPECT_EQ(vh::fly::keyOfPageCode(code), key) << code;
    EXPECT_FALSE(vh::fly::keyOfPageCode("MetaLeft"));
    // No two physical keys share a code, and every code is a named key.
    std::set<DWORD> seen;
    for (const vh::fly::PageKey& k : vh::fly::pageKeys()) {
        EXPECT_TRUE(seen.insert(k.key).second) << k.code;
        EXPECT_NE(vh::keyName(k.key), nullptr) << k.code;
    }
}

TEST(FlyViewerMessages, SceneAndFrameDescribeTheDemosVessels) {
    st::World world = st::loadWorld(vh::kDemoScenario);
    const json scene = json::parse(vh::fly::sceneMessage(*world.host));
    ASSERT_EQ(scene["vessels"].size(), 7u);
    const json& carrier = scene["vessels"][0];
    EXPECT_EQ(carrier["name"], "Tamsorel");
    EXPECT_EQ(carrier["className"], "Tamsorel");
    EXPECT_EQ(carrier["thrusters"], 26);
    EXPECT_EQ(carrier["tanks"].size(), 3u);
    EXPECT_EQ(carrier["attachments"].size(), 6u);
    EXPECT_EQ(carrier["groups"][0]["type"], "THGROUP_MAIN");

    vh::fly::FrameSnapshot snapshot;
    vh::fly::takeFrame(*world.host, snapshot);
    const json frame = json::parse(vh::fly::frameMessage(snapshot));
    ASSERT_EQ(frame["vessels"].size(), 7u);
    const json& carrierNow = frame["vessels"][0];
    EXPECT_TRUE(carrierNow["parent"].is_null());
    EXPECT_EQ(carrierNow["rot"], json::array({1.0, 0.0, 0.0, 0.0}));
    EXPECT_EQ(carrierNow["levels"].size(), 26u);
    EXPECT_EQ(frame["vessels"][1]["parent"], carrierNow["id"]) << "a dome rides on the carrier";
}

TEST(FlyViewerMessages, QuaternionsTurnVectorsAsTheRotationDoes) {
    for (const vh::Vec3 angles : {vh::Vec3{0, 0, 0}, vh::Vec3{90, 0, 0}, vh::Vec3{0, 180, 0}, vh::Vec3{10, -70, 150},
                                  vh::Vec3{179, 1, -179}}) {
        const vh::Mat3 r = vh::rotationFromEulerDegrees(angles);
        double q[4];
        vh::fly::quaternionOf(r, q);
        const vh::Vec3 v{0.3, -1.2, 2.0};
        using namespace vh;  // the vector operators
        // v' = v + 2w (u x v) + 2 u x (u x v), u = (x, y, z)
        const vh::Vec3 u{q[1], q[2], q[3]};
        const vh::Vec3 t = 2.0 * vh::cross(u, v);
        const vh::Vec3 turned = v + q[0] * t + vh::cross(u, t);
        const vh::Vec3 expected = r * v;
        EXPECT_NEAR(turned.x, expected.x, 1e-12);
        EXPECT_NEAR(turned.y, expected.y, 1e-12);
        EXPECT_NEAR(turned.z, expected.z, 1e-12);
        EXPECT_GE(q[0], 0.0);
    }
}

}  // namespace
