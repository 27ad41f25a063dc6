/*
 * Puts a finding on stderr in a fixed order: headline, diagnostics, the texts, then the place
 * where they part. It flushes before aborting.
 */
#include "fuzz/support.h"

#include <cstdio>
#include <cstdlib>

namespace vf {

namespace {

void show(const char* title, std::string_view text) {
    if (text.empty()) return;
    // The length is passed as the precision because a string_view need not end in a zero byte.
    std::fprintf(stderr, "--- %s (%zu bytes) ---\n%.*s\n--- end ---\n", title, text.size(),
                 static_cast<int>(text.size()), text.data());
}

// The first line where the two texts differ, for a reader who has to find it.
void showFirstDifference(std::string_view a, std::string_view b) {
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    // Equal texts end here. If one text is the start of the other, the shorter one's length is the
    // differing byte.
    if (at == a.size() && at == b.size()) return;
    int line = 1;
    for (std::size_t i = 0; i < at; ++i) line += a[i] == '\n' ? 1 : 0;
    std::fprintf(stderr, "the texts first differ at byte %zu, line %d\n", at, line);
}

}  // namespace

void finding(std::string_view what, const std::vector<vh::Diagnostic>& diagnostics, std::string_view first,
             std::string_view second) {
    std::fprintf(stderr, "FINDING: %.*s\n", static_cast<int>(what.size()), what.data());
    for (const vh::Diagnostic& d : diagnostics) std::fprintf(stderr, "  %s\n", d.text().c_str());
    show("first text", first);
    show("second text", second);
    if (!first.empty() && !second.empty()) showFirstDifference(first, second);
    std::fflush(stderr);
    std::abort();
}

}  // namespace vf
