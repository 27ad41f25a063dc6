/*
 * Turns the text of a page's message into a PageCommand, or into nothing when a check fails.
 * readPageMessage() checks the length and the JSON form, then picks a reader by "type"; the reader
 * checks the names and types of the fields before it takes their values. No state is kept from one
 * message to the next.
 */
#include "host/fly/page_message.h"

#include <initializer_list>
#include <nlohmann/json.hpp>

#include "host/fly/key_table.h"

namespace vh::fly {

namespace {

using nlohmann::json;

// The object has exactly these fields besides "type".
bool hasOnly(const json& message, std::initializer_list<const char*> fields) {
    // With the count equal and each field present, no unknown field can be left over.
    if (message.size() != fields.size() + 1) return false;
    for (const char* field : fields)
        if (!message.contains(field)) return false;
    return true;
}

std::optional<PageCommand> readKey(const json& m) {
    // hasOnly() comes first because indexing a const object requires the key to exist.
    if (!hasOnly(m, {"code", "down"}) || !m["code"].is_string() || !m["down"].is_boolean()) return std::nullopt;
    const auto key = keyOfPageCode(m["code"].get_ref<const std::string&>());
    if (!key) return std::nullopt;
    PageCommand c{.kind = PageCommand::Kind::key};
    c.key = *key;
    c.down = m["down"].get<bool>();
    return c;
}

std::optional<PageCommand> readFocus(const json& m) {
    // The parser reads 7 as unsigned, -7 as signed and 7.0 as floating point, so only the first
    // passes as an id.
    if (hasOnly(m, {"id"}) && m["id"].is_number_unsigned()) {
        PageCommand c{.kind = PageCommand::Kind::focusVessel};
        c.id = m["id"].get<std::uint64_t>();
        return c;
    }
    if (hasOnly(m, {"step"}) && m["step"].is_number_integer()) {
        const auto step = m["step"].get<std::int64_t>();
        if (step != 1 && step != -1) return std::nullopt;
        PageCommand c{.kind = PageCommand::Kind::focusStep};
        c.step = static_cast<int>(step);
        return c;
    }
    return std::nullopt;
}

std::optional<PageCommand> readWarp(const json& m) {
    if (!hasOnly(m, {"factor"}) || !m["factor"].is_number_integer()) return std::nullopt;
    const auto factor = m["factor"].get<std::int64_t>();
    // Checked while still 64 bits wide: cast to int first, 4294967297 would typically become 1 and
    // pass.
    if (!isWarp(factor)) return std::nullopt;
    PageCommand c{.kind = PageCommand::Kind::warp};
    c.warp = static_cast<int>(factor);
    return c;
}

std::optional<PageCommand> readPause(const json& m) {
    if (!hasOnly(m, {"paused"}) || !m["paused"].is_boolean()) return std::nullopt;
    PageCommand c{.kind = PageCommand::Kind::pause};
    c.paused = m["paused"].get<bool>();
    return c;
}

}  // namespace

std::optional<PageCommand> readPageMessage(std::string_view text) {
    // The JSON reader would take a NUL byte for the end of the text.
    if (text.size() > kMaxPageMessage || text.find('\0') != std::string_view::npos) return std::nullopt;
    const json m = json::parse(text.begin(), text.end(), nullptr, false);
    if (!m.is_object()) return std::nullopt;  // a parse error is "discarded", not an object
    const auto type = m.find("type");
    if (type == m.end() || !type->is_string()) return std::nullopt;
    const std::string& kind = type->get_ref<const std::string&>();
    if (kind == "key") return readKey(m);
    if (kind == "focus") return readFocus(m);
    if (kind == "warp") return readWarp(m);
    if (kind == "pause") return readPause(m);
    // This type has no fields of its own, so a size of 1 means "type" stands alone.
    if (kind == "step" && m.size() == 1) return PageCommand{.kind = PageCommand::Kind::step};
    return std::nullopt;
}

}  // namespace vh::fly
