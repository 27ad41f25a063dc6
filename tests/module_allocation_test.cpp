// A module allocates its vessel object in ovcInit and frees it in ovcExit,
// and keeps nothing else: a host that makes every allocation in ovcInit fail
// gets null and no object, and every block ovcInit allocated is free again
// after ovcExit.
//
// This host replaces the global operator new and delete, every overload, so
// that it can refuse the modules' allocations; the modules, opened with
// dlopen, resolve them to the replacements, which count how often they were
// entered to show it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <ostream>
#include <string>

#include "host/alloc/alloc_counter.h"
#include "tests/support/host_fixture.h"

namespace {

// Entries into the replacements while an ovcInit of the host ran.
std::uint64_t entriesInInit = 0;
// While set, every allocation inside an ovcInit of the host fails.
bool refuseInInit = false;

bool inInit() {
    const vh::Host* host = vh::Host::current();
    return host != nullptr && host->context().entry == vh::EntryPoint::init;
}

// One block of `size` bytes, or null: refused inside ovcInit while the test asks.
void* allocate(std::size_t size, std::size_t alignment) noexcept {
    if (inInit()) {
        ++entriesInInit;
        if (refuseInInit) return nullptr;
    }
    if (size == 0) size = 1;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    void* block = nullptr;
    return posix_memalign(&block, alignment, size) == 0 ? block : nullptr;
}

void* allocateOrThrow(std::size_t size, std::size_t alignment) {
    void* block = allocate(size, alignment);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

constexpr std::size_t kPlain = alignof(std::max_align_t);

}  // namespace

void* operator new(std::size_t size) { return allocateOrThrow(size, kPlain); }
void* operator new[](std::size_t size) { return allocateOrThrow(size, kPlain); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, kPlain); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, kPlain); }
void* operator new(std::size_t size, std::align_val_t a) { return allocateOrThrow(size, std::size_t(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocateOrThrow(size, std::size_t(a)); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(size, std::size_t(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(size, std::size_t(a));
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

struct ModuleCase {
    const char* name;
    const char* module;
    bool keepsContract;  // false: the faulty module that keeps its vessels in a pool
};

const ModuleCase kModules[] = {
    {"Tamsorel", "Tamsorel", true},
    {"TSDome1", "TSDome1", true},
    {"TSDome2", "TSDome2", true},
    {"TSDome3", "TSDome3", true},
    {"PooledObjects", "faulty_pooled_objects", false},
};

std::string caseName(const ::testing::TestParamInfo<ModuleCase>& info) { return info.param.name; }
void PrintTo(const ModuleCase& c, std::ostream* out) { *out << c.module; }

// Host calls made from inside an ovcInit.
std::size_t callsInInit(const vh::Host& host) {
    std::size_t calls = 0;
    for (const vh::JournalEntry& entry : host.journal().entries())
        if (entry.entry == vh::EntryPoint::init) ++calls;
    return calls;
}

class ModuleAllocation : public ::testing::TestWithParam<ModuleCase> {};

// A vessel of the class made and destroyed first, so that memory a module
// kept for its next vessel would show.
TEST_P(ModuleAllocation, EveryAllocationInOvcInitFailingGivesNullAndNoObject) {
    const ModuleCase& c = GetParam();
    auto host = vt::makeHost();
    vh::LoadedModule& module = host->loader().load(c.module);
    host->destroyVessel(host->createVessel("First", module));

    entriesInInit = 0;
    refuseInInit = true;
    std::string refusal;
    vh::VesselId made = vh::kNoVessel;
    try {
        made = host->instantiate("Refused", module);
    } catch (const vh::HostError& e) {
        refusal = e.what();
    }
    refuseInInit = false;

    if (!c.keepsContract) {
        EXPECT_TRUE(host->alive(made)) << "the pool had memory left: an object where every allocation failed";
        return;
    }
    EXPECT_FALSE(made.valid());
    EXPECT_NE(refusal.find("returned no vessel"), std::string::npos) << refusal;
    // One allocation, refused by this host's operator new: the module's
    // reached the replacement, and it tried no other way.
    EXPECT_EQ(entriesInInit, 1u);
    EXPECT_EQ(callsInInit(*host), 0u) << "a host call came from inside the refused ovcInit";
    EXPECT_TRUE(host->misuses().empty());
    EXPECT_EQ(host->vessels().size(), 0u);
}

// The entry points called directly, with nothing of the host's in between,
// and counted by the process's heap counter.
TEST_P(ModuleAllocation, EveryBlockOvcInitAllocatedIsFreedByOvcExit) {
    ASSERT_TRUE(vh::alloc::counting());
    const ModuleCase& c = GetParam();
    auto host = vt::makeHost();
    vh::LoadedModule& module = host->loader().load(c.module);
    const vh::VesselId anchor = host->createVessel("Anchor", module);
    const OBJHANDLE handle = host->handleOf(anchor);

    for (int round = 0; round < 3; ++round) {
        const std::int64_t blocks = vh::alloc::blocksInUse();
        const std::int64_t bytes = vh::alloc::bytesInUse();
        const std::uint64_t allocations = vh::alloc::allocations();
        VESSEL* object = module.entry().init(handle, 1);
        const std::uint64_t made = vh::alloc::allocations() - allocations;
        const std::int64_t held = vh::alloc::blocksInUse() - blocks;
        module.entry().exit(object);
        const std::int64_t kept = vh::alloc::blocksInUse() - blocks;
        const std::int64_t keptBytes = vh::alloc::bytesInUse() - bytes;

        ASSERT_NE(object, nullptr);
        if (!c.keepsContract) {
            // The object comes out of the pool's memory, or the pool's memory
            // stays after ovcExit.
            EXPECT_FALSE(made == 1 && held == 1 && kept == 0 && keptBytes == 0) << "round " << round;
            continue;
        }
        EXPECT_EQ(made, 1u) << "one object, one block, in round " << round;
        EXPECT_EQ(held, 1) << "round " << round;
        EXPECT_EQ(kept, 0) << "round " << round;
        EXPECT_EQ(keptBytes, 0) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Modules, ModuleAllocation, ::testing::ValuesIn(kModules), caseName);

}  // namespace
