// Text from a scenario or a module made safe to show: a vessel's name, a
// class name or a message a module hands over may hold terminal control
// sequences (ESC ]0;...BEL retitles a terminal, ESC [2J clears it) and bytes
// that are not UTF-8. Every place that writes such text to a terminal or a
// readable file goes through these functions.
#pragma once

#include <string>
#include <string_view>

namespace vh {

// Valid UTF-8 without control characters passes unchanged. A control byte
// (C0, DEL), a C1 control character and every byte that is not part of valid
// UTF-8 become \xNN, so the result is valid UTF-8 that a terminal shows as it
// is and a JSON writer accepts. Printable text stays as it is: the function
// may be applied twice.
std::string printable(std::string_view text);
// The same, appended to `out` (no allocation once `out` has the capacity).
void appendPrintable(std::string& out, std::string_view text);

// For files another program reads (the CSV trace): control characters become
// \xNN as above, and each invalid UTF-8 sequence becomes one U+FFFD, the
// standard mark of a lost character, as the JSON outputs write it.
void appendWellFormed(std::string& out, std::string_view text);

}  // namespace vh
