// The host's key table: a page's physical key (the browser's KeyboardEvent
// code, "Digit1", "NumpadDivide", "ShiftLeft") to the key code a module gets.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "frame/host/types.h"

namespace vh::fly {

struct PageKey {
    std::string_view code;  // KeyboardEvent.code
    DWORD key;              // OAPI_KEY_*
};

// Every physical key the host knows, in no particular order.
std::span<const PageKey> pageKeys();
// The key code of a physical key; nothing for a key the host does not know.
std::optional<DWORD> keyOfPageCode(std::string_view code);

}  // namespace vh::fly
