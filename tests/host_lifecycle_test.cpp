// The host's side of a vessel's life, through the probe module: creation,
// class caps, state, deferred deletion, refused modules and handles.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/core/dense.h"
#include "host/core/handles.h"
#include "tests/support/host_fixture.h"

namespace {

using vh::VesselId;

// Writes down the host's reports in the order they come. The ids are left out, so a test compares
// the sequence of steps; a detachment also keeps the number of its point.
struct Recorder : vh::HostObserver {
    std::vector<std::string> events;
    void vesselCreated(VesselId) override { events.push_back("created"); }
    void deletionRequested(VesselId) override { events.push_back("deletion-requested"); }
    void deleting(VesselId) override { events.push_back("deleting"); }
    void detached(VesselId, VesselId, std::uint32_t point) override {
        events.push_back("detached " + std::to_string(point));
    }
};

TEST(Lifecycle, CreationRunsInitThenClassCapsAndNumbersByCreation) {
    auto host = vt::makeHost();
    const VesselId probe = host->createVessel("P", "Probe");
    const auto calls = vt::callsOf(*host, probe);
    ASSERT_EQ(calls.size(), 9u);
    EXPECT_EQ(calls.front(), "SetSize(2)");
    EXPECT_EQ(calls[3], "CreateThruster((1, 0, 0), (0, 1, 0), 50, propellant#0, 1000, 0, 101400)");
    EXPECT_EQ(calls.back(), "AddMesh(mesh#0, null)");
    // No entry is tagged with another entry point, so the probe's ovcInit made no host call and
    // the nine calls above belong to ovcSetClassCaps.
    for (const vh::JournalEntry& entry : host->journal().entries())
        EXPECT_EQ(entry.entry, vh::EntryPoint::setClassCaps) << entry.text;
    const vh::VesselRecord& record = host->record(probe);
    EXPECT_EQ(record.tanks.at(0).mass, 10.0) << "an initial mass of -1 fills the tank";
    EXPECT_EQ(record.parentSidePoints.size(), 1u);
    EXPECT_EQ(record.childSidePoints.size(), 1u);
}

TEST(Lifecycle, TwoVesselsOfOneClassAreIndependent) {
    auto host = vt::makeHost();
    const VesselId a = host->createVessel("A", "Probe");
    const VesselId b = host->createVessel("B", "Probe");
    // The probe's timestep takes its tank from 10 to 5, a change that would show in B if the two
    // shared any state.
    host->timestep(a, 0.0);
    EXPECT_EQ(host->record(a).tanks[0].mass, 5.0);
    EXPECT_EQ(host->record(b).tanks[0].mass, 10.0);
    auto capsA = host->journal().lines(a);
    auto capsB = host->journal().lines(b);
    // A's journal also holds what its timestep called. The first nine lines are the class caps,
    // the part in which the two must agree.
    capsA.resize(9);
    capsB.resize(9);
    EXPECT_EQ(capsA, capsB);
    EXPECT_EQ(host->meshRegistry().size(), 1u) << "one mesh name, one registry entry";
}

// Past a few thousand vessels the host keeps its records, bodies and runs in
// huge pages: every vessel keeps its own, across deletions and slots made again.
TEST(Lifecycle, AFleetPastAHugePageOfRecordsKeepsEachVesselsOwnState) {
    constexpr int kVessels = 15000;  // bodies too fill more than a huge page
    auto host = vt::makeHost(false);
    std::vector<VesselId> ids;
    for (int i = 0; i < kVessels; ++i) ids.push_back(host->createVessel("P" + std::to_string(i), "Probe"));
    // All the deletions come before the first new vessel, so 2143 slots are free at once and are
    // then filled again. The ids in the list are replaced, because the old ones no longer name a
    // vessel.
    for (int i = 0; i < kVessels; i += 7) host->destroyVessel(ids[i]);
    for (int i = 0; i < kVessels; i += 7) ids[i] = host->createVessel("Q" + std::to_string(i), "Probe");
    for (int i = 0; i < kVessels; ++i) {
        vh::VesselRecord& r = host->record(ids[i]);
        // Values are written to the whole fleet first and read back in a second loop. If two
        // vessels shared memory, the later write would spoil the earlier one's value and the check
        // would find it.
        r.body().pos = {double(i), 0, 0};
        // Stays between 0 and 9, within the 10 the probe's tank holds.
        r.setTankMass(0, i % 10);
    }
    for (int i = 0; i < kVessels; ++i) {
        const vh::VesselRecord& r = host->record(ids[i]);
        ASSERT_EQ(r.name, (i % 7 == 0 ? "Q" : "P") + std::to_string(i));
        ASSERT_EQ(host->findByName(r.name), ids[i]);
        ASSERT_EQ(r.body().pos.x, double(i));
        ASSERT_EQ(r.tanks[0].mass, i % 10);
    }
}

// The blocks a host's runs take: the first 2 MiB from the heap, the rest cut
// one after another from huge chunks, and a block larger than a chunk on its
// own. Each keeps what was written to it and starts on a cache line.
TEST(Lifecycle, TheRunsBlocksPastAHugePageNeitherOverlapNorMisalign) {
    vh::BlockSource source;
    std::vector<std::pair<unsigned char*, std::size_t>> blocks;
    // Neither 24 nor 12296 is a multiple of 64, so the block after one of them starts on a cache
    // line only if the source rounds up.
    const std::size_t sizes[] = {32768, 51200, 24, 4096 * 3 + 8};
    for (int i = 0; i < 400; ++i) {
        // Blocks 99, 199, 299 and 399 are 64 bytes larger than 2 MiB. The ones between add up to
        // more than 9 MB, enough to go through several chunks.
        const std::size_t bytes = i % 100 == 99 ? (std::size_t{2} << 20) + 64 : sizes[i % 4];
        auto* block = static_cast<unsigned char*>(source.take(bytes));
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(block) % 64, 0u) << "block " << i;
        // The fill value is the block's number modulo 256, so neighbouring blocks differ, and a
        // block that reaches into the next one changes bytes that are counted later.
        std::fill_n(block, bytes, static_cast<unsigned char>(i));
        blocks.emplace_back(block, bytes);
    }
    // Checked only after the last block was taken and filled, so a write into an earlier block by
    // any later one is still seen.
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const auto [block, bytes] = blocks[i];
        const auto expected = static_cast<unsigned char>(i);
        ASSERT_EQ(std::count(block, block + bytes, expected), static_cast<std::ptrdiff_t>(bytes)) << "block " << i;
    }
}

