// A host-wide registry of names (the meshes, the exhaust textures): each
// name registered once, numbered in the order it came.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/core/handles.h"
#include "host/core/records.h"

namespace vh {

class NameRegistry {
public:
    // The name's number, registering it when new; kNone when it is new and
    // the registry holds kHandleIndexLimit names, as many as a handle numbers.
    std::uint32_t acquire(std::string_view name) {
        if (const auto found = numbers.find(name); found != numbers.end()) return found->second;
        if (names.size() >= kHandleIndexLimit) return kNone;
        const auto number = static_cast<std::uint32_t>(names.size());
        names.emplace_back(name);
        numbers.emplace(names.back(), number);
        return number;
    }
    std::size_t size() const { return names.size(); }
    // Every name, at its number.
    const std::vector<std::string>& entries() const { return names; }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::vector<std::string> names;
    std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> numbers;
};

}  // namespace vh
