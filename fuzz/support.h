// What the fuzz targets share: the input as text, and a finding reported
// with everything needed to reproduce it before the process stops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/state.h"

namespace vf {

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Prints what went wrong, the diagnostics and the texts involved, then
// aborts so that libFuzzer keeps the input as a crash artifact.
[[noreturn]] void finding(std::string_view what, const std::vector<vh::Diagnostic>& diagnostics = {},
                          std::string_view first = {}, std::string_view second = {});

}  // namespace vf
