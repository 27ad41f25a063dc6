// What the host reads from a page and what it writes to one: the page
// message reader, the key table, and the viewer messages' shape.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "frame/host/keys.h"
#include "host/alloc/alloc_counter.h"
#include "host/fly/frame_binary.h"
#include "host/fly/key_table.h"
#include "host/fly/messages.h"
#include "host/fly/page_message.h"
#include "host/sim/flight_controls.h"
#include "host/sim/demo_scenario.h"
#include "tests/sim_support.h"

namespace {

using vh::fly::PageCommand;
using vh::fly::readPageMessage;
using Kind = PageCommand::Kind;
using nlohmann::json;

// The reader returns an optional, and its kind field says which of the other fields carry the
// command: key and down for a key, id or step for a focus, warp for a warp, paused for a pause.
TEST(FlyPageMessages, ReadsEveryCommandAPageMaySend) {
    const auto key = readPageMessage(R"({"type":"key","code":"NumpadDivide","down":false})");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->kind, Kind::key);
    EXPECT_EQ(key->key, OAPI_KEY_DIVIDE);
    EXPECT_FALSE(key->down);
    // One type word yields two kinds: a focus message with id names a vessel and becomes
    // focusVessel, while one with step becomes focusStep.
    const auto focus = readPageMessage(R"({"type":"focus","id":7})");
    ASSERT_TRUE(focus);
    EXPECT_EQ(focus->kind, Kind::focusVessel);
    EXPECT_EQ(focus->id, 7u);
    // Here type comes last and blanks surround the colons, so the reader may rely neither on field
    // order nor on compact spacing. The minus sign of the step must survive too.
    const auto back = readPageMessage(R"({ "step" : -1, "type" : "focus" })");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind, Kind::focusStep);
    EXPECT_EQ(back->step, -1);
    // These five factors are accepted. The next test refuses 5, 100000, the string "10" and the
    // fractional spelling 10.0, so both the value and its JSON type count.
    for (const int factor : {1, 10, 100, 1000, 10000}) {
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
    // The entries are std::string rather than C strings because the last one holds a NUL:
    // {"type":"step"} is 15 characters long, and the length 16 keeps the terminator as a byte of
    // the message. A reader that stopped at the NUL would take it for a valid step. The two
    // entries built from kMaxPageMessage exceed that size, one as a long padded object and one as
    // deeply nested brackets.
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
        R"({"type":"warp","factor":100000})",
        R"({"type":"warp","factor":10.0})",
        R"({"type":"warp","factor":"10"})",
        R"({"type":"pause","paused":"yes"})",
        R"({"type":"step","n":2})",
        std::string(R"({"type":"step","pad":")") + std::string(vh::fly::kMaxPageMessage, 'x') + "\"}",
        std::string(vh::fly::kMaxPageMessage, '[') + std::string(vh::fly::kMaxPageMessage, ']'),
        std::string("{\"type\":\"step\"}\0", 16),
    };
    // The refused text is printed on failure, since the loop would otherwise not tell which entry
    // got through.
    for (const std::string& text : refused) EXPECT_FALSE(readPageMessage(text)) << text;
}

TEST(FlyKeyTable, MapsThePhysicalKeysAModuleAndThePilotUse) {
    // Codes name physical keys, so keys that type the same character stay apart: NumpadDivide and
    // Slash, NumpadEnter and Enter, and the left and right Shift and Control each map to a key
    // code of their own.
    const std::pair<const char*, DWORD> keys[] = {
        {"Digit1", OAPI_KEY_1},          {"Digit6", OAPI_KEY_6},        {"KeyK", OAPI_KEY_K},
        {"ShiftLeft", OAPI_KEY_LSHIFT},  {"ShiftRight", OAPI_KEY_RSHIFT}, {"ControlLeft", OAPI_KEY_LCONTROL},
        {"ControlRight", OAPI_KEY_RCONTROL}, {"NumpadDivide", OAPI_KEY_DIVIDE}, {"Slash", OAPI_KEY_SLASH},
        {"NumpadAdd", OAPI_KEY_ADD},     {"NumpadSubtract", OAPI_KEY_SUBTRACT}, {"Numpad8", OAPI_KEY_NUMPAD8},
        {"NumpadEnter", OAPI_KEY_NUMPADENTER}, {"Enter", OAPI_KEY_RETURN},  {"ArrowUp", OAPI_KEY_UP},
    };
    for (const auto& [code, key] : keys) EXPECT_EQ(vh::fly::keyOfPageCode(code), key) << code;
    // A code without an entry gives an empty result rather than some default key. This is what
    // lets the message reader refuse a key message whose code is unknown.
    EXPECT_FALSE(vh::fly::keyOfPageCode("MetaLeft"));
    // No two physical keys share a code, and every code is a named key.
    std::set<DWORD> seen;
    // The whole table is walked, not just the sample above, so a new row is checked as well.
    // insert() reports false in second when the key code is already in the set, which exposes a
    // duplicate.
    for (const vh::fly::PageKey& k : vh::fly::pageKeys()) {
        EXPECT_TRUE(seen.insert(k.key).second) << k.code;
        EXPECT_NE(vh::keyName(k.key), nullptr) << k.code;
    }
}

