// Saving, as properties over generated scenarios: carriers and domes in any
// state the format can hold, with timed inputs, each also written in the other
// ways the reader accepts (blanks, comments, CRLF line ends, blocks given in
// parts). For every one of them:
//   - loading and saving at once gives a file that loads and saves as the
//     same text, whichever way the file was written;
//   - a run saved part way and loaded again goes on as the run that was never
//     interrupted: the same events at the same times, the same propellant and
//     levels to the bit, the same motion to the last digits.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "host/sim/run_log.h"
#include "host/sim/text.h"
#include "tests/sim_support.h"

namespace {

using st::World;

// The carrier's strobe cycle counts frames since the carrier was created and
// starts again when it is loaded; a save at a whole number of cycles since
// the start is where the two runs can agree to the bit.
constexpr int kStrobeCycle = 101;

class ScenarioMaker {
public:
    explicit ScenarioMaker(std::uint64_t seed) : random(seed) {}

    std::string make() {
        frame = pick<double>({0.02, 0.01, 0.025, 0.05});
        start = chance(0.5) ? 0.0 : std::round(uniform(-50.0, 500.0) * 100.0) / 100.0;
        std::string text = "BEGIN_DESC\nGenerated scenario.\n  Indented text is kept.\nEND_DESC\n";
        text += "BEGIN_ENVIRONMENT\n  START_TIME " + number(start) + "\n  FRAME_LENGTH " + number(frame) +
                "\nEND_ENVIRONMENT\nBEGIN_SHIPS\n";
        const int carriers = integer(1, 3);
        for (int c = 0; c < carriers; ++c) text += carrier(c);
        const int freeDomes = integer(0, 2);
        for (int d = 0; d < freeDomes; ++d) text += freeDome(d);
        text += "END_SHIPS\nBEGIN_EVENTS\n";
        const int events = integer(0, 10);
        for (int e = 0; e < events; ++e) text += event(carriers, freeDomes);
        return text + "END_EVENTS\n";
    }

    // The same scenario as a person might have written it.
    std::string rewritten(const std::string& text) {
        std::istringstream lines(text);
        std::string out;
        const std::string end = chance(0.5) ? "\r\n" : "\n";
        bool inDescription = false;
        for (std::string line; std::getline(lines, line);) {
            if (line == "BEGIN_DESC") inDescription = true;
            if (inDescription) {
                out += line + end;
                if (line == "END_DESC") inDescription = false;
                continue;
            }
            if (chance(0.2)) out += (chance(0.5) ? "; a comment" : "") + end;
            out += std::string(static_cast<std::size_t>(integer(0, 3)), chance(0.5) ? ' ' : '\t') +
                   std::string(vh::text::trim(line)) + (chance(0.3) ? " \t" : "") + end;
            // A block may be given in parts.
            if (line == "END" && chance(0.3)) out += "END_SHIPS" + end + end + "BEGIN_SHIPS" + end;
        }
        return out;
    }

private:
    template <class T>
    T pick(std::initializer_list<T> values) {
        return values.begin()[integer(0, static_cast<int>(values.size()) - 1)];
    }
    double uniform(double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); }
    int integer(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }
    bool chance(double p) { return std::bernoulli_distribution(p)(random); }
    static std::string number(double value) { return vh::text::shortest(value); }
    std::string vector(double range) {
        return number(uniform(-range, range)) + " " + number(uniform(-range, range)) + " " +
               number(uniform(-range, range));
    }
    std::string fraction() { return number(chance(0.3) ? 1.0 : uniform(0.0, 1.0)); }

    std::string motion() {
        std::string lines = "  POS " + vector(5000.0) + "\n  VEL " + vector(20.0) + "\n";
        if (chance(0.7)) lines += "  AROT " + vector(180.0) + "\n";
        if (chance(0.6)) lines += "  VROT " + vector(3.0) + "\n";
        return lines;
    }

    std::string carrier(int c) {
        const std::string name = "C" + std::to_string(c);
        std::string block = name + ":Tamsorel\n" + motion();
        if (chance(0.5)) block += "  ATTMODE " + std::to_string(integer(0, 1)) + "\n";
        if (chance(0.4)) block += "  NOTE_" + std::to_string(c) + " kept as written\n";
        block += "END\n";
        for (int mount = 0; mount < 6; ++mount) {
            if (!chance(0.6)) continue;
            block += name + "D" + std::to_string(mount) + ":TSDome" + std::to_string(integer(1, 3)) +
                     "\n  ATTACHED 0:" + std::to_string(mount) + "," + name + "\n";
            if (chance(0.3)) block += "  PRPLEVEL 0:" + fraction() + " 1:" + fraction() + "\n";
            block += "END\n";
        }
        return block;
    }

    // A dome already in flight: its countdown is part way down.
    std::string freeDome(int d) {
        return "F" + std::to_string(d) + ":TSDome" + std::to_string(integer(1, 3)) + "\n" + motion() +
               "  PRPLEVEL 0:" + number(uniform(0.4, 1.0)) + " 1:" + fraction() + " 2:" + fraction() + "\n" +
               (chance(0.5) ? "  THLEVEL 4:0.1\n" : "") + "END\n";
    }

