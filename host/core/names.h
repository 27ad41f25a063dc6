// The nearest of some names to a mistyped one, for "did you mean" messages:
// a command, a vessel class.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace vh {

// Edits from `a` to `b`, letter case aside: insertions, deletions, changes and
// swaps of neighbours each count one.
std::size_t nameDistance(std::string_view a, std::string_view b);

// The name of `names` nearest to `word` when it is close enough to be what
// was meant (at most two edits, or a third of the word), else null.
const std::string* closeName(std::string_view word, std::span<const std::string> names);

}  // namespace vh