// The scene carries what describes a vessel, the frame carries its changing state. The page has to
// match the two, so the test checks that counts and ids agree between them.
TEST(FlyViewerMessages, SceneAndFrameDescribeTheDemosVessels) {
    st::World world = st::loadWorld(vh::kDemoScenario);
    vh::KeyTables keys(std::cerr);
    const json scene = json::parse(vh::fly::sceneMessage(*world.host, keys));
    // An ASSERT, because the lines below index into the array, and indexing a const json array
    // beyond its end is undefined. The same holds for the frame's array.
    ASSERT_EQ(scene["vessels"].size(), 7u);
    const json& carrier = scene["vessels"][0];
    EXPECT_EQ(carrier["name"], "Tamsorel");
    EXPECT_EQ(carrier["className"], "Tamsorel");
    // In the scene thrusters is a plain count, while tanks and attachments are arrays. The 26 must
    // equal the length of the carrier's levels in the frame, checked below.
    EXPECT_EQ(carrier["thrusters"], 26);
    EXPECT_EQ(carrier["tanks"].size(), 3u);
    EXPECT_EQ(carrier["attachments"].size(), 6u);
    EXPECT_EQ(carrier["groups"][0]["type"], "THGROUP_MAIN");

    vh::fly::FrameSnapshot snapshot;
    // A frame message is made in two steps: takeFrame copies the host's state into the snapshot,
    // and frameMessage reads only that snapshot, so the text does not follow later changes of the
    // host.
    vh::fly::takeFrame(*world.host, snapshot);
    const json frame = json::parse(vh::fly::frameMessage(snapshot));
    ASSERT_EQ(frame["vessels"].size(), 7u);
    const json& carrierNow = frame["vessels"][0];
    EXPECT_TRUE(carrierNow["parent"].is_null());
    // The scalar part comes first, so the unturned carrier has 1, 0, 0, 0. A reader that expects
    // it last would see a half turn instead.
    EXPECT_EQ(carrierNow["rot"], json::array({1.0, 0.0, 0.0, 0.0}));
    EXPECT_EQ(carrierNow["levels"].size(), 26u);
    EXPECT_EQ(frame["vessels"][1]["parent"], carrierNow["id"]) << "a dome rides on the carrier";
}

// Each shipped class's keys, as the page shows them and sends them: the
// table's spelling and words, the key code and the modifiers held with it.
struct ShippedKeys {
    const char* className;
    json keys;
};
// Builds one entry of a vessel's keys array. With no modifiers the default empty vector becomes []
// in JSON, not null, and comparison ignores the order in which the fields are written here.
json keyEntry(const char* key, const char* does, DWORD code, std::vector<DWORD> mods = {}) {
    return {{"code", code}, {"does", does}, {"key", key}, {"mods", mods}};
}
const json kAttitudeToggle = keyEntry("LCONTROL+DIVIDE", "toggle the attitude thrusters (off / rotation)",
                                      OAPI_KEY_DIVIDE, {OAPI_KEY_LCONTROL});
// Copies kAttitudeToggle while it is being initialised, so it has to stay below it: objects of one
// source file are initialised in the order of their definitions.
const json kDomeKeys = json::array({keyEntry("K", "refill the countdown tank", OAPI_KEY_K), kAttitudeToggle});

