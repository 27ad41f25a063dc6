// Heap accounting for tests and the validator: every allocation in the
// process (malloc and C++ new alike, modules included) is counted.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vh::alloc {

// Whether this build counts allocations.
bool counting();
// Heap allocations made by the process so far.
std::uint64_t allocations();
// Bytes currently allocated on the heap (usable sizes).
std::int64_t bytesInUse();
// Heap blocks currently allocated: made and not yet freed.
std::int64_t blocksInUse();

}  // namespace vh::alloc
