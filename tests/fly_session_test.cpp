// The live run's session over the built modules: pacing against a clock the
// test moves, time warp, pause and single frames, the display rate, and keys
// from a page reaching the focused vessel's module and the flight controls.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "frame/host/keys.h"
#include "host/alloc/alloc_counter.h"
#include <condition_variable>
#include <mutex>

#include "host/fly/frame_writer.h"
#include "host/fly/key_table.h"
#include "host/fly/session.h"
#include "host/sim/demo_scenario.h"
#include "host/sim/flight_controls.h"
#include "tests/sim_support.h"

namespace {

using namespace std::chrono_literals;
using vh::fly::Clock;
using vh::fly::PageCommand;

// Keeps what the session sends to its viewers, one entry per call, so a test can count messages as
// well as read them. The span given to `frame` does not own its bytes, so they are copied. A
// removal is stored as the text `removedMessage` builds from the id.
struct Recorded : vh::fly::Viewers {
    std::vector<std::vector<vh::fly::VesselDefinition>> scenes;
    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<std::string> events, lines;
    void scene(std::vector<vh::fly::VesselDefinition> appeared) override { scenes.push_back(std::move(appeared)); }
    void removed(std::uint64_t id) override { events.push_back(vh::fly::removedMessage(id)); }
    void frame(std::span<const std::uint8_t> m) override { frames.emplace_back(m.begin(), m.end()); }
    void log(std::span<const std::string> l) override { lines.insert(lines.end(), l.begin(), l.end()); }
};

// The demo's vessels without its keys, or with the given events.
std::string demoWith(std::string_view events) {
    std::string text(vh::kDemoScenario);
    // The text before the first BEGIN_EVENTS is kept and a new block put in its place. `events`
    // must end with a newline when it is not empty, because END_EVENTS is added straight after it.
    const auto from = text.find("BEGIN_EVENTS");
    return text.substr(0, from) + "BEGIN_EVENTS\n" + std::string(events) + "END_EVENTS\n";
}

// A session over a loaded demo world, driven by a clock the test owns. The order of the members
// matters: the session takes references to the world, viewers and keys, and its clock reads `now`
// and `perCall`, so it is declared last, built after them and destroyed before them.
struct Live {
    st::World world;
    Recorded viewers;
    Clock::time_point now = Clock::time_point{} + 1h;
    Clock::duration perCall{};  // how far the clock moves each time it is read
    vh::KeyTables keys{std::cerr};
    vh::fly::FlySession session;

    explicit Live(std::string_view events = {})
        : world(st::loadWorld(demoWith(events))),
          session(*world.sim, viewers, keys, nullptr, [this] { return now += perCall; }) {}