TEST(FlyViewerMessages, GiveEachVesselTheKeysOfItsClass) {
    // The rows stand in the order in which the scenario below creates its vessels, since the loop
    // pairs row i with vessel i. A class added here needs its vessel at the same place there.
    const ShippedKeys shipped[] = {
        {"Tamsorel", json::array({keyEntry("1", "release the dome on mount D1", OAPI_KEY_1),
                                  keyEntry("2", "release the dome on mount D2", OAPI_KEY_2),
                                  keyEntry("3", "release the dome on mount D3", OAPI_KEY_3),
                                  keyEntry("4", "release the dome on mount D4", OAPI_KEY_4),
                                  keyEntry("5", "release the dome on mount D5", OAPI_KEY_5),
                                  keyEntry("6", "release the dome on mount D6", OAPI_KEY_6), kAttitudeToggle})},
        {"TSDome1", kDomeKeys},
        {"TSDome2", kDomeKeys},
        {"TSDome3", kDomeKeys},
        // A class whose module ships no table has no keys.
        {"Probe", json::array()},
    };
    st::World world = st::loadWorld(st::scenarioText(
        "C:Tamsorel\nEND\nD1:TSDome1\nEND\nD2:TSDome2\nEND\nD3:TSDome3\nEND\nP:Probe\nEND\n"));
    vh::KeyTables keys(std::cerr);
    const json scene = json::parse(vh::fly::sceneMessage(*world.host, keys));
    // Checked before the loop, so that a missing vessel stops the test instead of letting the loop
    // index past the array.
    ASSERT_EQ(scene["vessels"].size(), std::size(shipped));
    for (std::size_t i = 0; i < std::size(shipped); ++i) {
        EXPECT_EQ(scene["vessels"][i]["className"], shipped[i].className);
        EXPECT_EQ(scene["vessels"][i]["keys"], shipped[i].keys) << shipped[i].className;
    }
}