TEST(Lifecycle, DuplicateNamesAndNullInitAreRefused) {
    auto host = vt::makeHost();
    host->createVessel("A", "Probe");
    EXPECT_THROW(host->createVessel("A", "Probe"), vh::HostError);
    // Caught by hand because the message is checked as well as the type: it has to name the entry
    // point that returned null.
    try {
        host->createVessel("N", "NullInit");
        FAIL() << "a null ovcInit must be an error";
    } catch (const vh::HostError& e) {
        EXPECT_NE(std::string(e.what()).find("ovcInit"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(host->findByName("N").valid()) << "no vessel exists after a null ovcInit";
    EXPECT_EQ(host->vessels().size(), 1u);
}

TEST(Lifecycle, ExitWithNullDoesNothingInEveryModule) {
    for (const char* name : {"Probe", "Tamsorel", "TSDome1", "TSDome2", "TSDome3"}) {
        SCOPED_TRACE(name);
        auto host = vt::makeHost();
        const VesselId vessel = host->createVessel("V", name);
        const std::size_t calls = host->journal().entries().size();
        // Calls the module's exit function directly, past the host, with no object to destroy. The
        // vessel made above stays alive, so damage to state that the module's vessels share could
        // show in the timestep that follows.
        host->loader().load(name).entry().exit(nullptr);
        EXPECT_EQ(host->journal().entries().size(), calls) << "no host call";
        host->timestep(vessel, 0.0);  // the live vessel is untouched
        EXPECT_TRUE(host->misuses().empty());
    }
}

TEST(Lifecycle, DeletionIsCarriedOutAfterTheFrameOnce) {
    Recorder recorder;  // outlives the host, which reports to it until its end
    auto host = vt::makeHost();
    host->setObserver(&recorder);
    const VesselId parent = host->createVessel("Parent", "Probe");
    const VesselId doomed = host->createVessel("Doomed", "Probe");
    const VesselId child = host->createVessel("Child", "Probe");
    // `attach` takes the child and its point first, then the parent and its point. The doomed
    // vessel ends up in the middle of a chain, with one link on either side to be undone.
    host->attach(doomed, 0, parent, 0);
    host->attach(child, 0, doomed, 0);
    // Leaves out the reports of the set-up, so the list compared below begins with the first key
    // press.
    recorder.events.clear();

    // Key 2 makes the probe ask for its own deletion. The host notes the request and carries it
    // out in `processDeletions`, so the module's code is not still running in an object that is
    // being destroyed.
    EXPECT_TRUE(host->keyPress(doomed, OAPI_KEY_2));
    EXPECT_TRUE(host->keyPress(doomed, OAPI_KEY_2)) << "a repeated request is harmless";
    EXPECT_TRUE(host->alive(doomed)) << "deletion waits for the end of the frame";
    host->processDeletions();

    EXPECT_FALSE(host->alive(doomed));
    EXPECT_FALSE(host->record(child).parent().valid()) << "its child is freed";
    EXPECT_FALSE(host->record(parent).links[0].attached.valid()) << "its parent's point is free";
    // Two presses give one request. The deletion is announced before the links are undone, and
    // "detached 0" comes twice, once for the link to the parent and once for the link to the
    // child.
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"deletion-requested", "deleting", "detached 0", "detached 0"}));
    EXPECT_EQ(host->handleOf(doomed), nullptr);
    // The new vessel gets the same slot, so the slot alone cannot tell the two apart; the id has
    // to carry something more for the old one to stay dead.
    const VesselId reused = host->createVessel("New", "Probe");
    EXPECT_EQ(reused.slot, doomed.slot);
    EXPECT_FALSE(host->alive(doomed)) << "a stale id names nothing, even in a reused slot";
}

