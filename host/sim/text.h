// Small text helpers shared by the scenario reader, the trace and the logs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vh::text {

// Without leading and trailing blanks (space, tab, CR).
std::string_view trim(std::string_view s);
// The whitespace-separated words of a line.
std::vector<std::string_view> words(std::string_view line);
// A finite decimal number, the whole text (a leading '+' allowed).
std::optional<double> parseNumber(std::string_view text);
// A non-negative integer, the whole text.
std::optional<std::uint32_t> parseIndex(std::string_view text);
// The shortest text that reads back as the same double, into `out`; returns
// the number of characters written (at most 32).
std::size_t formatShortest(double value, char* out);
// The same as a string.
std::string shortest(double value);
// Fixed-point text with `decimals` digits after the point.
std::string fixed(double value, int decimals);
// Text as a quoted string for messages: "name", its control characters and
// bytes that are not UTF-8 escaped (see printable()).
std::string inQuotes(std::string_view value);
// Text padded with spaces to `width` bytes: after it (a left-aligned column)
// or before it (right-aligned); text as wide or wider stays as it is.
std::string padded(const std::string& s, std::size_t width);
std::string rightAligned(const std::string& s, std::size_t width);

}  // namespace vh::text