// The messages as library documents, dumped: what the viewer's texts must
// equal byte for byte (keys sorted, the library's number format), bytes that
// are no valid UTF-8 replaced by U+FFFD.
namespace documents {

// Rounds to 1/scale, halves away from zero: with scale 1e3, 1.0 / 3.0 becomes 333 / 1000 = 0.333,
// and 0.0005 becomes 0.001. NaN and infinities give 0.0. The test for finite values comes before
// the multiplication, so the largest double still overflows to infinity there, and the library
// writes that as null.
double rounded(double value, double scale) { return std::isfinite(value) ? std::round(value * scale) / scale : 0.0; }
// The unit is the rounding scale, not a length: callers pass 1e3 for positions and 1e6 for
// directions, which need more decimals because their components are small.
json vec(const vh::Vec3& v, double unit) { return json::array({rounded(v.x, unit), rounded(v.y, unit), rounded(v.z, unit)}); }
json numbers(const double* v, std::size_t n, double unit) {
    // Starting from json::array() matters for n == 0: a default json would be dumped as null,
    // while a vessel without tanks has to show [].
    json out = json::array();
    for (std::size_t i = 0; i < n; ++i) out.push_back(rounded(v[i], unit));
    return out;
}
std::string text(const json& document) { return document.dump(-1, ' ', false, json::error_handler_t::replace); }

// The expected form of one vessel in the scene. A field added to the viewer's scene must be added
// here with the same rounding, or the byte comparison fails. The order of fields in these
// initialisers does not matter, as the library sorts them when it writes.
json definition(const vh::Host& host, vh::KeyTables& keyTables, const vh::VesselRecord& v) {
    json attachments = json::array(), exhausts = json::array(), tanks = json::array(), thrusters = json::array(),
         groups = json::array();
    for (const vh::AttachmentPoint& a : v.attachments)
        attachments.push_back({{"pos", vec(a.pos, 1e3)}, {"dir", vec(a.dir, 1e6)}, {"toParent", a.toParent}, {"id", a.id}});
    for (const vh::Exhaust& e : v.exhausts) {
        const auto& textures = host.textureRegistry();
        // The texture is an index into the host's registry, and one past its end stands for no
        // texture and is written as null. The index is tested before the registry is read.
        exhausts.push_back({{"thruster", e.thruster}, {"pos", vec(e.pos, 1e3)}, {"dir", vec(e.dir, 1e6)},
                            {"length", rounded(e.length, 1e3)}, {"width", rounded(e.width, 1e3)},
                            {"texture", e.texture < textures.size() ? json(textures[e.texture]) : json(nullptr)}});
    }
    for (const vh::Tank& t : v.tanks) tanks.push_back({{"capacity", rounded(t.capacity, 1e3)}});
    for (const vh::Thruster& t : v.thrusters) thrusters.push_back({{"pos", vec(t.pos, 1e3)}, {"dir", vec(t.dir, 1e6)}});
    for (const vh::ThrusterGroup& g : v.groups) groups.push_back({{"type", vh::groupTypeName(g.type)}, {"thrusters", g.thrusters}});
    json keys = json::array();
    for (const vh::ModuleKey& k : keyTables.of(v.module))
        keys.push_back({{"key", k.key}, {"does", k.does}, {"code", k.combination.key}, {"mods", k.combination.held}});
    // The thruster list appears twice: thrusters is only its size, thrusterDefs holds the
    // positions and directions.
    return {{"id", v.serial},         {"name", v.name},          {"className", v.className},  {"keys", keys},
            {"size", rounded(v.hull.size, 1e3)}, {"attachments", attachments}, {"exhausts", exhausts},
            {"tanks", tanks},         {"thrusters", v.thrusters.size()}, {"thrusterDefs", thrusters},
            {"groups", groups}};
}

std::string scene(const vh::Host& host, vh::KeyTables& keys) {
    json vessels = json::array();
    // Vessels are written in the order host.vessels() lists them, so the page's array order is the
    // host's own.
    for (const vh::VesselId id : host.vessels()) vessels.push_back(definition(host, keys, *host.find(id)));
    return text({{"type", "scene"}, {"vessels", vessels}});
}

std::string frame(const vh::fly::FrameSnapshot& f) {
    // Levels and tanks of all vessels lie in two flat arrays of the snapshot. Each vessel owns the
    // slice that begins at its firstLevel or firstTank and runs for its count. With firstLevel 26
    // and levelCount 4, it reads elements 26 to 29.
    json vessels = json::array();
    for (const vh::fly::VesselSnapshot& v : f.vessels)
        vessels.push_back({{"id", v.id},
                           {"pos", numbers(v.pos, 3, 1e3)},
                           {"rot", numbers(v.rot, 4, 1e6)},
                           {"vel", numbers(v.vel, 3, 1e3)},
                           {"parent", v.hasParent ? json(v.parent) : json(nullptr)},
                           {"levels", numbers(f.levels.data() + v.firstLevel, v.levelCount, 1e3)},
                           {"tanks", numbers(f.tanks.data() + v.firstTank, v.tankCount, 1e3)},
                           {"attitudeMode", v.attitudeMode},
                           {"mainThrottle", rounded(v.mainThrottle, 1e3)}});
    // The rtf is rounded to hundredths without the test for finite values that t gets. An infinite
    // value therefore reads 0.0 as t but null as rtf, and the viewer's writer has to make the same
    // difference.
    return text({{"type", "frame"}, {"t", rounded(f.t, 1e6)}, {"frame", f.frame}, {"warp", f.warp},
                 {"paused", f.paused}, {"rtf", std::round(f.rtf * 100.0) / 100.0},
                 {"focus", f.focus ? json(*f.focus) : json(nullptr)}, {"vessels", vessels}});
}

std::string hello(double frameLength, bool live, const std::optional<vh::CentralBody>& body = std::nullopt) {
    json keymap = json::array();
    for (const vh::FlightKey& k : vh::flightKeyMap()) keymap.push_back({{"keys", k.keys}, {"action", k.action}});
    json document = {{"type", "hello"}, {"protocol", vh::fly::kProtocol}, {"frameFormat", vh::fly::kFrameFormat},
                     {"frameLength", frameLength}, {"live", live},
                     {"keymap", keymap}};
    // The body field is left out altogether when there is none, rather than set to null, and its
    // gm and radius are not rounded.
    if (body) document["body"] = {{"name", body->name}, {"gm", body->gm}, {"radius", body->radius}};
    return text(document);
}

}  // namespace documents

// Names, ids and textures of any bytes (invalid UTF-8, quotes, control
// characters, a NUL, markup), and numbers of every awkward kind.
const std::string kOddTexts[] = {
    "D\xff",          "\xc3",           "quote\"back\\slash", "tab\tnew\nline\x01", std::string("nul\0x", 5),
    "</script>",      "\xc3\xbc" "ber \xe2\x9c\x93", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xc0\xaf", "",
};
// The values aim at the edges of rounding and formatting: 0.0005 and -0.0005 lie halfway at a
// scale of 1e3, 1e-7 vanishes at both scales, -0.0 keeps its sign, and the largest double
// overflows when scaled.
const double kOddNumbers[] = {
    std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(), -0.0, 0.0005, -0.0005, 0.0015, 1e-7, 123456789.0125, 1e300, -1e300,
    5e-324, 0.1, 1.0 / 3.0, std::numeric_limits<double>::max(), 7.0, -2.5, 1e15, 1e16,
};