TEST(Handles, NullAndMadeUpHandlesGetNeutralResults) {
    auto host = vt::makeHost();
    const VesselId probe = host->createVessel("P", "Probe");
    const VesselId other = host->createVessel("Q", "Probe");
    host->attach(other, 0, probe, 0);
    // Key 3 makes the probe call the host with null and invented handles. The key still counts as
    // handled, so a refused call does not stop the module.
    EXPECT_TRUE(host->keyPress(probe, OAPI_KEY_3));
    const vh::VesselRecord& record = host->record(probe);
    EXPECT_EQ(record.levels[0], 0.0) << "every answer was neutral";
    EXPECT_EQ(record.tanks[0].mass, 10.0) << "a made-up tank handle changed nothing";
    EXPECT_TRUE(host->record(other).parent().valid()) << "a null attachment detached nothing";
    EXPECT_GE(host->misuses().size(), 4u);
    // Skips the nine class caps calls, so index 0 is the first call of the key press. A handle
    // that names nothing is written as `null` or with `#?`.
    const auto calls = vt::callsOf(*host, probe, 9);
    EXPECT_EQ(calls.at(0), "SetThrusterLevel(null, 1)");
    EXPECT_EQ(calls.at(1), "SetPropellantMass(propellant#?, 5)");
}

TEST(Handles, RefusedCallsAreCountedInFullButKeptOnlyForTheFirstFew) {
    auto host = vt::makeHost();
    const VesselId probe = host->createVessel("P", "Probe");
    const VesselId other = host->createVessel("Q", "Probe");
    host->attach(other, 0, probe, 0);
    host->keyPress(probe, OAPI_KEY_3);
    // One press is measured first, so the totals below do not rest on how many bad calls the probe
    // happens to make.
    const std::uint64_t perPress = host->misuses().size();
    ASSERT_GT(perPress, 0u);
    // A module that misbehaves in every frame of a long run.
    constexpr int kPresses = 5000;
    // Starts at 1 because the press above was the first, which makes 5000 in all, 2500 for either
    // vessel. The log must count them in full while what it stores stays bounded.
    for (int i = 1; i < kPresses; ++i) host->keyPress(i % 2 == 0 ? probe : other, OAPI_KEY_3);
    const vh::MisuseLog& log = host->misuses();
    EXPECT_EQ(log.size(), perPress * kPresses);
    EXPECT_EQ(log.first().size(), vh::MisuseLog::kFirst);
    EXPECT_EQ(log.first().front().vessel, probe) << "the first of all, in order";
    // The tallies are added up again to show that they divide the log without gaps or overlaps:
    // their counts must come to its size.
    std::uint64_t counted = 0;
    for (const vh::MisuseLog::Tally& tally : log.tallies()) {
        counted += tally.count;
        EXPECT_LE(tally.first.size(), vh::MisuseLog::kEachKept);
        // Below the cap a tally keeps an example of each refusal; above it the examples stop
        // growing while the count goes on.
        EXPECT_EQ(tally.first.size(), std::min<std::uint64_t>(tally.count, vh::MisuseLog::kEachKept));
        EXPECT_EQ(log.count(tally.vessel, tally.kind), tally.count);
        for (const vh::Misuse& m : log.examples(tally.vessel, tally.kind)) {
            EXPECT_EQ(m.vessel, tally.vessel);
            EXPECT_EQ(m.kind, tally.kind);
        }
    }
    EXPECT_EQ(counted, log.size());
    EXPECT_LE(log.tallies().size(), 2u * 5u) << "one tally per vessel and kind";
    // A vessel and kind that were never logged count as zero.
    EXPECT_EQ(log.count(vh::kNoVessel, vh::MisuseKind::definition), 0u);
    host->clearMisuses();
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(log.first().empty());
    EXPECT_TRUE(log.examples(probe, vh::MisuseKind::handle).empty());
}

TEST(Handles, HandleKindsDoNotMix) {
    // The kind is packed into the handle with the other fields. Asking for the wrong kind gives
    // nothing back, so a tank handle passed where a thruster is expected is refused and does not
    // pick thruster 1.
    const vh::HandleFields tank{vh::HandleKind::propellant, 3, 7, 1};
    const auto bits = vh::packHandle(tank);
    EXPECT_TRUE(vh::unpackHandle(bits, vh::HandleKind::propellant).has_value());
    EXPECT_FALSE(vh::unpackHandle(bits, vh::HandleKind::thruster).has_value());
    EXPECT_EQ(vh::unpackHandle(bits, vh::HandleKind::propellant)->index, 1u);
}