    // Ticks every `step` of wall time for `span`.
    void run(Clock::duration span, Clock::duration step = 20ms) {
        // The clock moves before the tick, so a run of 2 s in steps of 20 ms makes 100 ticks, the
        // last one at the full 2 s. When `perCall` is not zero, the clock readings inside the
        // ticks add to that, and more than `span` passes.
        for (Clock::duration t{}; t < span; t += step) {
            now += step;
            session.tick();
        }
    }
    void send(PageCommand c) { session.handle(c); }
    void key(std::string_view code, bool down) {
        PageCommand c{.kind = PageCommand::Kind::key};
        // The result is dereferenced unchecked, so `code` must be one the key table knows.
        c.key = *vh::fly::keyOfPageCode(code);
        c.down = down;
        send(c);
    }
    // Down and up arrive with no tick between them, so what a press changes at once can be checked
    // before another frame is made.
    void press(std::string_view code) {
        key(code, true);
        key(code, false);
    }
    void warp(int factor) {
        PageCommand c{.kind = PageCommand::Kind::warp};
        c.warp = factor;
        send(c);
    }
    void pause(bool paused) {
        PageCommand c{.kind = PageCommand::Kind::pause};
        c.paused = paused;
        send(c);
    }
    // Counts the frames the simulation has made; `viewers.frames` holds the ones that were shown.
    std::uint64_t frames() const { return world.sim->frames(); }
    double level(std::string_view vessel, THGROUP_TYPE type) { return vh::groupLevel(world.vessel(vessel), type); }
};

TEST(FlyPacing, EachWarpMakesItsFactorOfFramesPerFrameLengthOfWallTime) {
    for (const int factor : {1, 10, 100, 1000}) {
        Live live;
        live.warp(factor);
        // These are 100 ticks of 20 ms, one frame length each, so a tick has to make `factor`
        // frames: 100 in the whole run at warp 1 and 100000 at warp 1000. Reading the clock costs
        // nothing here, so no tick runs short of time.
        live.run(2s);
        EXPECT_EQ(live.frames(), 100u * static_cast<unsigned>(factor)) << "warp " << factor;
        EXPECT_EQ(live.world.sim->frameLength(), 0.02) << "the warp never changes the frame length";
    }
}

TEST(FlyPacing, AWarpedRunMakesTheSameFramesAsAnUnwarpedOne) {
    // The end at 3 s falls on frame 150 (3 / 0.02). The plain run has 4 s for it. The warped one
    // advances 0.4 s of simulated time, or 20 frames, in a 4 ms tick, so the end comes in the
    // middle of its eighth tick and must stop it there.
    const std::string events = "1 KEY Tamsorel 1\n1.5 KEY Tamsorel 2\n3 END\n";
    Live plain(events), warped(events);
    warped.warp(100);
    plain.run(4s);
    warped.run(200ms, 4ms);
    ASSERT_TRUE(plain.session.ended());
    ASSERT_TRUE(warped.session.ended());
    EXPECT_EQ(plain.frames(), 150u);
    EXPECT_EQ(warped.frames(), plain.frames());
    for (const char* name : {"Tamsorel", "D1", "D2", "D3"}) {
        const vh::Body& a = plain.world.vessel(name).body();
        const vh::Body& b = warped.world.vessel(name).body();
        using vh::operator==;
        // The comparison is exact, with no tolerance: the same frames of the same length, with the
        // keys falling on the same frames, must give the same numbers however the frames were
        // shared out among ticks.
        EXPECT_TRUE(a.pos == b.pos && a.vel == b.vel && a.rot == b.rot) << name;
    }
}

TEST(FlyPacing, PauseHoldsTheRunStepMakesOneFrameAndResumingDoesNotCatchUp) {
    Live live;
    live.run(200ms);
    ASSERT_EQ(live.frames(), 10u);
    live.pause(true);
    live.run(1s);
    EXPECT_EQ(live.frames(), 10u);
    // No tick follows the two steps before the count is checked, so a step has to make its frame
    // while the command is handled.
    live.send({.kind = PageCommand::Kind::step});
    live.send({.kind = PageCommand::Kind::step});
    EXPECT_EQ(live.frames(), 12u);
    live.pause(false);
    // Five ticks of 20 ms make five frames, 12 + 5 = 17. Had the paused second been owed, about 50
    // more would come here.
    live.run(100ms);
    EXPECT_EQ(live.frames(), 17u) << "the paused second is not made up";
    live.send({.kind = PageCommand::Kind::step});
    EXPECT_EQ(live.frames(), 17u) << "a single frame only while paused";
}

TEST(FlyPacing, ARunThatCannotKeepUpSlowsInsteadOfSkippingOrCatchingUp) {
    Live live;
    live.warp(1000);
    live.perCall = 1ms;  // every look at the clock costs a millisecond: a slow machine
    // Read from the field and not through the session's clock, so that taking the start time does
    // not move it.
    const Clock::time_point start = live.now;
    live.run(1s);
    const std::uint64_t made = live.frames();
    const double wall = std::chrono::duration<double>(live.now - start).count();
    EXPECT_GT(made, 0u);
    EXPECT_LT(live.world.sim->time() / wall, 1000.0 / 2) << "the run slowed";
    // Compared exactly: the time must be the one that belongs to the frame's number, so a frame
    // that was shortened or left out would show.
    EXPECT_EQ(live.world.sim->time(), live.world.sim->timeOfFrame(made)) << "no frame shortened or skipped";
    // Once the machine is quick again the run goes on at its warp, without the debt.
    live.perCall = {};
    const std::uint64_t before = live.frames();
    // Five ticks at warp 1000 owe 1000 frames each, hence 5000. Frames still owed from the slow
    // second would push the count far above the margin of 150.
    live.run(100ms);
    EXPECT_NEAR(static_cast<double>(live.frames() - before), 5000.0, 150.0);
}

TEST(FlyPacing, ATickThatFellBehindIsFollowedAlmostAtOnce) {
    Live live;
    live.warp(1000);
    // Two seconds at warp 1000 are 100000 frames, while the clock now loses a millisecond at every
    // reading.
    live.now += 2s;  // far more frames due than a tick's budget makes
    live.perCall = 1ms;
    // `tick` returns the time at which it wants to be called again. The difference is taken from
    // `now` as the tick left it, so the time the tick itself used is not counted as waiting.
    const Clock::time_point wake = live.session.tick();
    EXPECT_LE(wake - live.now, vh::fly::FlySession::kYield) << "not the pause between ticks of a run on time";
    live.perCall = {};
    live.now += 2s;
    live.run(100ms, 20ms);  // caught up: warp 1000 keeps up again
    // No time has passed since the last tick of the run, so nothing is owed and the full pause
    // between ticks must come back.
    const Clock::time_point onTime = live.session.tick();
    EXPECT_GE(onTime - live.now, vh::fly::FlySession::kMinTick);
}

TEST(FlyDisplay, FrameMessagesStayWithinTheDisplayRateWhateverTheWarp) {
    for (const int factor : {1, 1000}) {
        Live live;
        live.warp(factor);
        // Drops whatever was shown before the measured stretch, so the counts below belong to the
        // two seconds alone.
        live.viewers.frames.clear();
        live.run(2s, 2ms);
        // At warp 1 only 100 frames are made in 2 s, so nearly all must be shown; at warp 1000 the
        // 1000 ticks all have something new, and the rate limit has to hold the messages to 121.
        // The extra one allows for a message at the very start of the stretch.
        EXPECT_LE(live.viewers.frames.size(), 2 * 60u + 1) << "warp " << factor;
        EXPECT_GE(live.viewers.frames.size(), 2 * 45u) << "warp " << factor;
    }
}

// A tick that wakes late does not cost the next frame its display: at 1x
// every frame is shown, however the ticks' wake-ups wander.
TEST(FlyDisplay, EveryFrameIsShownAt1xThoughTicksWakeLateOrEarly) {
    for (const auto jitter : {0ms, 3ms, 6ms, 9ms}) {
        Live live;
        live.run(100ms);
        live.viewers.frames.clear();
        const std::uint64_t first = live.frames();
        for (int i = 0; i < 100; ++i) {
            // Late and early ticks alternate, so a pair still takes 40 ms and the run neither
            // gains nor loses. With a jitter of 9 ms the gaps are 29 and 11 ms: a frame must be
            // shown though the last message is only 11 ms old, less than the 16.7 ms of an even 60
            // per second.
            live.now += i % 2 == 0 ? 20ms + jitter : 20ms - jitter;
            live.session.tick();
        }
        EXPECT_EQ(live.viewers.frames.size(), live.frames() - first) << "jitter " << jitter.count() << " ms";
    }
}

TEST(FlyDisplay, NothingNewMeansNoFrameMessage) {
    Live live;
    live.pause(true);
    live.run(100ms);
    // The count is taken after the first ticks, which may still show the starting state; from then
    // on a paused run has nothing new to send.
    const std::size_t shown = live.viewers.frames.size();
    live.run(1s);
    EXPECT_EQ(live.viewers.frames.size(), shown);
}

TEST(FlyDisplay, FramesAfterTheFirstAllocateOnlyForTheirMessages) {
    if (!vh::alloc::counting()) GTEST_SKIP() << "this build does not count allocations";
    Live live;
    live.run(200ms, 1ms);  // frames between display updates: a tick every millisecond
    live.session.setWatcher(nullptr);
    // Ticks that make a frame but are not due for display allocate nothing.
    live.now += 20ms;
    live.session.tick();  // displays
    // Read after the tick that displays, so the allocations for its message stay out of the
    // difference.
    const std::uint64_t before = vh::alloc::allocations();
    live.now += 1ms;
    live.session.tick();
    live.now += 10ms;
    live.session.tick();  // frames, not yet time to show them
    EXPECT_EQ(vh::alloc::allocations() - before, 0u);
}

TEST(FlyKeys, KeysReachTheFocusedVesselsModuleAsTheKeyboardGivesThem) {
    Live live;
    ASSERT_EQ(live.session.focus(), live.world.host->findByName("Tamsorel"));
    // The modifier is a key event of its own, held around the press, so the session has to
    // remember it and pass it on with the digit.
    live.key("ShiftLeft", true);
    live.press("Digit1");
    live.key("ShiftLeft", false);
    live.run(100ms);
    EXPECT_TRUE(live.world.vessel("D1").parent().valid()) << "Shift blocks the carrier's keys";
    live.press("Digit1");
    live.run(100ms);
    EXPECT_FALSE(live.world.vessel("D1").parent().valid()) << "1 releases D1";
    EXPECT_TRUE(live.world.vessel("D2").parent().valid());
    // The right-hand Control is used here and the left-hand one in the tests below; both must
    // count as Control.
    live.key("ControlRight", true);
    live.press("NumpadDivide");
    live.key("ControlRight", false);
    EXPECT_EQ(live.world.vessel("Tamsorel").attitudeMode, 1) << "Control + divide toggles the mode";
}

TEST(FlyKeys, KeysTheModuleLeavesGoToTheFlightControls) {
    Live live;
    live.press("NumpadAdd");
    live.press("NumpadAdd");
    EXPECT_DOUBLE_EQ(live.level("Tamsorel", THGROUP_MAIN), 0.2);
    live.key("ControlLeft", true);
    live.press("NumpadSubtract");
    live.key("ControlLeft", false);
    EXPECT_EQ(live.level("Tamsorel", THGROUP_MAIN), 0.0);
    EXPECT_EQ(live.level("Tamsorel", THGROUP_RETRO), 1.0);
    live.press("NumpadMultiply");
    EXPECT_EQ(live.level("Tamsorel", THGROUP_RETRO), 0.0);
}

TEST(FlyKeys, AHeldAttitudeKeyFiresUntilReleasedAndRepeatsAreNoNewPress) {
    Live live;
    live.key("ControlLeft", true);
    live.press("NumpadDivide");  // the carrier's own toggle: rotation
    live.key("ControlLeft", false);
    live.key("Numpad8", true);
    // A second down with no up between them. The single up that follows must still end the firing,
    // which it would not if the repeat had counted as another press.
    live.key("Numpad8", true);  // the keyboard's repeat
    live.run(100ms);
    EXPECT_EQ(live.level("Tamsorel", THGROUP_ATT_PITCHDOWN), 1.0);
    live.key("Numpad8", false);
    EXPECT_EQ(live.level("Tamsorel", THGROUP_ATT_PITCHDOWN), 0.0);
}

TEST(FlyKeys, KeysHeldWhenAPageLeavesComeUp) {
    Live live;
    live.key("ControlLeft", true);
    live.press("NumpadDivide");
    live.key("Numpad4", true);
    // Control and Numpad4 are both still down. If Numpad4 stayed marked as down, the next down
    // would be taken for a repeat and lost.
    live.session.releaseKeys();
    EXPECT_EQ(live.level("Tamsorel", THGROUP_ATT_BANKLEFT), 0.0);
    live.key("Numpad4", true);  // a new press, not a repeat
    EXPECT_EQ(live.level("Tamsorel", THGROUP_ATT_BANKLEFT), 1.0) << "Control is up too: the press reaches the controls";
}

TEST(FlyKeys, AReleaseGoesToTheVesselTheKeyWentDownOnAndFocusFollowsTheKeys) {
    Live live;
    live.key("ControlLeft", true);
    live.press("NumpadDivide");
    live.key("ControlLeft", false);
    live.key("Numpad2", true);
    // Moves the focus while Numpad2 is held. The release then arrives with D1 in focus, and
    // Tamsorel's thrusters would burn on if it were sent there.
    live.press("BracketRight");
    EXPECT_EQ(live.session.focus(), live.world.host->findByName("D1"));
    live.key("Numpad2", false);
    EXPECT_EQ(live.level("Tamsorel", THGROUP_ATT_PITCHUP), 0.0);
    // The first press goes back from D1 to Tamsorel, the second past the start of the list to its
    // last vessel.
    live.press("BracketLeft");
    live.press("BracketLeft");
    EXPECT_EQ(live.session.focus(), live.world.host->findByName("D6")) << "focus wraps around";
    PageCommand byId{.kind = PageCommand::Kind::focusVessel};
    // A page names a vessel by its serial, the same number the scene message carries as the id.
    byId.id = live.world.vessel("D3").serial;
    live.send(byId);
    EXPECT_EQ(live.session.focus(), live.world.host->findByName("D3"));
}

TEST(FlyDisplay, ADeletedVesselIsReportedRemovedAndTheFocusMoves) {
    Live live("1 KEY Tamsorel 1\n");
    PageCommand focusD1{.kind = PageCommand::Kind::focusVessel};
    focusD1.id = live.world.vessel("D1").serial;
    live.send(focusD1);
    // Kept now, because the vessel can no longer be asked for its serial once it is deleted.
    const std::uint64_t d1 = focusD1.id;
    live.warp(100);
    // 200 ms at warp 100 are 20 s of simulated time. D1 is released at 1 s and gone at about 9 s,
    // well inside the run.
    live.run(200ms);  // the dome deletes itself 8 s after its release
    EXPECT_FALSE(live.world.has("D1"));
    EXPECT_EQ(live.session.focus(), live.world.host->findByName("Tamsorel"));
    ASSERT_FALSE(live.viewers.events.empty());
    EXPECT_EQ(live.viewers.events.front(), R"({"id":)" + std::to_string(d1) + R"(,"type":"removed"})");
    EXPECT_EQ(live.viewers.scenes.size(), 1u) << "the scene is sent again only when a vessel appears";
}

TEST(FlyDisplay, AVesselThatAppearsIsAnnouncedAlone) {
    Live live;
    live.run(100ms);
    ASSERT_EQ(live.viewers.scenes.size(), 1u);
    EXPECT_EQ(live.viewers.scenes[0].size(), 7u) << "the first scene: every vessel";
    // Made directly on the host, without telling the session, which has to notice the newcomer in
    // its own ticks.
    const vh::VesselId made = live.world.host->createVessel("Late", "TSDome2");
    live.run(100ms);
    ASSERT_EQ(live.viewers.scenes.size(), 2u);
    ASSERT_EQ(live.viewers.scenes[1].size(), 1u);
    const vh::fly::VesselDefinition& late = live.viewers.scenes[1][0];
    EXPECT_EQ(late.id, live.world.host->find(made)->serial);
    EXPECT_NE(late.json.find(R"("name":"Late")"), std::string::npos) << late.json;
}

}  // namespace

