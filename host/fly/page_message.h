// What a viewer page may ask of a live run, and the reading of its messages.
//
// A page message is one JSON object of at most kMaxPageMessage bytes with a
// "type" and exactly the fields that type has:
//   {"type":"key","code":"Digit1","down":true}
//   {"type":"focus","id":7}   {"type":"focus","step":1}   (step 1 or -1)
//   {"type":"warp","factor":10}                          (one of kWarps)
//   {"type":"pause","paused":true}
//   {"type":"step"}
// Anything else (too long, not JSON, an unknown type or field, a key the
// host's key table does not know, a value out of range) is refused.
// Reading is safe on any bytes; it is called on the server's thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "frame/host/types.h"

namespace vh::fly {

inline constexpr std::size_t kMaxPageMessage = 1024;

// The warps a page may ask for.
inline constexpr std::array<std::int64_t, 5> kWarps{1, 10, 100, 1000, 10000};
constexpr bool isWarp(std::int64_t factor) { return std::ranges::find(kWarps, factor) != kWarps.end(); }

struct PageCommand {
    enum class Kind : std::uint8_t { key, focusVessel, focusStep, warp, pause, step };
    Kind kind = Kind::step;
    DWORD key = 0;         // key: the host's key code
    bool down = false;     // key: pressed (true) or released
    std::uint64_t id = 0;  // focusVessel: the vessel's id in the viewer's messages
    int step = 0;          // focusStep: +1 next, -1 previous
    int warp = 1;          // warp: the factor
    bool paused = false;   // pause
};

std::optional<PageCommand> readPageMessage(std::string_view text);

}  // namespace vh::fly