    // Between two frames, so that both runs see it in the same frame.
    std::string event(int carriers, int freeDomes) {
        const std::string time = number(start + (integer(0, 450) + 0.5) * frame);
        const std::string carrierName = "C" + std::to_string(integer(0, carriers - 1));
        switch (integer(0, 4)) {
            case 0:
            case 1: return "  " + time + " KEY " + carrierName + " " + std::to_string(integer(1, 6)) + "\n";
            case 2: return "  " + time + " KEY " + carrierName + " LCONTROL+DIVIDE\n";
            case 3:
                return "  " + time + " THGROUP " + carrierName + " " +
                       pick<const char*>({"THGROUP_MAIN", "THGROUP_RETRO", "THGROUP_ATT_PITCHUP"}) + " " + fraction() +
                       "\n";
            default:
                if (freeDomes == 0) return "  " + time + " KEY " + carrierName + " K\n";
                return "  " + time + " KEY F" + std::to_string(integer(0, freeDomes - 1)) + " K\n";
        }
    }

    std::mt19937_64 random;
    double frame = 0.02;
    double start = 0.0;
};

std::string savedNow(World& world) {
    const vh::Environment now = world.sim->environmentNow();
    return vh::saveScenarioText(*world.host, world.scenario.description, now, world.sim->remainingEvents());
}

// The readable event log of a world from now on.
struct Logged {
    World& world;
    std::ostringstream text;
    vh::RunLog log;
    explicit Logged(World& w) : world(w), log(*w.host, text, w.sim->frameLength()) {
        world.host->setObserver(&log);
        world.sim->setListener(&log);
        log.setClock(*world.sim);
    }
    ~Logged() {
        world.host->setObserver(nullptr);
        world.sim->setListener(nullptr);
    }
    Logged(const Logged&) = delete;
    Logged& operator=(const Logged&) = delete;
};

// A save leaves out the events of vessels that are gone, which the run that
// went on logs as skipped; and a skipped event names its line, which is
// another in the saved file.
std::string withoutSkippedEvents(const std::string& log) {
    std::istringstream lines(log);
    std::string kept;
    for (std::string line; std::getline(lines, line);)
        if (line.find(" skipped: the vessel is gone") == std::string::npos) kept += line + "\n";
    return kept;
}

void run(World& world, int frames) {
    for (int i = 0; i < frames; ++i) world.sim->step();
}

bool near(double a, double b) { return std::abs(a - b) <= 1e-9 * std::max(1.0, std::abs(a)); }

void expectSameVessels(World& whole, World& resumed) {
    ASSERT_EQ(whole.host->vessels().size(), resumed.host->vessels().size());
    for (const vh::VesselId id : whole.host->vessels()) {
        const vh::VesselRecord& a = whole.host->record(id);
        SCOPED_TRACE(a.name);
        ASSERT_TRUE(resumed.has(a.name));
        const vh::VesselRecord& b = resumed.vessel(a.name);
        for (std::size_t i = 0; i < a.tanks.size(); ++i) EXPECT_EQ(a.tanks[i].mass, b.tanks[i].mass) << "tank " << i;
        EXPECT_EQ(a.levels, b.levels);
        EXPECT_EQ(a.attitudeMode, b.attitudeMode);
        EXPECT_EQ(a.parent().valid(), b.parent().valid());
        const double pa[] = {a.body().pos.x, a.body().pos.y, a.body().pos.z, a.body().vel.x, a.body().vel.y, a.body().vel.z};
        const double pb[] = {b.body().pos.x, b.body().pos.y, b.body().pos.z, b.body().vel.x, b.body().vel.y, b.body().vel.z};
        for (int i = 0; i < 6; ++i) EXPECT_PRED2(near, pa[i], pb[i]) << "position and velocity, part " << i;
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(a.body().rot.m[i], b.body().rot.m[i], 1e-9) << "attitude, part " << i;
    }
}

constexpr std::uint64_t kScenarios = 200;

TEST(SaveProperty, LoadingAndSavingAtOnceGivesTextThatSavesTheSameWhicheverWayTheFileWasWritten) {
    for (std::uint64_t seed = 1; seed <= kScenarios; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        ScenarioMaker maker(seed);
        const std::string text = maker.make();
        World world = st::loadWorld(text);
        const std::string first = savedNow(world);
        World again = st::loadWorld(first);
        EXPECT_EQ(savedNow(again), first) << "from:\n" << text;
        World variant = st::loadWorld(maker.rewritten(text));
        EXPECT_EQ(savedNow(variant), first);
        if (HasFailure()) return;
    }
}

TEST(SaveProperty, ARunSavedPartWayAndLoadedAgainGoesOnAsTheUninterruptedRun) {
    for (std::uint64_t seed = 1; seed <= kScenarios; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        ScenarioMaker maker(seed);
        const std::string text = maker.make();
        const int saveAt = kStrobeCycle * static_cast<int>(1 + seed % 3);
        const int after = 150 + static_cast<int>(seed * 37 % 300);

        World whole = st::loadWorld(text);
        Logged wholeLog(whole);
        run(whole, saveAt);
        const std::size_t logAtSave = wholeLog.text.str().size();
        run(whole, after);

        World part = st::loadWorld(text);
        run(part, saveAt);
        const std::string saved = savedNow(part);
        World resumed = st::loadWorld(saved);
        Logged resumedLog(resumed);
        run(resumed, after);

        EXPECT_EQ(withoutSkippedEvents(resumedLog.text.str()),
                  withoutSkippedEvents(wholeLog.text.str().substr(logAtSave)))
            << "saved:\n" << saved;
        expectSameVessels(whole, resumed);
        if (HasFailure()) return;
    }
}

}  // namespace
