// Dense storage for the vessels' state.
//
// A frame reads every vessel's tanks, levels, thrusters, attachment points
// and body. Each kind lives in a pool of its own: the runs of one vessel
// after another in large blocks, in the order the vessels defined them, so
// that a pass over the fleet reads each kind as one stream instead of a heap
// block per vessel. A run never moves while it lives (a handle or a reference
// to an item stays good); a run that outgrows its capacity moves once to
// twice the capacity, and a freed run serves the next run of its capacity.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vh {

// A block of 2 MiB at a multiple of 2 MiB, mapped afresh and marked for
// the kernel to back with one huge page: a pass over a large fleet's items
// then needs one entry of the processor's address cache (TLB) for 2 MiB of
// them, where 4 KiB pages need 512. Where the kernel has no huge page to
// give, the block keeps small ones.
class HugeChunk {
public:
    static constexpr std::size_t kBytes = std::size_t{2} << 20;

    HugeChunk();
    HugeChunk(HugeChunk&& other) noexcept : bytes(std::exchange(other.bytes, nullptr)) {}
    HugeChunk& operator=(HugeChunk&&) = delete;
    ~HugeChunk();
    std::byte* data() const { return bytes; }

private:
    std::byte* bytes;
};

// Where one host's pools and slot arrays take their blocks, which it keeps
// until it goes. The first 2 MiB come from the heap, so that a small world
// keeps the few small pages it fills; the further blocks are cut from huge
// chunks, one after another. A large fleet's records, bodies and runs then
// lie in huge pages off the general heap, away from the modules' objects
// made there between them: its timesteps take a quarter less (BENCHMARKS.md).
class BlockSource {
public:
    static constexpr std::size_t kAlign = 64;

    BlockSource() = default;
    BlockSource(const BlockSource&) = delete;
    BlockSource& operator=(const BlockSource&) = delete;
    ~BlockSource();

    // Uninitialised storage for `bytes`, at a multiple of 64 bytes.
    void* take(std::size_t bytes);

private:
    void* fromHeap(std::size_t bytes);

    std::vector<void*> heapBlocks;
    std::vector<HugeChunk> chunks;
    std::size_t fromHeapSoFar = 0;
    std::size_t usedOfChunk = HugeChunk::kBytes;  // of the last chunk
};

// Storage for runs of T, in blocks that never move. A run's capacity is a
// power of two of items.
template <class T>
class RunPool {
public:
    static constexpr std::size_t kBlockItems = std::max<std::size_t>(4096 / sizeof(T), 64) * 8;

    explicit RunPool(BlockSource& from) : source(from) {}
    RunPool(const RunPool&) = delete;
    RunPool& operator=(const RunPool&) = delete;

    // Uninitialised storage for `capacity` items (a power of two). Where an
    // item's size is a power of two, the run starts at a multiple of its size
    // up to a cache line, so that a run of a line or less fills one line.
    T* acquire(std::uint32_t capacity) {
        Spare& freed = spareOfSize(capacity);
        if (!freed.runs.empty()) {
            T* run = freed.runs.back();
            freed.runs.pop_back();
            return run;
        }
        // The list of freed runs has a place for every run of this capacity,
        // so that releasing one (a vessel's deletion) allocates nothing.
        if (++freed.made > freed.runs.capacity()) freed.runs.reserve(std::max(freed.made, 2 * freed.runs.capacity()));
        if (capacity > kBlockItems) return addBlock(capacity);  // a block of its own
        std::size_t start = aligned(used, capacity);
        if (blocks.empty() || start + capacity > blocks[current].size) {
            current = blocks.size();
            addBlock(kBlockItems);
            start = 0;
        }
        used = start + capacity;
        return blocks[current].items + start;
    }
    // A run released, its items destroyed already.
    void release(T* run, std::uint32_t capacity) { spareOfSize(capacity).runs.push_back(run); }

private:
    // A cache line: every block the source gives starts on one.
    static constexpr std::size_t kLine = BlockSource::kAlign;
    struct Block {
        T* items;
        std::size_t size;
    };
    // The first item at or after `at` where a run of `capacity` items may start.
    static std::size_t aligned(std::size_t at, std::uint32_t capacity) {
        if constexpr (!std::has_single_bit(sizeof(T)) || sizeof(T) > kLine) {
            return at;
        } else {
            const std::size_t step = std::min<std::size_t>(capacity, kLine / sizeof(T));
            return (at + step - 1) / step * step;
        }
    }
    T* addBlock(std::size_t size) {
        blocks.reserve(blocks.size() + 1);
        void* memory = source.take(size * sizeof(T));
        blocks.push_back(Block{static_cast<T*>(memory), size});
        return blocks.back().items;
    }
    struct Spare {
        std::vector<T*> runs;
        std::size_t made = 0;  // runs of this size cut so far
    };
    Spare& spareOfSize(std::uint32_t capacity) {
        const std::size_t order = static_cast<std::size_t>(std::countr_zero(capacity));
        if (order >= spare.size()) spare.resize(order + 1);
        return spare[order];
    }