// A module that defines items until the host refuses one: the last a handle
// can number is made, the next refused as a call the host must refuse, and
// the items made answer to their own handles.
TEST(Handles, AnItemPastTheNumberAHandleHoldsIsRefused) {
    constexpr std::size_t kLimit = vh::kHandleIndexLimit;
    // One kind of item and how to check it: the word that tells the module what to define, the
    // host call that must be refused, the words of the refusal, and how to count what was made.
    // `count` is a plain function pointer, so the lambdas in the table capture nothing.
    struct Row {
        const char* kind;
        const char* call;
        const char* many;  // as the refusal names them
        bool registry;     // the host's registry, not the vessel's items
        std::size_t (*count)(const vh::Host&, const vh::VesselRecord&);
    } const rows[] = {
        {"tank", "CreatePropellantResource", "tanks", false,
         [](const vh::Host&, const vh::VesselRecord& v) { return v.tanks.size(); }},
        {"thruster", "CreateThruster", "thrusters", false,
         [](const vh::Host&, const vh::VesselRecord& v) { return v.thrusters.size(); }},
        {"group", "CreateThrusterGroup", "thruster groups", false,
         [](const vh::Host&, const vh::VesselRecord& v) { return v.groups.size(); }},
        {"attachment", "CreateAttachment", "attachment points", false,
         [](const vh::Host&, const vh::VesselRecord& v) { return v.attachments.size(); }},
        {"mesh", "oapiLoadMeshGlobal", "meshes", true,
         [](const vh::Host& h, const vh::VesselRecord&) { return h.meshRegistry().size(); }},
        {"texture", "oapiRegisterExhaustTexture", "textures", true,
         [](const vh::Host& h, const vh::VesselRecord&) { return h.textureRegistry().size(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        ::setenv("VESSEL_TEST_TOO_MANY", row.kind, 1);
        // The environment variable is set before the vessel is created and removed right after, so
        // the setting reaches the module's definitions and does not carry over into later tests.
        auto host = vt::makeHost(false);
        const VesselId vessel = host->createVessel("V", "faulty_too_many");
        ::unsetenv("VESSEL_TEST_TOO_MANY");
        const vh::VesselRecord& record = host->record(vessel);
        // The limit is 1048576, so the items are numbered 0 to 1048575. One fewer would mean the
        // host refused too early, one more that an item has a number its handle cannot hold.
        EXPECT_EQ(row.count(*host, record), kLimit) << "the last one a handle numbers is made, no more";
        const auto refused = host->misuses().examples(vessel, vh::MisuseKind::other);
        ASSERT_EQ(refused.size(), 1u);
        EXPECT_EQ(refused[0].call, row.call);
        EXPECT_EQ(refused[0].what, std::string("no handle left: the ") + (row.registry ? "host" : "vessel") +
                                       " has 1048576 " + row.many + ", as many as handles can number");
        // In its timestep the module uses the handles it was given and reports through level 0,
        // which is why that level is checked for the kinds that are not thrusters too.
        host->timestep(vessel, 0.0);
        EXPECT_EQ(record.levels[0], 1.0) << "the module saw the refusal, and its items answer to their own handles";
        if (std::string(row.kind) == "thruster") {
            // Had the last index been cut short on its way through the handle, the level would
            // have landed on another thruster. Level 1 staying at zero is a sample of the ones
            // that must not change.
            EXPECT_EQ(record.levels.back(), 1.0) << "the last thruster's handle set its own level";
            EXPECT_EQ(record.levels[1], 0.0);
        }
        if (std::string(row.kind) == "mesh") {
            EXPECT_EQ(record.meshes.back().mesh, kLimit - 1) << "the last mesh handle names the last mesh";
        }
        if (std::string(row.kind) == "texture") {
            EXPECT_EQ(record.exhausts.back().texture, kLimit - 1) << "the last texture handle names the last texture";
        }
        EXPECT_EQ(host->misuses().size(), 1u) << "nothing else refused";
    }
}

TEST(Attachments, AttachRefusalsAndDetachResults) {
    auto host = vt::makeHost();
    const VesselId a = host->createVessel("A", "Probe");
    const VesselId b = host->createVessel("B", "Probe");
    const VesselId c = host->createVessel("C", "Probe");
    // Three refusals while the vessels are still free: a missing point on the child's side, one on
    // the parent's side, and a vessel attached to itself. None may leave a link behind, or the
    // attachment that follows would fail.
    EXPECT_THROW(host->attach(a, 1, b, 0), vh::HostError) << "no child-side point 1";
    EXPECT_THROW(host->attach(a, 0, b, 1), vh::HostError) << "no parent-side point 1";
    EXPECT_THROW(host->attach(a, 0, a, 0), vh::HostError) << "not on itself";
    host->attach(b, 0, a, 0);
    EXPECT_THROW(host->attach(c, 0, a, 0), vh::HostError) << "the point is occupied";
    // B already hangs on A, so putting A on B would close a loop in which neither has a top
    // vessel.
    EXPECT_THROW(host->attach(a, 0, b, 0), vh::HostError) << "no cycles";
    // The arguments are the parent, its point and the speed of the push. B is given 1 m/s by this
    // call; the second call finds the point free and must not push again.
    EXPECT_TRUE(host->detach(a, 0, 1.0));
    EXPECT_FALSE(host->detach(a, 0, 1.0)) << "a free point detaches nothing";
    // The probe's parent-side point points along +y: the push goes that way.
    EXPECT_DOUBLE_EQ(host->record(b).body().vel.y, 1.0);
}

TEST(Attachments, ChildIsPlacedOnTheParentsPointFacingIt) {
    auto host = vt::makeHost();
    const VesselId parent = host->createVessel("Parent", "Probe");
    const VesselId child = host->createVessel("Child", "Probe");
    // The parent is moved before the attachment, so the child must be placed from the parent's
    // present position and not from the origin.
    host->record(parent).body().pos = {10, 20, 30};
    host->attach(child, 0, parent, 0);
    const vh::Body& body = host->record(child).body();
    // Parent point (0, 1, 0) +y; child point (0, -1, 0) -y: the child sits 2 m above.
    EXPECT_DOUBLE_EQ(body.pos.x, 10.0);
    // 20 for the parent, plus 1 up to its point, plus 1 from the child's point to the child's own
    // centre.
    EXPECT_DOUBLE_EQ(body.pos.y, 22.0);
    EXPECT_DOUBLE_EQ(body.pos.z, 30.0);
    const vh::Vec3 childDir = body.rot * vh::Vec3{0, -1, 0};
    EXPECT_NEAR(childDir.y, -1.0, 1e-12) << "the child's direction opposes the parent's";
}

TEST(State, EveryLineGoesToTheParserInOrderWithOneStatus) {
    auto host = vt::makeHost();
    const VesselId probe = host->createVessel("P", "Probe");
    // Drops the class caps calls, so the list compared below starts with the load.
    host->journal().clear();
    const vh::ScenarioBlock block{"test.scn", {"POS 1 2 3", "PRPLEVEL 0:0.5", "CUSTOM keep me"}, {4, 5, 6}};
    EXPECT_TRUE(host->loadState(probe, block).empty());
    // The module asks for a line, hands it to the parser and asks again. Three lines therefore
    // take four requests, the last of which finds the end of the block. `status#0` stays the same
    // throughout, so the lines build up one state.
    EXPECT_EQ(host->journal().lines(probe), (std::vector<std::string>{
        "oapiReadScenario_nextline(file#1)", "ParseScenarioLineEx(\"POS 1 2 3\", status#0)",
        "oapiReadScenario_nextline(file#1)", "ParseScenarioLineEx(\"PRPLEVEL 0:0.5\", status#0)",
        "oapiReadScenario_nextline(file#1)", "ParseScenarioLineEx(\"CUSTOM keep me\", status#0)",
        "oapiReadScenario_nextline(file#1)"}));
    host->journal().clear();
    EXPECT_TRUE(host->loadState(probe, vh::ScenarioBlock{}).empty());
    EXPECT_EQ(host->journal().lines(probe), std::vector<std::string>{"oapiReadScenario_nextline(file#1)"})
        << "an empty block reaches the parser not at all";
}

TEST(State, SaveWritesTheDefaultKeysAndKeepsUnknownLines) {
    auto host = vt::makeHost();
    const VesselId probe = host->createVessel("P", "Probe");
    const vh::ScenarioBlock block{"test.scn", {"POS 1 2 3", "PRPLEVEL 0:0.5", "THLEVEL 0:0.25", "ATTMODE 1",
                                               "CUSTOM keep me"}, {}};
    ASSERT_TRUE(host->loadState(probe, block).empty());
    host->journal().clear();
    const auto saved = host->saveState(probe);
    // The load took file#1, so the save writes through a scenario handle of its own, file#2.
    EXPECT_EQ(host->journal().lines(probe), std::vector<std::string>{"SaveDefaultState(file#2)"})
        << "the module writes nothing of its own";
    // The velocity, orientation and rotation lines were not in the block, yet they are written
    // with their zero values. The known keys come in a fixed order and the line the host does not
    // know follows them unchanged.
    EXPECT_EQ(saved, (std::vector<std::string>{"POS 1 2 3", "VEL 0 0 0", "AROT 0 0 0", "VROT 0 0 0",
                                               "PRPLEVEL 0:0.5", "THLEVEL 0:0.25", "ATTMODE 1",
                                               "CUSTOM keep me"}));
    // The lines go into a second vessel of the class, so nothing left over in the first one can
    // hide a value that was not saved.
    const VesselId copy = host->createVessel("Copy", "Probe");
    ASSERT_TRUE(host->loadState(copy, vh::ScenarioBlock{"", saved, {}}).empty());
    EXPECT_EQ(host->saveState(copy), saved) << "load, save, load gives the same state";
}

TEST(State, MalformedLinesAreReportedWithFileAndLine) {
    auto host = vt::makeHost();
    const VesselId probe = host->createVessel("P", "Probe");
    // The five lines break five different rules: a word for a number, a tank that is not there, a
    // level above 1, a mode the vessel cannot use, and too few numbers. The line numbers are given
    // apart from the text, so the diagnostics must pair them correctly.
    const vh::ScenarioBlock block{"ships.scn",
                                  {"POS 1 two 3", "PRPLEVEL 4:0.5", "THLEVEL 0:1.5", "ATTMODE 2", "VEL 1 2"},
                                  {10, 11, 12, 13, 14}};
    // One load returns five diagnostics, so a bad line does not end the reading and a user can see
    // the mistakes of a block together.
    const auto diagnostics = host->loadState(probe, block);
    std::vector<std::string> texts;
    for (const auto& d : diagnostics) texts.push_back(d.text());
    EXPECT_EQ(texts, (std::vector<std::string>{
        "ships.scn:10: POS: malformed number \"two\"", "ships.scn:11: PRPLEVEL: no tank 4 (the vessel has 1)",
        "ships.scn:12: THLEVEL: value 1.5 outside 0 to 1",
        "ships.scn:13: ATTMODE: mode 2 needs thruster groups the vessel lacks",
        "ships.scn:14: VEL: expected three numbers"}));
}

TEST(Loader, ModuleWithoutAllEntryPointsIsRefusedNamingThem) {
    auto host = vt::makeHost();
    try {
        host->loader().load("Incomplete");
        FAIL() << "an incomplete module must be refused";
    } catch (const vh::ModuleError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("ovcSaveState"), std::string::npos) << what;
        EXPECT_NE(what.find("ovcTimestep"), std::string::npos) << what;
        // The entry point the module does have must not be listed; otherwise the message would
        // send its author looking in the wrong place.
        EXPECT_EQ(what.find("ovcInit"), std::string::npos) << what;
    }
}

TEST(Loader, UnsafeClassNamesAreRefusedBeforeAnyFileIsTouched) {
    auto host = vt::makeHost();
    // A class name becomes part of a file name, so separators of both kinds and two dots in a row
    // are refused, even inside a word. The length 7 is given for the last name because a plain
    // literal would end at its zero byte, leaving the harmless "Probe".
    const std::string names[] = {"", "../modules/Probe", "test-modules/Probe", "a\\b", "..", "Pro..be",
                                 std::string("Probe\0x", 7)};
    for (const std::string& name : names) {
        EXPECT_TRUE(vh::unsafeClassName(name).has_value()) << name;
        EXPECT_THROW(host->loader().load(name), vh::ModuleError) << name;
    }
    EXPECT_FALSE(vh::unsafeClassName("TSDome1").has_value());
    // This name is well formed, so it passes the check above and fails because no module bears it;
    // the error type is the same.
    EXPECT_THROW(host->loader().load("NoSuchClass"), vh::ModuleError);
}

TEST(Loader, AnUnknownClassListsTheModulesFoundAndTheNearestName) {
    auto host = vt::makeHost();
    struct {
        const char* asked;
        // The asked names are one letter short or differ in case alone, which is close enough for
        // a suggestion. The last resembles no module, so the message must go straight on to the
        // list.
        const char* nearest;  // null: none close enough
    } const rows[] = {{"Tamsorl", "Tamsorel"}, {"tsdome2", "TSDome2"}, {"Prob", "Probe"}, {"Xqzzyvvw", nullptr}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.asked);
        try {
            host->loader().locate(row.asked);
            ADD_FAILURE() << "found";
        } catch (const vh::ModuleError& e) {
            const std::string what = e.what();
            // `rfind` from position 0 can match only at the start, so this tests how the message
            // begins.
            EXPECT_EQ(what.rfind(std::string("no module for class \"") + row.asked + "\" (looked for ", 0), 0u) << what;
            const std::string suggestion = row.nearest != nullptr ? std::string("; did you mean \"") + row.nearest + "\"? found: " : "; found: ";
            EXPECT_NE(what.find(suggestion), std::string::npos) << what;
            // The commas on both sides show that Probe is an entry of the list and not part of a
            // longer name or of the suggestion.
            EXPECT_NE(what.find(", Probe, "), std::string::npos) << what;
            EXPECT_NE(what.find("TSDome1, TSDome2, TSDome3, Tamsorel"), std::string::npos) << what;
            const std::size_t listed = host->loader().available().size();
            // The message lists at most 20 modules and counts the rest: with 23 it ends in " and 3
            // more". With 20 or fewer that ending must be missing, and the unsigned subtraction
            // then only makes a number that is not expected to match.
            EXPECT_EQ(what.ends_with(" and " + std::to_string(listed - 20) + " more"), listed > 20) << what;
        }
    }
    const auto found = host->loader().available();
    EXPECT_TRUE(std::is_sorted(found.begin(), found.end()));
    // A module is listed once, even if the search meets it more than once.
    EXPECT_EQ(std::count(found.begin(), found.end(), "Probe"), 1);
}

TEST(Inspect, PrintsTheProbesCallsAndTables) {
    const std::string command = std::string(vt::kHostExe) + " inspect Probe --modules " + vt::kTestModuleDir;
    const auto calls = vt::runCommand(command + " --calls");
    EXPECT_EQ(calls.status, 0);
    // "SetSize(2)" and its newline are 11 characters and "SetEmptyMass" 12, hence 23. The output
    // starts with the first call, with no heading before it.
    EXPECT_EQ(calls.out.substr(0, 23), "SetSize(2)\nSetEmptyMass");
    const auto tables = vt::runCommand(command);
    EXPECT_EQ(tables.status, 0);
    for (const char* title : {"Hull", "Tanks (1)", "Thrusters (1)", "Thruster groups (1)", "Exhausts (0)",
                              "Attachment points (2)", "Meshes (1)"})
        EXPECT_NE(tables.out.find(title), std::string::npos) << title;
    // A class name the loader refuses gives status 2, unlike the 1 of a module that breaks a run.
    // The error text is dropped to keep it out of the test's own output.
    EXPECT_EQ(vt::runCommand(std::string(vt::kHostExe) + " inspect .. 2>/dev/null").status, 2);
}

// --- modules that break the call ------------------------------------------------------

// Sets the faulty test module's fault for the life of the object.
class FaultSetting {
public:
    explicit FaultSetting(const std::string& fault) { ::setenv("VESSEL_TEST_FAULT", fault.c_str(), 1); }
    // Runs when an exception leaves the scope too, which is the usual way out in the test below;
    // the variable would otherwise affect later calls and tests.
    ~FaultSetting() { ::unsetenv("VESSEL_TEST_FAULT"); }
    // A copy would clear the variable at its own end, while the first object still counts on it.
    FaultSetting(const FaultSetting&) = delete;
    FaultSetting& operator=(const FaultSetting&) = delete;
};

TEST(ModuleFaults, AnExceptionOutOfAnEntryPointNamesTheModuleAndLeavesTheHostSound) {
    using vh::EntryPoint;
    struct Row {
        const char* fault;
        EntryPoint entry;
        const char* what;
    } const rows[] = {
        {"ovcInit:bad-alloc", EntryPoint::init, "let std::bad_alloc (\"std::bad_alloc\") out of ovcInit"},
        {"ovcSetClassCaps:throw-int", EntryPoint::setClassCaps, "let int out of ovcSetClassCaps"},
        {"ovcLoadStateEx:throw", EntryPoint::loadState,
         "let std::runtime_error (\"a fault of the module's own\") out of ovcLoadStateEx"},
        {"ovcSaveState:throw", EntryPoint::saveState, "out of ovcSaveState"},
        {"ovcTimestep:throw", EntryPoint::timestep, "out of ovcTimestep"},
        {"ovcConsumeBufferedKey:throw", EntryPoint::consumeKey, "out of ovcConsumeBufferedKey"},
        {"ovcExit:throw", EntryPoint::exit, "out of ovcExit"},
    };
    // The probe is made before the fault is set and shares the host with the faulty vessel. What
    // it can still do afterwards shows whether the host came through unharmed.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fault);
        auto host = vt::makeHost();
        const VesselId probe = host->createVessel("P", "Probe");
        try {
            // Lives inside the try block, so the variable is cleared before the handler runs and
            // the clean-up at the end of the loop meets no fault.
            const FaultSetting fault(row.fault);
            // From here to the destruction the vessel goes through its entry points in the order
            // of a normal life. The row decides where that stops: for ovcSaveState the load must
            // have succeeded, and for ovcExit everything before it.
            const VesselId faulty = host->createVessel("F", "faulty_entry");
            host->loadState(faulty, vh::ScenarioBlock{"f.scn", {"POS 1 2 3"}, {1}});
            host->saveState(faulty);
            host->timestep(faulty, 0.0);
            host->keyPress(faulty, OAPI_KEY_K);
            host->destroyVessel(faulty);
            ADD_FAILURE() << "no fault";
        } catch (const vh::ModuleFault& e) {
            EXPECT_EQ(e.module(), "faulty_entry");
            EXPECT_EQ(e.entry(), row.entry);
            const std::string what = e.what();
            EXPECT_EQ(what.rfind("module \"faulty_entry\" ", 0), 0u) << what;
            EXPECT_NE(what.find(std::string(row.what) + " of vessel \"F\""), std::string::npos) << what;
        }
        EXPECT_EQ(vh::Host::current(), nullptr) << "the call's context ended with it";
        // After a fault in ovcInit there was never an object to keep, and after one in ovcExit the
        // vessel was already being destroyed. In the other rows, ovcSetClassCaps included, the
        // vessel is still there under its name.
        const bool createdFirst = row.entry != EntryPoint::init && row.entry != EntryPoint::exit;
        EXPECT_EQ(host->findByName("F").valid(), createdFirst) << "a vessel without an object is freed";
        // The host's scenario handles were closed: another vessel loads and saves as ever.
        EXPECT_TRUE(host->loadState(probe, vh::ScenarioBlock{"p.scn", {"POS 4 5 6"}, {1}}).empty());
        EXPECT_EQ(host->saveState(probe).front(), "POS 4 5 6");
        // An unknown name gives an id that is not alive, so rows whose vessel is already freed
        // skip this. For the others it shows that a vessel can still be destroyed after its module
        // threw.
        if (host->alive(host->findByName("F"))) host->destroyVessel(host->findByName("F"));
    }
}

