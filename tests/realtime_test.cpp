// After ovcInit no entry point of any module allocates: a thousand timesteps
// and key events through the host, with the journal off, make no heap
// allocation at all.
#include <gtest/gtest.h>

#include "host/alloc/alloc_counter.h"
#include "tests/support/host_fixture.h"

namespace {

class NoAllocation : public ::testing::TestWithParam<const char*> {};

TEST_P(NoAllocation, InAThousandTimestepsAndKeyEvents) {
    ASSERT_TRUE(vh::alloc::counting());
    auto host = vt::makeHost(false);
    const vh::VesselId carrier = host->createVessel("Carrier", "Tamsorel");
    const vh::VesselId vessel = host->createVessel("V", GetParam());
    if (!host->record(vessel).childSidePoints.empty()) host->attach(vessel, 0, carrier, 5);
    const DWORD control[] = {OAPI_KEY_RCONTROL};
    const DWORD keys[] = {OAPI_KEY_1, OAPI_KEY_6, OAPI_KEY_K, OAPI_KEY_DIVIDE, OAPI_KEY_A};

    const std::uint64_t before = vh::alloc::allocations();
    for (int frame = 0; frame < 1000; ++frame) {
        host->timestep(vessel, 0.02 * frame);
        const DWORD key = keys[frame % 5];
        host->keyPress(vessel, key);
        host->keyPress(vessel, key, control);
    }
    EXPECT_EQ(vh::alloc::allocations() - before, 0u);
}

INSTANTIATE_TEST_SUITE_P(AllModules, NoAllocation,
                         ::testing::Values("Probe", "Tamsorel", "TSDome1", "TSDome2", "TSDome3"));

}  // namespace
