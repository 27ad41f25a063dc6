/*
 * Gets the memory behind the pools: aligned heap blocks until 2 MiB have been handed out, then
 * slices of huge chunks. take() chooses between them, and what it hands out stays allocated until
 * the BlockSource is destroyed.
 */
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
    // Rounds up to a multiple of kBytes: a mapping at 3 MiB is kept from 4 to 6 MiB, and 1 MiB is
    // unmapped at each end.
    const std::uintptr_t aligned = (start + kBytes - 1) / kBytes * kBytes;
    if (aligned > start) munmap(mapped, aligned - start);
    if (aligned + kBytes < start + 2 * kBytes) munmap(reinterpret_cast<void*>(aligned + kBytes), start + kBytes - aligned);
    bytes = reinterpret_cast<std::byte*>(aligned);
    madvise(bytes, kBytes, MADV_HUGEPAGE);
}

HugeChunk::~HugeChunk() {
    if (bytes != nullptr) munmap(bytes, kBytes);
}

BlockSource::~BlockSource() {
    for (void* block : heapBlocks) ::operator delete(block, std::align_val_t{kAlign});
}

void* BlockSource::take(std::size_t bytes) {
    bytes = (bytes + kAlign - 1) / kAlign * kAlign;
    if (fromHeapSoFar < HugeChunk::kBytes || bytes > HugeChunk::kBytes) return fromHeap(bytes);
    // usedOfChunk starts full, so the first call here makes a chunk.
    if (usedOfChunk + bytes > HugeChunk::kBytes) {
        chunks.emplace_back();
        usedOfChunk = 0;
    }
    void* block = chunks.back().data() + usedOfChunk;
    usedOfChunk += bytes;
    return block;
}

void* BlockSource::fromHeap(std::size_t bytes) {
    // Room first, so that push_back() cannot throw and lose the new block.
    heapBlocks.reserve(heapBlocks.size() + 1);
    void* block = ::operator new(bytes, std::align_val_t{kAlign});
    heapBlocks.push_back(block);
    fromHeapSoFar += bytes;
    return block;
}

}  // namespace vh
