// The host's account of what modules did that it refused or corrected.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/core/journal.h"
#include "host/core/records.h"

namespace vh {

// Something a module did that the host refused or corrected.
enum class MisuseKind : std::uint8_t {
    definition,  // a definition call outside ovcSetClassCaps
    nonFinite,   // a NaN or an infinity, ignored
    range,       // a thruster level or a tank mass out of range, clamped
    handle,      // a handle, file, status or object the host did not give this vessel
    other,       // anything else the host refused, an item past the number a handle holds too
};

struct Misuse {
    VesselId vessel;
    EntryPoint entry;
    MisuseKind kind;
    std::string call;
    std::string what;
};

// The module calls the host refused or corrected: every one counted by vessel
// and kind, the first few of each kept in full, and the first few of all in
// the order they came. Its memory grows with the vessels and kinds that
// misbehave, never with how often: a module that misbehaves every frame of a
// long run costs a count.
class MisuseLog {
public:
    static constexpr std::size_t kFirst = 16;     // kept of all, in order
    static constexpr std::size_t kEachKept = 16;  // kept of each vessel and kind

    struct Tally {
        VesselId vessel;
        MisuseKind kind;
        std::uint64_t count = 0;
        std::vector<Misuse> first;  // at most kEachKept
    };

    void note(Misuse misuse);
    void clear();
    bool empty() const { return size_ == 0; }
    // Every refused call, the ones not kept in full included.
    std::uint64_t size() const { return size_; }
    const std::vector<Misuse>& first() const { return first_; }
    std::uint64_t count(VesselId vessel, MisuseKind kind) const;
    // The first kEachKept of the vessel's calls of that kind.
    std::span<const Misuse> examples(VesselId vessel, MisuseKind kind) const;
    // By vessel and kind, in the order of each one's first call.
    const std::vector<Tally>& tallies() const { return tallies_; }

private:
    const Tally* find(VesselId vessel, MisuseKind kind) const;

    std::uint64_t size_ = 0;
    std::vector<Misuse> first_;
    std::vector<Tally> tallies_;
    std::unordered_map<std::uint64_t, std::size_t> index;  // vessel and kind -> tallies_
};

}  // namespace vh