namespace {

TEST(FlyFrameWriter, WritesFramesInTheOrderOfTheOtherMessagesAndSkipsStatesWhileBusy) {
    // Guards `open` and `sent`, which the writer's thread and the test share. Lock, condition and
    // data are declared outside the writer's block so that they outlive it.
    std::mutex lock;
    std::condition_variable released;
    bool open = false;
    std::vector<std::string> sent;
    {
        vh::fly::FrameWriter writer([&](std::span<const std::uint8_t> m) {
            std::unique_lock guard(lock);
            released.wait(guard, [&] { return open; });  // the first frame is slow to write
            std::uint64_t frame = 0;  // at byte 24 of a binary frame
            // Reads eight bytes with the lowest first, starting from the highest at byte 31. For
            // frame 1, bytes 31 to 25 are zero and byte 24 adds 1.
            for (int k = 7; k >= 0; --k) frame = frame << 8 | m[24 + static_cast<std::size_t>(k)];
            sent.push_back("frame " + std::to_string(frame));
        });
        vh::fly::FrameSnapshot first, second;
        first.frame = 1;
        second.frame = 2;
        writer.post([&] {
            const std::lock_guard guard(lock);
            sent.push_back("scene");
        });
        EXPECT_TRUE(writer.take(first));
        // The result does not depend on thread timing: `open` is still false, so the first frame
        // cannot have been finished, whether or not its writing has begun.
        EXPECT_FALSE(writer.take(second)) << "the previous state is still being written";
        EXPECT_EQ(second.frame, 2u) << "a refused snapshot is left as it was";
        // Unlike a state, a posted message is not refused while the writer is busy; it waits its
        // turn behind frame 1.
        writer.post([&] {
            const std::lock_guard guard(lock);
            sent.push_back("removed");
        });
        {
            // The flag changes under the lock, so the writer cannot miss the wake-up between
            // testing `open` and going to sleep.
            const std::lock_guard guard(lock);
            open = true;
        }
        released.notify_all();
    }  // the writer finishes what it was given
    // `sent` is read without the lock, since the writer has been destroyed. "frame 2" must be
    // missing: the refused state was dropped, not kept for later.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], "scene");
    EXPECT_EQ(sent[1], "frame 1");
    EXPECT_EQ(sent[2], "removed");
}

}  // namespace
