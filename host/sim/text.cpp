/*
 * Splits, parses and formats short pieces of text. The parsers accept a text when the whole of it
 * is used up, and otherwise return nothing instead of a partial value. Numbers are written through
 * std::to_chars where possible, which ignores the locale. trim() and words() return views into the
 * caller's text, which has to outlive them.
 */
#include "host/sim/text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "host/core/printable.h"

namespace vh::text {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

std::string_view trim(std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && blank(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !blank(line[i])) ++i;
        // Blanks at the end of the line leave an empty span here, which is not a word: "a  b "
        // gives "a" and "b".
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

std::optional<double> parseNumber(std::string_view text) {
    // std::from_chars does not accept a leading plus sign, so it is dropped first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so "1.5x" is caught by the end test.
    // It also reads "inf" and "nan", which the finiteness test turns away.
    if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<std::uint32_t> parseIndex(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The unsigned type admits no sign, so "-1" fails, and 4294967296 fails as out of range.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::size_t formatShortest(double value, char* out) {
    // Negative zero compares equal to zero, so this replaces it with the positive one.
    if (value == 0.0) value = 0.0;  // no "-0"
    const double magnitude = std::abs(value);
    // Plain digits for everyday magnitudes (100000, not 1e+05).
    if (magnitude >= 1e-4 && magnitude < 1e15) {
        const auto [end, ec] = std::to_chars(out, out + 32, value, std::chars_format::fixed);
        if (ec == std::errc{}) return static_cast<std::size_t>(end - out);
    }
    // Very large and very small values take the shorter of plain and exponent form, as 1e-05 for
    // 0.00001. No terminating zero is written, so callers must use the returned length.
    const auto [end, ec] = std::to_chars(out, out + 32, value);
    return ec == std::errc{} ? static_cast<std::size_t>(end - out) : 0;
}

std::string shortest(double value) {
    char buffer[32];
    return std::string(buffer, formatShortest(value, buffer));
}

std::string fixed(double value, int decimals) {
    char buffer[64];
    // A value that would round to zero is made zero first, so no "-0.00" appears: for -0.004 with
    // 2 decimals the threshold is 0.005.
    const double rounded = std::abs(value) < 0.5 * std::pow(10.0, -decimals) ? 0.0 : value;
    // The same digits as printf's, without its locale and stream machinery.
    if (std::isfinite(rounded)) {
        const auto [end, ec] =
            std::to_chars(buffer, buffer + sizeof buffer - 1, rounded, std::chars_format::fixed, decimals);
        if (ec == std::errc{}) return std::string(buffer, end);
    }
    // Reached by values that are not finite or whose digits do not fit the buffer; snprintf writes
    // at most 63 characters and the terminator.
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, rounded);
    return buffer;
}

std::string inQuotes(std::string_view value) { return "\"" + printable(value) + "\""; }

std::string padded(const std::string& s, std::size_t width) {
    // The width is compared first because the unsigned subtraction would wrap for a longer text.
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

std::string rightAligned(const std::string& s, std::size_t width) {
    return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

}  // namespace vh::text