// A scenario of one faulty vessel with a key press and an end, in a
// directory of its own.
class FaultyRun {
public:
    FaultyRun() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vessel-fault-XXXXXX").string();
        // `mkdtemp` writes the new name over the X's, so it needs a string it may change. It
        // returns null on failure, and `dir` then stays empty.
        if (::mkdtemp(pattern.data()) != nullptr) dir = pattern;
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before a command reads it. The key at 0.1 s gives ovcConsumeBufferedKey its call, and
        // the end at 0.2 s leads on to the save and the exit.
        std::ofstream(dir / "f.scn") << "BEGIN_SHIPS\nF:faulty_entry\n  POS 0 0 0\nEND\nEND_SHIPS\n"
                                        "BEGIN_EVENTS\n0.1 KEY F K\n0.2 END\nEND_EVENTS\n";
    }
    ~FaultyRun() {
        std::error_code ignored;
        // The overload with an error code reports a failure instead of throwing, which a
        // destructor must not do.
        std::filesystem::remove_all(dir, ignored);
    }
    // Two objects with the same directory would delete it under each other, so copying is ruled
    // out.
    FaultyRun(const FaultyRun&) = delete;
    FaultyRun& operator=(const FaultyRun&) = delete;

    // stdout and stderr together.
    vt::CommandResult run(const std::string& fault) const {
        // The variable stands before the command, so it is set for that one process and the test's
        // own environment does not change. The two output streams are joined because the message
        // and the normal output are searched as one text.
        return vt::runCommand("VESSEL_TEST_FAULT=" + fault + " " + vt::kHostExe + " run " + (dir / "f.scn").string() +
                              " --modules " + vt::kTestModuleDir + " --save " + (dir / "saved.scn").string() + " 2>&1");
    }