TEST(FlyViewerMessages, AreTheTextsTheLibrarysDocumentsMake) {
    std::string ships;
    for (int c = 0; c < 20; ++c) {
        const std::string name = "C" + std::to_string(c);
        ships += name + ":Tamsorel\n  POS " + std::to_string(2000 * c) + " 0 0\nEND\n";
        // d % 3 deals out the three dome classes twice: d from 0 to 5 gives TSDome1, 2, 3, 1, 2,
        // 3, each on the mount numbered d.
        for (int d = 0; d < 6; ++d)
            ships += name + "D" + std::to_string(d) + ":TSDome" + std::to_string(1 + d % 3) + "\n  ATTACHED 0:" +
                     std::to_string(d) + "," + name + "\nEND\n";
    }
    st::World world = st::loadWorld(st::scenarioText(ships));
    vh::Host& host = *world.host;
    const std::uint32_t oddTexture = host.registerTexture(kOddTexts[0]);
    // One counter serves both lists. There are 11 texts and 19 numbers, which share no divisor, so
    // the fields meet changing pairs of them, yet each run draws the same sequence.
    std::size_t k = 0;
    const auto oddText = [&] { return kOddTexts[k++ % std::size(kOddTexts)]; };
    const auto oddNumber = [&] { return kOddNumbers[k++ % std::size(kOddNumbers)]; };
    // The records are changed in place, after loading, because a scenario text could hardly carry
    // a NUL or a NaN into them.
    for (const vh::VesselId id : host.vessels()) {
        vh::VesselRecord& r = host.record(id);
        r.name = oddText();
        r.className = oddText();
        r.hull.size = oddNumber();
        for (vh::AttachmentPoint& a : r.attachments) a.id = oddText(), a.pos.y = oddNumber(), a.dir.z = oddNumber();
        // The counter also picks about every third exhaust for the texture with the invalid name.
        // The others keep the texture their module chose.
        for (vh::Exhaust& e : r.exhausts) e.length = oddNumber(), e.texture = k++ % 3 == 0 ? oddTexture : e.texture;
        for (vh::Tank& t : r.tanks) t.capacity = oddNumber();
    }
    vh::KeyTables keys(std::cerr);
    // Both sides read the same host and the same key tables, so a difference can only come from
    // how the text is written.
    EXPECT_EQ(vh::fly::sceneMessage(host, keys), documents::scene(host, keys));

    vh::fly::FrameSnapshot snapshot;
    vh::fly::takeFrame(host, snapshot);
    // 20 carriers with six domes each make 20 * 7 = 140 vessels.
    ASSERT_EQ(snapshot.vessels.size(), 140u);
    // From here the numbers are put into the snapshot rather than the host. frameMessage reads
    // only the snapshot, so they reach the writer unchanged by any simulation code.
    for (vh::fly::VesselSnapshot& v : snapshot.vessels) {
        for (double& x : v.pos) x = oddNumber();
        for (double& x : v.rot) x = oddNumber();
        for (double& x : v.vel) x = oddNumber();
        v.mainThrottle = oddNumber();
    }
    for (double& x : snapshot.levels) x = oddNumber();
    for (double& x : snapshot.tanks) x = oddNumber();
    // The largest unsigned id would turn into -1 in a signed conversion and lose digits in a
    // double.
    snapshot.vessels.back().id = UINT64_MAX;
    vh::JsonText kept;  // written into again and again, as the frame writer does
    for (const double value : kOddNumbers) {
        snapshot.t = value;
        snapshot.rtf = value;
        // The multiplier spreads the frame numbers, so that their lengths vary as well.
        snapshot.frame = k * 1000003;
        snapshot.warp = k % 2 == 0 ? 1000 : 1;
        snapshot.paused = k % 3 == 0;
        // The condition uses k before the increment, the focus value k after it. Warp, pause and
        // focus follow k modulo 2, 3 and 4, so their pattern repeats after 12 rounds, and the 19
        // numbers run through all of it.
        snapshot.focus = k++ % 4 == 0 ? std::nullopt : std::optional<std::uint64_t>(k);
        const std::string expected = documents::frame(snapshot);
        EXPECT_EQ(vh::fly::frameMessage(snapshot), expected) << value;
        // The kept text still holds the previous round's frame, often of another length, so
        // equality also proves that the writer starts afresh and leaves no old tail.
        vh::fly::writeFrameMessage(snapshot, kept);
        EXPECT_EQ(kept.text(), expected) << value;
    }

    std::vector<std::string> lines(std::begin(kOddTexts), std::end(kOddTexts));
    EXPECT_EQ(vh::fly::logMessage(lines), documents::text({{"type", "log"}, {"lines", lines}}));
    // The expected side spells out json::array() because an empty list must be written as [],
    // never as null.
    EXPECT_EQ(vh::fly::logMessage({}), documents::text({{"type", "log"}, {"lines", json::array()}}));
    // 1.0 / 3.0 has no short decimal form, so it shows that the frame length is written in full
    // and not rounded as frame values are.
    for (const bool live : {false, true})
        for (const double frameLength : {0.02, 0.1, 1.0 / 3.0})
            EXPECT_EQ(vh::fly::helloMessage(frameLength, live), documents::hello(frameLength, live));
    // A world around a body names it in the greeting, with its constants in full.
    for (const vh::CentralBody& body : {*vh::builtInBody("Earth"), *vh::builtInBody("Moon"),
                                        vh::CentralBody{"Rock \"7\"", 1.0 / 3.0, 1234.5}})
        EXPECT_EQ(vh::fly::helloMessage(0.02, true, body), documents::hello(0.02, true, body)) << body.name;
    for (const std::uint64_t n : {std::uint64_t{0}, std::uint64_t{7}, UINT64_MAX}) {
        EXPECT_EQ(vh::fly::removedMessage(n), documents::text({{"type", "removed"}, {"id", n}}));
        EXPECT_EQ(vh::fly::droppedMessage(n), documents::text({{"type", "dropped"}, {"count", n}}));
    }
}

