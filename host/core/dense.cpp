#include "host/core/dense.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace vh {

// Maps twice the size and keeps the aligned middle: a fresh mapping, whose
// pages nothing has touched with small pages yet.
HugeChunk::HugeChunk() {
    void* mapped = mmap(nullptr, 2 * kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kBytes - 1) / kBytes * kBytes;
    if (aligned > start) munmap(mapped, aligned - start);
    if (aligned + kBytes < start + 2 * kBytes) munmap(reinterpret_cast<void*>(aligned + kBytes), start + kBytes - aligned);
    bytes = reinterpret_cast<std::byte*>(aligned);
    madvise(bytes, kBytes, MADV_HUGEPAGE);
}

HugeChunk::~HugeChunk() {
    if (bytes != nullptr) munmap(bytes, kBytes);
}

}  // namespace vh
