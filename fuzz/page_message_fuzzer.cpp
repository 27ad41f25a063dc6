// Any bytes, as a message from a viewer page: the reader never crashes or
// trips a sanitizer, refuses what is over the size cap, and a command it
// accepts is in range and reads back the same from its own plain form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "host/fly/key_table.h"
#include "host/fly/page_message.h"

namespace {

using vh::fly::PageCommand;

std::string codeOf(DWORD key) {
    for (const vh::fly::PageKey& k : vh::fly::pageKeys())
        if (k.key == key) return std::string(k.code);
    std::abort();  // an accepted key the table cannot name
}

std::string plainForm(const PageCommand& c) {
    using Kind = PageCommand::Kind;
    using nlohmann::json;
    switch (c.kind) {
        case Kind::key: return json{{"type", "key"}, {"code", codeOf(c.key)}, {"down", c.down}}.dump();
        case Kind::focusVessel: return json{{"type", "focus"}, {"id", c.id}}.dump();
        case Kind::focusStep: return json{{"type", "focus"}, {"step", c.step}}.dump();
        case Kind::warp: return json{{"type", "warp"}, {"factor", c.warp}}.dump();
        case Kind::pause: return json{{"type", "pause"}, {"paused", c.paused}}.dump();
        case Kind::step: return json{{"type", "step"}}.dump();
    }
    std::abort();
}

bool same(const PageCommand& a, const PageCommand& b) {
    return a.kind == b.kind && a.key == b.key && a.down == b.down && a.id == b.id && a.step == b.step &&
           a.warp == b.warp && a.paused == b.paused;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto command = vh::fly::readPageMessage(text);
    if (!command) return 0;
    if (size > vh::fly::kMaxPageMessage) std::abort();
    if (command->kind == PageCommand::Kind::warp && !vh::fly::isWarp(command->warp)) std::abort();
    if (command->kind == PageCommand::Kind::focusStep && command->step != 1 && command->step != -1) std::abort();
    const auto again = vh::fly::readPageMessage(plainForm(*command));
    if (!again || !same(*again, *command)) std::abort();
    return 0;
}
