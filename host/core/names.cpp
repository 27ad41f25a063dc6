/*
 * Measures how many edits part two names and picks the nearest candidate within a limit that grows
 * with the word's length.
 */
#include "host/core/names.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace vh {

namespace {
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
}  // namespace

std::size_t nameDistance(std::string_view a, std::string_view b) {
    // Three rows of the edit table: two back for a swap, one back, this one.
    std::vector<std::size_t> twoBack(b.size() + 1), back(b.size() + 1), row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) back[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t change = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
            row[j] = std::min({back[j] + 1, row[j - 1] + 1, back[j - 1] + change});
            // For "ab" and "ba" this takes twoBack[0] + 1 = 1, where two changes would cost 2.
            if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1]))
                row[j] = std::min(row[j], twoBack[j - 2] + 1);
        }
        // Rotates the rows: the finished one becomes `back`, and the oldest is reused and
        // overwritten.
        std::swap(twoBack, back);
        std::swap(back, row);
    }
    return back[b.size()];
}

const std::string* closeName(std::string_view word, std::span<const std::string> names) {
    const std::string* nearest = nullptr;
    std::size_t best = SIZE_MAX;
    for (const std::string& name : names)
        if (const std::size_t distance = nameDistance(word, name); distance < best)
            best = distance, nearest = &name;
    // Words of up to 8 letters allow 2 edits, 9 letters allow 3. A tie keeps the earlier name, and
    // an empty list gives null.
    return best <= std::max<std::size_t>(2, word.size() / 3) ? nearest : nullptr;
}

}  // namespace vh
