// Text from a module made safe to print: what a module writes or names may
// hold terminal control sequences and bytes that are not UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace vh::validate {

// Valid UTF-8 without control characters passes unchanged. A control byte
// (C0, DEL), a C1 control character and every byte that is not part of valid
// UTF-8 become \xNN, so the result is valid UTF-8 that a terminal shows as it
// is and a JSON writer accepts.
std::string printable(std::string_view text);

}  // namespace vh::validate
