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

struct HandleFields {
    HandleKind kind;
    std::uint32_t slot;        // vessel slot (20 bits); 0 for registry handles
    std::uint32_t generation;  // vessel generation or host serial (16 bits)
    std::uint32_t index;       // creation index (20 bits)
};

inline constexpr std::uint32_t kHandleSlotLimit = 1u << 20;
inline constexpr std::uint32_t kHandleIndexLimit = 1u << 20;

constexpr std::uint64_t packHandle(const HandleFields& f) {
    return (std::uint64_t{static_cast<std::uint8_t>(f.kind)} << 56) |
           (std::uint64_t{f.generation & 0xFFFFu} << 40) |
           (std::uint64_t{f.slot & 0xFFFFFu} << 20) | std::uint64_t{f.index & 0xFFFFFu};
}

constexpr std::optional<HandleFields> unpackHandle(std::uint64_t bits, HandleKind expected) {
    if (static_cast<HandleKind>(bits >> 56) != expected) return std::nullopt;
    return HandleFields{expected, static_cast<std::uint32_t>((bits >> 20) & 0xFFFFFu),
                        static_cast<std::uint32_t>((bits >> 40) & 0xFFFFu),
                        static_cast<std::uint32_t>(bits & 0xFFFFFu)};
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
