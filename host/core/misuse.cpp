// The misuse log: every refusal counted by vessel and kind, the first few kept.
#include "host/core/misuse.h"

#include "host/core/handles.h"
#include "host/core/host.h"

namespace vh {

// The entry point comes from the context CallScope sets, so in nested module calls a refusal is
// put down to the innermost one.
void Host::noteMisuse(VesselId vessel, const char* call, MisuseKind kind, std::string what) {
    misuses_.note(Misuse{vessel, running.entry, kind, call, std::move(what)});
}

namespace {

std::uint64_t misuseKey(VesselId vessel, MisuseKind kind) {
    // A slot above the generation above the kind: the fields do not overlap.
    static_assert(kHandleGenerationBits + 8 <= 32 && kHandleSlotBits <= 32);
    // Slot 3, a masked generation of 5 and kind range (2) give 0x300000502.
    return std::uint64_t{vessel.slot} << 32 | std::uint64_t{vessel.generation & kHandleGenerationMask} << 8 |
           static_cast<std::uint64_t>(kind);
}

}  // namespace

void MisuseLog::note(Misuse misuse) {
    ++size_;
    // The size before the append is the position the new tally will take; a key already present
    // keeps its old one. Positions stay right when tallies_ reallocates, where pointers would not.
    const auto [at, added] = index.try_emplace(misuseKey(misuse.vessel, misuse.kind), tallies_.size());
    if (added) tallies_.push_back(Tally{misuse.vessel, misuse.kind, 0, {}});
    Tally& tally = tallies_[at->second];
    ++tally.count;
    // This must copy, since the next line may move the same misuse into its tally.
    if (first_.size() < kFirst) first_.push_back(misuse);
    if (tally.first.size() < kEachKept) tally.first.push_back(std::move(misuse));
}

void MisuseLog::clear() {
    size_ = 0;
    first_.clear();
    tallies_.clear();
    index.clear();
}

// The pointer holds only until the next note() or clear(), which may move or drop the tallies.
const MisuseLog::Tally* MisuseLog::find(VesselId vessel, MisuseKind kind) const {
    const auto found = index.find(misuseKey(vessel, kind));
    return found == index.end() ? nullptr : &tallies_[found->second];
}

std::uint64_t MisuseLog::count(VesselId vessel, MisuseKind kind) const {
    const Tally* tally = find(vessel, kind);
    return tally != nullptr ? tally->count : 0;
}

std::span<const Misuse> MisuseLog::examples(VesselId vessel, MisuseKind kind) const {
    const Tally* tally = find(vessel, kind);
    return tally != nullptr ? std::span<const Misuse>(tally->first) : std::span<const Misuse>();
}

}  // namespace vh