TEST(FlyViewerMessages, AFrameWrittenIntoAKeptTextAllocatesNothingOnceItHasGrown) {
    if (!vh::alloc::counting()) GTEST_SKIP() << "this build does not count allocations";
    st::World world = st::loadWorld(vh::kDemoScenario);
    vh::fly::FrameSnapshot snapshot;
    vh::fly::takeFrame(*world.host, snapshot);
    vh::JsonText kept;
    // The first write is allowed to allocate: it grows the kept text to the size of a frame.
    vh::fly::writeFrameMessage(snapshot, kept);
    // The step gives the second frame new numbers, so the measured write is real work and not a
    // repeat of the same text.
    world.sim->step();
    vh::fly::takeFrame(*world.host, snapshot);
    // Read only after takeFrame, so that the count covers the write alone. The comparison with
    // frameMessage, which builds a text of its own, has to wait until the difference is taken.
    const std::uint64_t before = vh::alloc::allocations();
    vh::fly::writeFrameMessage(snapshot, kept);
    EXPECT_EQ(vh::alloc::allocations() - before, 0u);
    EXPECT_EQ(kept.text(), vh::fly::frameMessage(snapshot));
}

TEST(FlyViewerMessages, QuaternionsTurnVectorsAsTheRotationDoes) {
    // The angles include no turn at all, a half turn, where the scalar part is 0 and cannot be
    // divided by, and a case close to a half turn on two axes.
    for (const vh::Vec3 angles : {vh::Vec3{0, 0, 0}, vh::Vec3{90, 0, 0}, vh::Vec3{0, 180, 0}, vh::Vec3{10, -70, 150},
                                  vh::Vec3{179, 1, -179}}) {
        const vh::Mat3 r = vh::rotationFromEulerDegrees(angles);
        double q[4];
        vh::fly::quaternionOf(r, q);
        // Three different components with mixed signs, so that swapped axes or a wrong sign show
        // up in the result.
        const vh::Vec3 v{0.3, -1.2, 2.0};
        using namespace vh;  // the vector operators
        // v' = v + 2w (u x v) + 2 u x (u x v), u = (x, y, z)
        const vh::Vec3 u{q[1], q[2], q[3]};
        // Holding t = 2 (u x v) saves a cross product: the formula above becomes v + w t + u x t.
        // For no turn u is zero, so t is zero and v comes back unchanged.
        const vh::Vec3 t = 2.0 * vh::cross(u, v);
        const vh::Vec3 turned = v + q[0] * t + vh::cross(u, t);
        const vh::Vec3 expected = r * v;
        EXPECT_NEAR(turned.x, expected.x, 1e-12);
        EXPECT_NEAR(turned.y, expected.y, 1e-12);
        EXPECT_NEAR(turned.z, expected.z, 1e-12);
        // q and -q describe the same rotation, so the comparison above would pass for either. This
        // pins down the one with a scalar part that is not negative.
        EXPECT_GE(q[0], 0.0);
    }
}

}  // namespace