    BlockSource& source;
    std::vector<Block> blocks;
    std::size_t current = 0;  // the block new runs are cut from
    std::size_t used = 0;     // items cut from it
    std::vector<Spare> spare;  // freed runs by the log2 of their capacity
};

// One vessel's run of T in a pool: a vector's interface for reading, its
// items in the pool's storage. A run is 16 bytes; it does not keep its pool, so
// what adds to it or lets it go names the pool, and the owner releases every
// run before the run goes.
template <class T>
class DenseRun {
public:
    using value_type = T;
    using size_type = std::size_t;
    using iterator = T*;
    using const_iterator = const T*;
    using reference = T&;
    using const_reference = const T&;

    DenseRun() = default;
    DenseRun(const DenseRun&) = delete;
    DenseRun& operator=(const DenseRun&) = delete;

    std::size_t size() const { return count; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return count == 0; }
    T* data() { return items; }
    const T* data() const { return items; }
    T* begin() { return items; }
    T* end() { return items + count; }
    const T* begin() const { return items; }
    const T* end() const { return items + count; }
    T& operator[](std::size_t i) { return items[i]; }
    const T& operator[](std::size_t i) const { return items[i]; }
    T& at(std::size_t i) { return items[checked(i)]; }
    const T& at(std::size_t i) const { return items[checked(i)]; }
    T& back() { return items[count - 1]; }
    const T& back() const { return items[count - 1]; }

    template <class... Args>
    T& emplace_back(RunPool<T>& pool, Args&&... args) {
        if (count == capacity_) grow(pool);
        T* made = std::construct_at(items + count, std::forward<Args>(args)...);
        ++count;
        return *made;
    }
    void clear() {
        std::destroy_n(items, count);
        count = 0;
    }
    // Destroys the items and releases the run to the pool it came from.
    void release(RunPool<T>& pool) {
        clear();
        if (items != nullptr) pool.release(items, capacity_);
        items = nullptr;
        capacity_ = 0;
    }

    friend bool operator==(const DenseRun& a, const DenseRun& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    std::size_t checked(std::size_t i) const {
        if (i >= count) throw std::out_of_range("DenseRun::at");
        return i;
    }
    void grow(RunPool<T>& pool) {
        const std::uint32_t larger = capacity_ == 0 ? 1 : capacity_ * 2;
        T* moved = pool.acquire(larger);
        std::uninitialized_move_n(items, count, moved);
        std::destroy_n(items, count);
        if (items != nullptr) pool.release(items, capacity_);
        items = moved;
        capacity_ = larger;
    }

    T* items = nullptr;
    std::uint32_t count = 0;
    std::uint32_t capacity_ = 0;
};

// Storage for one T at each slot of the host's table, in blocks that never
// move: the item of a slot keeps its place while it lives, and the items of
// neighbouring slots lie side by side. The owner makes and unmakes each item.
template <class T>
class SlotArray {
public:
    static constexpr std::size_t kBlockItems = 256;

    explicit SlotArray(BlockSource& from) : source(from) {}
    SlotArray(const SlotArray&) = delete;
    SlotArray& operator=(const SlotArray&) = delete;

    template <class... Args>
    T& make(std::uint32_t slot, Args&&... args) {
        const std::size_t block = slot / kBlockItems;
        while (blocks.size() <= block) addBlock();
        return *std::construct_at(storage(slot), std::forward<Args>(args)...);
    }
    void unmake(std::uint32_t slot) { std::destroy_at(&(*this)[slot]); }
    T& operator[](std::uint32_t slot) { return *std::launder(storage(slot)); }

private:
    struct alignas(T) Cell {
        std::byte bytes[sizeof(T)];
    };
    static_assert(alignof(Cell) <= BlockSource::kAlign, "a block's first cell is aligned for T");

    T* storage(std::uint32_t slot) {
        return reinterpret_cast<T*>(blocks[slot / kBlockItems][slot % kBlockItems].bytes);
    }
    void addBlock() { blocks.push_back(static_cast<Cell*>(source.take(kBlockItems * sizeof(Cell)))); }

    BlockSource& source;
    std::vector<Cell*> blocks;
};

}  // namespace vh
