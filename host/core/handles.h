// Opaque handles as the host issues them.
//
// A handle packs its kind, the owning vessel's slot and generation, and the
// object's index in creation order, so the host resolves it in constant time
// and refuses a handle of another kind, another vessel or a deleted vessel.
// Mesh and texture handles carry the issuing host's serial instead of a vessel.
#pragma once

#include <cstdint>
#include <optional>

namespace vh {

static_assert(sizeof(void*) == 8, "handles are packed into 64-bit pointers");

enum class HandleKind : std::uint8_t {
    vessel = 0x5A,
    propellant,
    thruster,
    group,
    attachment,
    mesh,
    texture,
    file,
};

// The fields' widths in a handle, from the lowest bit: index, slot,
// generation, then the kind in the top byte. Every mask and limit below
// follows from them.
inline constexpr unsigned kHandleIndexBits = 20;
inline constexpr unsigned kHandleSlotBits = 20;
inline constexpr unsigned kHandleGenerationBits = 16;
inline constexpr unsigned kHandleKindBits = 8;
static_assert(kHandleIndexBits + kHandleSlotBits + kHandleGenerationBits + kHandleKindBits == 64,
              "the fields fill a handle");

inline constexpr unsigned kHandleSlotShift = kHandleIndexBits;
inline constexpr unsigned kHandleGenerationShift = kHandleSlotShift + kHandleSlotBits;
inline constexpr unsigned kHandleKindShift = kHandleGenerationShift + kHandleGenerationBits;

// How many vessels a host holds at once, and how many items of one kind
// (tanks, thrusters, groups, attachment points, meshes or textures of the
// registry) a vessel or a host may create: one more would share a handle.
inline constexpr std::uint32_t kHandleSlotLimit = 1u << kHandleSlotBits;
inline constexpr std::uint32_t kHandleIndexLimit = 1u << kHandleIndexBits;
inline constexpr std::uint32_t kHandleSlotMask = kHandleSlotLimit - 1;
inline constexpr std::uint32_t kHandleIndexMask = kHandleIndexLimit - 1;
// A slot's generation counts within this mask, and wraps to 0 past it.
inline constexpr std::uint32_t kHandleGenerationMask = (1u << kHandleGenerationBits) - 1;

struct HandleFields {
    HandleKind kind;
    std::uint32_t slot;        // vessel slot; 0 for registry handles
    std::uint32_t generation;  // vessel generation or host serial
    std::uint32_t index;       // creation index
};

constexpr std::uint64_t packHandle(const HandleFields& f) {
    return (std::uint64_t{static_cast<std::uint8_t>(f.kind)} << kHandleKindShift) |
           (std::uint64_t{f.generation & kHandleGenerationMask} << kHandleGenerationShift) |
           (std::uint64_t{f.slot & kHandleSlotMask} << kHandleSlotShift) | std::uint64_t{f.index & kHandleIndexMask};
}

constexpr std::optional<HandleFields> unpackHandle(std::uint64_t bits, HandleKind expected) {
    if (static_cast<HandleKind>(bits >> kHandleKindShift) != expected) return std::nullopt;
    return HandleFields{expected, static_cast<std::uint32_t>((bits >> kHandleSlotShift) & kHandleSlotMask),
                        static_cast<std::uint32_t>((bits >> kHandleGenerationShift) & kHandleGenerationMask),
                        static_cast<std::uint32_t>(bits & kHandleIndexMask)};
}

template <class Handle>
Handle toHandle(const HandleFields& f) {
    return reinterpret_cast<Handle>(static_cast<std::uintptr_t>(packHandle(f)));
}

template <class Handle>
std::optional<HandleFields> fromHandle(Handle h, HandleKind expected) {
    if (h == nullptr) return std::nullopt;
    return unpackHandle(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(h)), expected);
}

}  // namespace vh