private:
    std::filesystem::path dir;
};

// The sample in docs/run.md is the ovcTimestep:exit row (the line in full).
TEST(ModuleFaults, ARunAModuleBrokeExitsWithOneNamingTheModuleAndEntryPoint) {
    struct Row {
        const char* fault;
        int status;
        const char* message;
    } const rows[] = {
        {"none", 0, ""},
        {"load:bad-alloc", 1, "let std::bad_alloc (\"std::bad_alloc\") out of its initialisation when it was loaded"},
        {"ovcInit:bad-alloc", 1, "let std::bad_alloc (\"std::bad_alloc\") out of ovcInit of vessel \"F\""},
        {"ovcSetClassCaps:exit", 1, "called exit() in ovcSetClassCaps of vessel \"F\""},
        {"ovcLoadStateEx:throw-int", 1, "let int out of ovcLoadStateEx of vessel \"F\""},
        {"ovcTimestep:exit", 1, "faulty_entry.so\") called exit() in ovcTimestep of vessel \"F\"\n"},
        {"ovcTimestep:quick_exit", 1, "called quick_exit() in ovcTimestep of vessel \"F\""},
        {"ovcTimestep:throw", 1,
         "let std::runtime_error (\"a fault of the module's own\") out of ovcTimestep of vessel \"F\""},
        {"ovcTimestep:terminate", 1,
         "ended the process with std::runtime_error (\"a fault where none may leave\") in ovcTimestep of vessel \"F\""},
        {"ovcConsumeBufferedKey:exit", 1, "called exit() in ovcConsumeBufferedKey of vessel \"F\""},
        {"ovcConsumeBufferedKey:throw", 1, "out of ovcConsumeBufferedKey of vessel \"F\""},
        {"ovcSaveState:exit", 1, "called exit() in ovcSaveState of vessel \"F\""},
        {"ovcSaveState:throw", 1, "out of ovcSaveState of vessel \"F\""},
        {"ovcExit:exit", 1, "called exit() in ovcExit of vessel \"F\""},
        {"ovcExit:throw", 1, "out of ovcExit of vessel \"F\""},
    };
    // The rows share one scenario file and differ only in the fault. They run in a process of
    // their own, since a module that calls `exit` would otherwise end the test program.
    const FaultyRun scenario;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fault);
        const vt::CommandResult result = scenario.run(row.fault);
        EXPECT_EQ(result.status, row.status) << result.out;
        // Row "none" shows that the scenario itself runs through, so a status of 1 in the other
        // rows comes from the fault. It has no message to look for.
        if (row.status == 0) continue;
        const std::size_t line = result.out.find("vessel-host");
        const std::size_t at = result.out.find(std::string(row.message));
        EXPECT_NE(at, std::string::npos) << result.out;
        // The module by its class and its file.
        EXPECT_NE(result.out.find("module \"faulty_entry\" (\"/"), std::string::npos) << result.out;
        // The program's name must stand at or before the module's fault, so the line is the host's
        // own report and not just text the module or the runtime printed.
        EXPECT_TRUE(line != std::string::npos && line <= at) << result.out;
        // Said once, by the host that caught it, not again by the watching process.
        EXPECT_EQ(result.out.find("outside any module call"), std::string::npos) << result.out;
    }
}

}  // namespace
