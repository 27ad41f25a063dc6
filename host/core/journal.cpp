/*
 * Turns the arguments of a module's host calls into the text the journal stores. Journal::record,
 * a template in the header, picks a formatArg overload by each argument's type and joins the
 * results with commas. The overloads for doubles and vectors share formatNumber, and the one for
 * handle lists builds on the one for single handles. The two lines functions then copy the stored
 * texts out, for one vessel or for the whole journal.
 */
#include "host/core/journal.h"

#include <array>
#include <charconv>
#include <cmath>

namespace vh {

const char* entryPointName(EntryPoint e) {
    switch (e) {
        case EntryPoint::none: return "none";
        case EntryPoint::init: return "ovcInit";
        case EntryPoint::exit: return "ovcExit";
        case EntryPoint::setClassCaps: return "ovcSetClassCaps";
        case EntryPoint::loadState: return "ovcLoadStateEx";
        case EntryPoint::saveState: return "ovcSaveState";
        case EntryPoint::timestep: return "ovcTimestep";
        case EntryPoint::consumeKey: return "ovcConsumeBufferedKey";
    }
    return "none";
}

std::string formatNumber(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // Both zeros compare equal to 0.0, so only the sign bit tells them apart.
    if (value == 0.0) return std::signbit(value) ? "-0" : "0";
    std::array<char, 64> buffer{};
    // With no precision given, to_chars writes the fewest digits that read back exactly. A value
    // such as 1e300 needs more than 64 characters in fixed form, so ec reports a failure and the
    // empty string leads to the second conversion.
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                   std::chars_format::fixed);
    std::string fixed = ec == std::errc{} ? std::string(buffer.data(), end) : std::string{};
    // Plain decimal unless that is absurdly long (tiny or huge magnitudes).
    if (!fixed.empty() && fixed.size() <= 24) return fixed;
    // Without a format, to_chars takes the shorter of fixed and scientific: 1e-30, 32 characters
    // in fixed form, becomes "1e-30". The shortest form of a double fits in 24 characters, so this
    // call cannot run out of buffer.
    auto [end2, ec2] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), end2);
}

std::string formatArg(double value) { return formatNumber(value); }
std::string formatArg(int value) { return std::to_string(value); }
std::string formatArg(unsigned value) { return std::to_string(value); }
std::string formatArg(bool value) { return value ? "true" : "false"; }

std::string formatArg(const Vec3& value) {
    return "(" + formatNumber(value.x) + ", " + formatNumber(value.y) + ", " + formatNumber(value.z) + ")";
}

std::string formatArg(const char* value) {
    if (value == nullptr) return "null";
    std::string out = "\"";
    for (const char* c = value; *c != '\0'; ++c) {
        if (*c == '"' || *c == '\\') out += '\\';
        out += *c;
    }
    return out + "\"";
}

const char* groupTypeName(THGROUP_TYPE type) {
    static constexpr std::array<const char*, 15> names = {
        "THGROUP_MAIN",          "THGROUP_RETRO",        "THGROUP_HOVER",
        "THGROUP_ATT_PITCHUP",   "THGROUP_ATT_PITCHDOWN", "THGROUP_ATT_YAWLEFT",
        "THGROUP_ATT_YAWRIGHT",  "THGROUP_ATT_BANKLEFT", "THGROUP_ATT_BANKRIGHT",
        "THGROUP_ATT_RIGHT",     "THGROUP_ATT_LEFT",     "THGROUP_ATT_UP",
        "THGROUP_ATT_DOWN",      "THGROUP_ATT_FORWARD",  "THGROUP_ATT_BACK",
    };
    const int index = static_cast<int>(type);
    // A name's position must equal its enum value; anything outside 0 to 14 gives null instead of
    // reading past the array.
    return index >= 0 && index < static_cast<int>(names.size()) ? names[static_cast<std::size_t>(index)] : nullptr;
}

std::string formatArg(THGROUP_TYPE value) {
    const char* name = groupTypeName(value);
    return name != nullptr ? name : "THGROUP_TYPE(" + std::to_string(static_cast<int>(value)) + ")";
}

std::string formatArg(const JournalHandle& value) {
    // Null is tested first, so it wins if both flags are set. A foreign handle prints without its
    // index, as in "vessel#?".
    if (value.null) return "null";
    if (value.foreign) return std::string(value.kind) + "#?";
    return std::string(value.kind) + "#" + std::to_string(value.index);
}

std::string formatArg(const JournalHandles& value) {
    std::string out = "[";
    for (std::size_t i = 0; i < value.items.size(); ++i) {
        if (i > 0) out += ", ";
        out += formatArg(value.items[i]);
    }
    return out + "]";
}

std::string formatArg(JournalNull) { return "null"; }

std::vector<std::string> Journal::lines(VesselId vessel) const {
    std::vector<std::string> out;
    for (const JournalEntry& entry : all)
        if (entry.vessel == vessel) out.push_back(entry.text);
    return out;
}

std::vector<std::string> Journal::lines() const {
    std::vector<std::string> out;
    out.reserve(all.size());
    for (const JournalEntry& entry : all) out.push_back(entry.text);
    return out;
}

}  // namespace vh
