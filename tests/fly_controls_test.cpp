// The host's flight controls, reached from scenario events as a test
// scripts them: keys the module does not consume, held attitude keys, the
// throttle axis and the attitude mode, over the built carrier module.
#include <gtest/gtest.h>

#include <string>

#include "frame/host/keys.h"
#include "host/sim/flight_controls.h"
#include "host/sim/text.h"
#include "tests/sim_support.h"

namespace {

// Each test writes a scenario with one carrier and a few timed key events, runs it headless to a
// chosen time, and then checks thruster group levels or the attitude mode. Flown does the running
// in its constructor, so its accessors read the state at the end time and nothing advances between
// two checks. The last two tests also read the text a host run prints and the events the scenario
// parser returns.
constexpr const char* kCarrier = "Tamsorel:Tamsorel\nEND\n";

// Runs the events until `until`, then reads one group's level.
struct Flown {
    st::World world;
    // Stepping goes on until the simulation says it is finished, so the end time must be set
    // first. Choosing it between two events freezes the state there: with a key down at 1 and an
    // end at 1.5, the key is still held when the level is read.
    explicit Flown(const std::string& events, double until) : world(st::loadWorld(st::scenarioText(kCarrier, events))) {
        world.sim->setEndTime(until);
        while (!world.sim->finished()) world.sim->step();
    }
    double level(THGROUP_TYPE type) { return vh::groupLevel(world.vessel("Tamsorel"), type); }
    int mode() { return world.vessel("Tamsorel").attitudeMode; }
};

TEST(FlightControls, ThrottleKeysStepTheAxisFromFullRetroToFullMain) {
    struct Case {
        const char* keys;  // KEY events at t = 0.1, 0.2, ...
        // Main and retro are the two ends of one axis, so no case expects both above zero.
        // SUBTRACT ADD ADD goes to retro 0.1, back to zero, then to main 0.1; twelve ADDs stop at
        // 1.
        double main, retro;
    };
    const Case cases[] = {
        {"ADD", 0.1, 0},
        {"ADD ADD ADD", 0.3, 0},
        {"ADD SUBTRACT", 0, 0},
        {"SUBTRACT SUBTRACT", 0, 0.2},
        {"SUBTRACT ADD ADD", 0.1, 0},
        {"LCONTROL+ADD", 1, 0},
        {"LCONTROL+ADD ADD", 1, 0},
        {"RCONTROL+SUBTRACT", 0, 1},
        {"LCONTROL+ADD MULTIPLY", 0, 0},
        {"ADD ADD ADD ADD ADD ADD ADD ADD ADD ADD ADD ADD", 1, 0},
    };
    for (const Case& c : cases) {
        std::string events;
        double t = 0.1;
        std::string_view keys = c.keys;
        for (const std::string_view key : vh::text::words(keys)) {
            // to_string prints six decimals, which hides the rounding error that adding 0.1
            // repeatedly builds up in t.
            events += std::to_string(t) + " KEY Tamsorel " + std::string(key) + "\n";
            t += 0.1;
        }
        Flown flown(events, t);
        EXPECT_DOUBLE_EQ(flown.level(THGROUP_MAIN), c.main) << c.keys;
        EXPECT_DOUBLE_EQ(flown.level(THGROUP_RETRO), c.retro) << c.keys;
    }
}

TEST(FlightControls, AHeldAttitudeKeyFiresItsGroupOnlyInItsMode) {
    struct Case {
        const char* before;  // events before the key goes down at t = 1
        THGROUP_TYPE fired;  // THGROUP_MAIN: nothing fires
    };
    const Case cases[] = {
        {"", THGROUP_MAIN},                                                              // mode 0
        {"0.5 KEY Tamsorel LCONTROL+DIVIDE\n", THGROUP_ATT_PITCHDOWN},                   // rotation
        {"0.5 KEY Tamsorel LCONTROL+DIVIDE\n0.6 KEY Tamsorel DIVIDE\n", THGROUP_ATT_UP},  // translation
    };
    for (const Case& c : cases) {
        const std::string held = std::string(c.before) + "1 KEYDOWN Tamsorel NUMPAD8\n";
        Flown holding(held, 1.5);
        // The loop covers just the attitude groups, so a case holding THGROUP_MAIN matches none of
        // them and expects 0.0 throughout.
        for (int type = THGROUP_ATT_PITCHUP; type <= THGROUP_ATT_BACK; ++type)
            EXPECT_EQ(holding.level(static_cast<THGROUP_TYPE>(type)), type == c.fired ? 1.0 : 0.0)
                << c.before << " group " << type;
        Flown released(held + "1.2 KEYUP Tamsorel NUMPAD8\n", 1.5);
        for (int type = THGROUP_ATT_PITCHUP; type <= THGROUP_ATT_BACK; ++type)
            EXPECT_EQ(released.level(static_cast<THGROUP_TYPE>(type)), 0.0) << c.before;
    }
}

TEST(FlightControls, ReleasingAKeyStopsItsThrustersEvenAfterTheModeChanged) {
    // NUMPAD2 goes down in rotation and comes up in translation, after NUMPAD4 has gone down. Its
    // release must not stop the group NUMPAD4 holds.
    Flown flown(
        "0.5 KEY Tamsorel LCONTROL+DIVIDE\n1 KEYDOWN Tamsorel NUMPAD2\n1.1 KEY Tamsorel DIVIDE\n"
        "1.2 KEYDOWN Tamsorel NUMPAD4\n1.3 KEYUP Tamsorel NUMPAD2\n",
        1.5);
    EXPECT_EQ(flown.mode(), 2);
    EXPECT_EQ(flown.level(THGROUP_ATT_PITCHUP), 0.0) << "cleared by the mode switch";
    EXPECT_EQ(flown.level(THGROUP_ATT_DOWN), 0.0);
    EXPECT_EQ(flown.level(THGROUP_ATT_LEFT), 1.0) << "still held";
}

TEST(FlightControls, KeysTheModuleConsumesNeverReachThem) {
    // The carrier takes Control + divide itself; the flight controls would
    // have switched to translation on a plain divide.
    Flown flown("0.5 KEY Tamsorel LCONTROL+DIVIDE\n0.6 KEY Tamsorel LCONTROL+DIVIDE\n", 1);
    // Had the second press also reached the flight controls as a divide, the mode would be 2 here.
    EXPECT_EQ(flown.mode(), 0);
    const std::string log = st::runHost("run '" + st::sourcePath("scenarios/jettison.scn") + "' --until 1.5").out;
    EXPECT_EQ(log.find("flight controls"), std::string::npos) << "the demo's keys are all the carrier's";
}

TEST(FlightControls, KeyDownAndUpEventsReadAndWriteBack) {
    const vh::ScenarioParse parsed =
        vh::parseScenario(st::scenarioText(kCarrier, "1 KEYDOWN Tamsorel LSHIFT+NUMPAD8\n2 KEYUP Tamsorel NUMPAD8\n"), "t.scn");
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed.scenario.events[0].kind, vh::EventKind::keyDown);
    EXPECT_EQ(vh::formatEvent(parsed.scenario.events[0]), "1 KEYDOWN Tamsorel LSHIFT+NUMPAD8");
    EXPECT_EQ(vh::formatEvent(parsed.scenario.events[1]), "2 KEYUP Tamsorel NUMPAD8");
    const vh::ScenarioParse bad = vh::parseScenario(st::scenarioText(kCarrier, "1 KEYUP Tamsorel\n"), "t.scn");
    ASSERT_EQ(bad.diagnostics.size(), 1u);
    // The 6 counts lines of the whole scenario text, since the bad event is the first line of the
    // events passed in.
    EXPECT_EQ(bad.diagnostics[0].text(), "t.scn:6: expected TIME KEYUP VESSEL [MOD+...]KEY");
}

}  // namespace
