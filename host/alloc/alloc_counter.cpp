// Counts heap allocations by standing in for the C allocator. C++ new goes
// through malloc, so one set of counters sees both. Under AddressSanitizer
// the sanitizer owns the allocator, and its allocation hooks count instead.
#include "host/alloc/alloc_counter.h"

#include <atomic>
#include <cstdlib>

#include <malloc.h>

namespace {

// Relaxed order is enough because no other data is published through these counters. They are
// constant-initialized, so allocations made by earlier static constructors are counted too.
std::atomic<std::uint64_t> allocationCount{0};
// Signed, so releasing a block that was never counted, such as one made before the sanitizer hooks
// went in, goes below zero instead of wrapping.
std::atomic<std::int64_t> liveBytes{0};
std::atomic<std::int64_t> liveBlocks{0};

void noteAllocation(std::size_t bytes) {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    liveBytes.fetch_add(static_cast<std::int64_t>(bytes), std::memory_order_relaxed);
    liveBlocks.fetch_add(1, std::memory_order_relaxed);
}

void noteRelease(std::size_t bytes) {
    liveBytes.fetch_sub(static_cast<std::int64_t>(bytes), std::memory_order_relaxed);
    liveBlocks.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)

extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                              void (*free_hook)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* p);
}

namespace {

void onMalloc(const volatile void*, std::size_t size) { noteAllocation(size); }
void onFree(const volatile void* p) {
    // The hook gets only the pointer, so the size is asked of the sanitizer.
    if (p != nullptr) noteRelease(__sanitizer_get_allocated_size(p));
}

// Installed during static initialization. A result of 0 means the hooks were not taken, and
// counting() then reports false.
const bool hooksInstalled = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;

}  // namespace

namespace vh::alloc {
bool counting() { return hooksInstalled; }
}  // namespace vh::alloc

#else

extern "C" {
// glibc's own entry points. Calling malloc from the replacement below would recurse into itself.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);

void* malloc(std::size_t size) {
    void* p = __libc_malloc(size);
    // Counts the usable size, not the requested one, because free can ask for that same figure
    // again. If 100 bytes requested yield 104 usable, 104 are added and later 104 removed.
    if (p != nullptr) noteAllocation(malloc_usable_size(p));
    return p;
}

void* calloc(std::size_t count, std::size_t size) {
    void* p = __libc_calloc(count, size);
    if (p != nullptr) noteAllocation(malloc_usable_size(p));
    return p;
}

void* realloc(void* old, std::size_t size) {
    // Read first, since the old block may be gone after the call.
    const std::size_t before = old != nullptr ? malloc_usable_size(old) : 0;
    void* p = __libc_realloc(old, size);
    // A failed realloc keeps the old block; glibc frees it for a size of 0
    // and returns null.
    if (p == nullptr && size != 0) return nullptr;
    // A resize counts as one release and one new allocation, so the block count stays level while
    // the allocation count rises by one. With size 0 only the release is noted.
    if (old != nullptr) noteRelease(before);
    if (p != nullptr) noteAllocation(malloc_usable_size(p));
    return p;
}

void* memalign(std::size_t alignment, std::size_t size) {
    void* p = __libc_memalign(alignment, size);
    if (p != nullptr) noteAllocation(malloc_usable_size(p));
    return p;
}

// Counted once, inside memalign.
void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    void* p = memalign(alignment, size);
    // Failure is returned as the error code, and *out stays untouched.
    if (p == nullptr) return 12;  // ENOMEM
    *out = p;
    return 0;
}

void free(void* p) {
    // Without this return, freeing null would still take one off the block count.
    if (p == nullptr) return;
    noteRelease(malloc_usable_size(p));
    __libc_free(p);
}
}

namespace vh::alloc {
bool counting() { return true; }
}  // namespace vh::alloc

#endif

namespace vh::alloc {

// Each figure is loaded on its own, so while other threads allocate, the three may belong to
// different moments.
std::uint64_t allocations() { return allocationCount.load(std::memory_order_relaxed); }
std::int64_t bytesInUse() { return liveBytes.load(std::memory_order_relaxed); }
std::int64_t blocksInUse() { return liveBlocks.load(std::memory_order_relaxed); }

}  // namespace vh::alloc
