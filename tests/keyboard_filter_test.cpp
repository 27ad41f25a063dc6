// The keyboard filter, one table of events run against every module: what
// reaches the vessel's own key hook, and what the Control + divide toggle
// asks of the host.
#include <gtest/gtest.h>

#include <array>

#include "tests/support/host_fixture.h"

namespace {

using vh::VesselId;

// A module, the key its own hook handles, the first host call that key makes,
// and whether it has a rotation group (the host grants rotation mode only then).
struct ModuleKeys {
    const char* module;
    DWORD hookKey;
    // Spelled as the journal prints it, since the test compares the text.
    const char* hookCall;
    bool rotationGroups;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the module's name in
// place of the struct's raw bytes.
void PrintTo(const ModuleKeys& m, std::ostream* out) { *out << m.module; }

constexpr ModuleKeys kModules[] = {
    {"Probe", OAPI_KEY_1, "SetThrusterLevel(thruster#0, 1)", true},
    {"Tamsorel", OAPI_KEY_1, "GetAttachmentHandle(false, 0)", true},
    {"TSDome1", OAPI_KEY_K, "SetPropellantMass(propellant#0, 15)", false},
    {"TSDome2", OAPI_KEY_K, "SetPropellantMass(propellant#0, 15)", false},
    {"TSDome3", OAPI_KEY_K, "SetPropellantMass(propellant#0, 15)", false},
};

// With refused, the event is not consumed and makes no host call. With hook, it reaches the
// module's own hook, which may still decline it. With toggle, the filter itself asks the host for
// another attitude mode.
enum class Outcome { refused, hook, toggle };

struct FilterCase {
    const char* name;
    // When true, the key field is ignored; the rows that set it leave 0 there.
    bool useHookKey;  // the module's hook key, or the key below
    DWORD key;
    bool down;
    std::vector<DWORD> held;
    Outcome outcome;
};

const FilterCase kCases[] = {
    {"press", true, 0, true, {}, Outcome::hook},
    {"release", true, 0, false, {}, Outcome::refused},
    {"left shift", true, 0, true, {OAPI_KEY_LSHIFT}, Outcome::refused},
    {"right shift", true, 0, true, {OAPI_KEY_RSHIFT}, Outcome::refused},
    {"left control", true, 0, true, {OAPI_KEY_LCONTROL}, Outcome::refused},
    {"right control", true, 0, true, {OAPI_KEY_RCONTROL}, Outcome::refused},
    {"alt plays no part", true, 0, true, {OAPI_KEY_LALT, OAPI_KEY_RALT}, Outcome::hook},
    {"unhandled key", false, OAPI_KEY_Z, true, {}, Outcome::hook},
    {"divide alone", false, OAPI_KEY_DIVIDE, true, {}, Outcome::hook},
    {"left control divide", false, OAPI_KEY_DIVIDE, true, {OAPI_KEY_LCONTROL}, Outcome::toggle},
    {"right control divide", false, OAPI_KEY_DIVIDE, true, {OAPI_KEY_RCONTROL}, Outcome::toggle},
    {"control divide released", false, OAPI_KEY_DIVIDE, false, {OAPI_KEY_LCONTROL}, Outcome::refused},
    {"shift before control", false, OAPI_KEY_DIVIDE, true, {OAPI_KEY_LCONTROL, OAPI_KEY_RSHIFT}, Outcome::refused},
    {"control other key", false, OAPI_KEY_K, true, {OAPI_KEY_RCONTROL}, Outcome::refused},
};

class KeyboardFilter : public ::testing::TestWithParam<ModuleKeys> {};

TEST_P(KeyboardFilter, EveryCaseOfTheTable) {
    const ModuleKeys& m = GetParam();
    for (const FilterCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new host, so no state carries over. The toggle case relies on that: it
        // expects a request for mode 1, which is made from mode 0.
        auto host = vt::makeHost();
        const VesselId vessel = host->createVessel("V", m.module);
        // Creating the vessel may already have put calls in the journal; this mark leaves them out
        // of what the event is judged by.
        const std::size_t before = host->journal().lines(vessel).size();
        const DWORD key = c.useHookKey ? m.hookKey : c.key;
        const bool consumed = host->keyEvent(vessel, key, c.down, c.held);
        const auto calls = vt::callsOf(*host, vessel, before);
        switch (c.outcome) {
            case Outcome::refused:
                EXPECT_FALSE(consumed);
                // The message is evaluated only when the check fails, so front() is not called on
                // an empty list.
                EXPECT_TRUE(calls.empty()) << calls.front();
                break;
            case Outcome::hook:
                // Reaching the hook is not the same as being consumed: Z and a bare divide get
                // there, but are not the module's hook key and must come back unconsumed.
                EXPECT_EQ(consumed, key == m.hookKey);
                if (key == m.hookKey) {
                    ASSERT_FALSE(calls.empty());
                    // Only the first call is compared, so the hook is free to make more after it.
                    EXPECT_EQ(calls.front(), m.hookCall);
                } else {
                    EXPECT_TRUE(calls.empty()) << "an unhandled key makes no host call";
                }
                break;
            case Outcome::toggle: {
                // Both calls are made whether or not the module has a rotation group; only the
                // result differs. TSDome1 asks for mode 1, the host refuses, and the key counts as
                // not consumed.
                EXPECT_EQ(consumed, m.rotationGroups);
                EXPECT_EQ(calls, (std::vector<std::string>{"GetAttitudeMode()", "SetAttitudeMode(1)"}));
                break;
            }
        }
    }
}

TEST_P(KeyboardFilter, ControlDivideTurnsEveryModeToOffOrRotation) {
    const ModuleKeys& m = GetParam();
    const DWORD control[] = {OAPI_KEY_LCONTROL};
    struct {
        int from;
        int requested;
    } const rows[] = {{0, 1}, {1, 0}, {2, 0}};
    for (const auto& row : rows) {
        auto host = vt::makeHost();
        const VesselId vessel = host->createVessel("V", m.module);
        vh::VesselRecord& record = host->record(vessel);
        // Written straight into the record, so that setting up the starting mode adds no
        // SetAttitudeMode call of the test's own.
        record.attitudeMode = row.from;
        // Turning the mode off is accepted for every module, rotation only with a rotation group.
        // For TSDome1, a start at 0 asks for 1, is refused and stays 0, while a start at 2 asks
        // for 0 and gets it.
        const bool accepted = row.requested == RCS_NONE || m.rotationGroups;
        const std::size_t before = host->journal().lines(vessel).size();
        EXPECT_EQ(host->keyPress(vessel, OAPI_KEY_DIVIDE, control), accepted) << "from " << row.from;
        EXPECT_EQ(vt::callsOf(*host, vessel, before),
                  (std::vector<std::string>{"GetAttitudeMode()",
                                            "SetAttitudeMode(" + std::to_string(row.requested) + ")"}));
        EXPECT_EQ(record.attitudeMode, accepted ? row.requested : row.from) << "a refused mode stays as it was";
    }
}

// The filter reads bit 7 of a modifier's byte and nothing else of it. The
// bytes are handed to the entry point directly, as no host would write them.
TEST_P(KeyboardFilter, OnlyBitSevenOfAModifiersByteHoldsIt) {
    const ModuleKeys& m = GetParam();
    struct {
        unsigned char byte;
        // 0x7F has all the bits but bit 7 and does not count as held; 0xC1 has bit 7 among others
        // and does.
        bool held;
    } const bytes[] = {{0x01, false}, {0x40, false}, {0x7F, false}, {0x80, true}, {0xC1, true}, {0xFF, true}};
    auto host = vt::makeHost();
    const VesselId vessel = host->createVessel("V", m.module);
    const vh::VesselRecord& record = host->record(vessel);
    const auto consumeKey = record.module->entry().consumeKey;
    for (DWORD modifier : {OAPI_KEY_LSHIFT, OAPI_KEY_RSHIFT, OAPI_KEY_LCONTROL, OAPI_KEY_RCONTROL}) {
        for (const auto& row : bytes) {
            // Zeroed anew for each row, so one modifier's byte is the only one set and the result
            // depends on it alone.
            std::array<char, OAPI_KEY_STATE_SIZE> kstate{};
            kstate[modifier] = static_cast<char>(row.byte);
            // The hook key is consumed when no modifier is held, so 1 means the byte was ignored
            // and 0 means it blocked the key.
            EXPECT_EQ(consumeKey(record.object, m.hookKey, true, kstate.data()), row.held ? 0 : 1)
                << "modifier " << modifier << " byte " << int{row.byte};
        }
    }
}

// The names replace GoogleTest's default numbering, so they must be unique and made of characters
// that a test name allows.
INSTANTIATE_TEST_SUITE_P(AllModules, KeyboardFilter, ::testing::ValuesIn(kModules),
                         [](const auto& param) { return std::string(param.param.module); });

// What the host writes into the key-state array, as a module sees it: bit 7
// (and no other bit) for each held key and the pressed key, nothing for the
// rest, nor for a key going up.
TEST(HostKeyState, HeldKeysAndThePressedKeyReadExactly0x80AndNothingElseIsSet) {
    auto host = vt::makeHost();
    const VesselId echo = host->createVessel("E", "KeyEcho");
    // Sends one event and returns only the calls it caused, by marking the journal's length first,
    // so one vessel serves all the checks below.
    const auto keyState = [&](DWORD key, bool down, std::vector<DWORD> held) {
        const std::size_t before = host->journal().lines(echo).size();
        host->keyEvent(echo, key, down, held);
        return vt::callsOf(*host, echo, before);
    };
    // Builds the expected calls, a pair for each key code. The codes must be given in ascending
    // order, whatever the order of the held list: RCONTROL before LSHIFT, with K pressed, is still
    // expected as 37, 42, 157.
    const auto shown = [](std::vector<int> codes) {
        std::vector<std::string> calls;
        for (int code : codes) {
            calls.push_back("SetPropellantMass(propellant#0, " + std::to_string(code) + ")");
            calls.push_back("SetThrusterLevel(thruster#0, 0.5)");
        }
        return calls;
    };
    EXPECT_EQ(keyState(OAPI_KEY_K, true, {OAPI_KEY_RCONTROL, OAPI_KEY_LSHIFT}), shown({37, 42, 157}));
    // K is going up, so its own code is absent and only the held RCONTROL, 157, remains.
    EXPECT_EQ(keyState(OAPI_KEY_K, false, {OAPI_KEY_RCONTROL}), shown({157}));
    EXPECT_EQ(keyState(OAPI_KEY_DIVIDE, true, {}), shown({181}));
    EXPECT_TRUE(keyState(OAPI_KEY_K, false, {}).empty());
}

}  // namespace
