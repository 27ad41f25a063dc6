// The host's default scenario state: the keys it reads and writes for every
// vessel, and the lines it keeps for modules it does not understand.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <vector>

#include "host/core/host.h"
#include "host/core/internal.h"
#include "host/core/printable.h"

namespace vh {

std::string Diagnostic::text() const {
    std::string where = file.empty() ? std::string("<state>") : file;
    if (line > 0) where += ":" + std::to_string(line);
    return printable(where + ": " + message);
}

char* ScenarioReader::next() {
    if (position >= source.lines.size()) return nullptr;
    buffer = source.lines[position++];
    return buffer.data();
}

int ScenarioReader::currentLine() const {
    if (position == 0 || position > source.lineNumbers.size()) return 0;
    return source.lineNumbers[position - 1];
}

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Splits off the first whitespace-separated word.
std::string_view nextWord(std::string_view& rest) {
    rest = trim(rest);
    std::size_t end = 0;
    while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t') ++end;
    std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end);
    rest = trim(rest);
    return word;
}

std::optional<double> parseNumber(std::string_view text) {
    double value = 0.0;
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<std::uint32_t> parseIndex(std::string_view text) {
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// Spins in degrees and tank levels as fractions are scaled in long double on
// the way in, and written as the shortest decimal that scales back to the
// very same double: a saved spin or tank mass reads back bit for bit.
constexpr long double kDegreeWide = 3.14159265358979323846264338327950288L / 180.0L;

double scaledValue(std::string_view text, long double factor) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    long double value = 0.0L;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return static_cast<double>(value * factor);
}

// VROT's three words, already checked.
Vec3 radiansPerSecond(std::string_view rest) {
    Vec3 w{};
    for (double* part : {&w.x, &w.y, &w.z}) *part = scaledValue(nextWord(rest), kDegreeWide);
    return w;
}

bool within(const Vec3& v, double limit) {
    // NaN compares false: it is within no limit.
    return std::abs(v.x) <= limit && std::abs(v.y) <= limit && std::abs(v.z) <= limit;
}

}  // namespace

std::optional<MotionBeyond> motionBeyondLimits(const Body& body) {
    if (!within(body.pos, kMaxPosition)) return MotionBeyond{"position", kMaxPositionText};
    if (!within(body.vel, kMaxVelocity)) return MotionBeyond{"velocity", kMaxVelocityText};
    // The spin is kept in radians and written in degrees. Up to 62 rad/s
    // (3552 degrees/s) it is within its limit however the degrees round.
    const Vec3 w = body.angVel;
    if (within(w, 62.0)) return std::nullopt;
    const auto degrees = [](double radians) { return static_cast<double>(radians / kDegreeWide); };
    if (!within({degrees(w.x), degrees(w.y), degrees(w.z)}, kMaxAngularVelocity))
        return MotionBeyond{"angular velocity", kMaxAngularVelocityText};
    return std::nullopt;
}

namespace {

class LineParser {
public:
    LineParser(VesselRecord& record, ParseStatus& parseStatus, std::string_view key)
        : vessel(record), status(parseStatus), name(key) {}

    void fail(const std::string& message) {
        const int line = status.reader != nullptr ? status.reader->currentLine() : 0;
        status.diagnostics.push_back(Diagnostic{status.file, line, std::string(name) + ": " + message});
    }

    // Three numbers, each of a magnitude up to `limit` (`limitText` with its unit).
    std::optional<Vec3> vector(std::string_view rest, double limit, const char* limitText) {
        Vec3 v{};
        double* parts[] = {&v.x, &v.y, &v.z};
        for (double* part : parts) {
            const std::string_view word = nextWord(rest);
            const auto value = parseNumber(word);
            if (!value) {
                fail(word.empty() ? "expected three numbers" : "malformed number \"" + std::string(word) + "\"");
                return std::nullopt;
            }
            if (std::abs(*value) > limit) {
                fail(std::string(word) + " is beyond the " + limitText + " either way that the host accepts");
                return std::nullopt;
            }
            *part = *value;
        }
        if (!rest.empty()) {
            fail("unexpected \"" + std::string(rest) + "\" after three numbers");
            return std::nullopt;
        }
        return v;
    }

    // "i:value" pairs, each index below `count` and each value within 0..1.
    template <class Apply>
    void indexedFractions(std::string_view rest, std::size_t count, const char* what, Apply apply) {
        if (rest.empty()) fail("expected index:value pairs");
        while (!rest.empty()) {
            const std::string_view pair = nextWord(rest);
            const std::size_t colon = pair.find(':');
            const auto index = colon == std::string_view::npos ? std::nullopt : parseIndex(pair.substr(0, colon));
            const auto value = colon == std::string_view::npos ? std::nullopt : parseNumber(pair.substr(colon + 1));
            if (!index || !value) {
                fail("malformed pair \"" + std::string(pair) + "\" (expected index:value)");
                continue;
            }
            if (*index >= count) {
                fail("no " + std::string(what) + " " + std::to_string(*index) + " (the vessel has " +
                     std::to_string(count) + ")");
                continue;
            }
            if (*value < 0.0 || *value > 1.0) {
                fail("value " + std::string(pair.substr(colon + 1)) + " outside 0 to 1");
                continue;
            }
            apply(*index, *value, pair.substr(colon + 1));
        }
    }

    void attached(std::string_view rest) {
        // i:j,PARENT
        const std::size_t colon = rest.find(':');
        const std::size_t comma = rest.find(',');
        if (colon == std::string_view::npos || comma == std::string_view::npos || comma < colon) {
            fail("expected i:j,PARENT");
            return;
        }
        const auto child = parseIndex(trim(rest.substr(0, colon)));
        const auto parent = parseIndex(trim(rest.substr(colon + 1, comma - colon - 1)));
        const std::string_view parentName = trim(rest.substr(comma + 1));
        if (!child || !parent || parentName.empty()) {
            fail("expected i:j,PARENT, got \"" + std::string(rest) + "\"");
            return;
        }
        const int line = status.reader != nullptr ? status.reader->currentLine() : 0;
        vessel.add(vessel.pendingAttachments, PendingAttachment{*child, *parent, std::string(parentName), line});
    }

    VesselRecord& vessel;
    ParseStatus& status;
    std::string_view name;
};

bool hasGroupIn(const VesselRecord& vessel, int first, int last) {
    for (const ThrusterGroup& group : vessel.groups)
        if (group.type >= first && group.type <= last) return true;
    return false;
}

}  // namespace

bool attitudeModeAvailable(const VesselRecord& vessel, int mode) {
    if (mode == RCS_NONE) return true;
    if (mode == RCS_ROT) return hasGroupIn(vessel, THGROUP_ATT_PITCHUP, THGROUP_ATT_BANKRIGHT);
    if (mode == RCS_LIN) return hasGroupIn(vessel, THGROUP_ATT_RIGHT, THGROUP_ATT_BACK);
    return false;
}

void parseDefaultStateLine(VesselRecord& vessel, std::string_view line, ParseStatus& status) {
    std::string_view rest = trim(line);
    if (rest.empty()) return;
    const std::string_view key = nextWord(rest);
    LineParser parser(vessel, status, key);
    constexpr double kAnyAngle = std::numeric_limits<double>::max();  // sines and cosines take any
    if (key == "POS") {
        if (auto v = parser.vector(rest, kMaxPosition, kMaxPositionText)) vessel.body().pos = *v;
    } else if (key == "VEL") {
        if (auto v = parser.vector(rest, kMaxVelocity, kMaxVelocityText)) vessel.body().vel = *v;
    } else if (key == "AROT") {
        if (auto v = parser.vector(rest, kAnyAngle, "")) vessel.body().rot = rotationFromEulerDegrees(*v);
    } else if (key == "VROT") {
        if (parser.vector(rest, kMaxAngularVelocity, kMaxAngularVelocityText)) vessel.body().angVel = radiansPerSecond(rest);
    } else if (key == "ATTACHED") {
        parser.attached(rest);
    } else if (key == "PRPLEVEL") {
        parser.indexedFractions(rest, vessel.tanks.size(), "tank", [&](std::uint32_t i, double, std::string_view f) {
            vessel.setTankMass(i, scaledValue(f, vessel.tanks[i].capacity));
        });
    } else if (key == "THLEVEL") {
        parser.indexedFractions(rest, vessel.thrusters.size(), "thruster",
                                [&](std::uint32_t i, double level, std::string_view) { vessel.setLevel(i, level); });
    } else if (key == "ATTMODE") {
        const auto mode = parseIndex(rest);
        if (!mode || *mode > 2) {
            parser.fail("expected 0, 1 or 2, got \"" + std::string(rest) + "\"");
        } else if (!attitudeModeAvailable(vessel, static_cast<int>(*mode))) {
            parser.fail("mode " + std::to_string(*mode) + " needs thruster groups the vessel lacks");
        } else {
            vessel.attitudeMode = static_cast<int>(*mode);
        }
    } else {
        vessel.extraStateLines.emplace_back(line);
    }
}

namespace {

std::string vectorText(const Vec3& v) {
    return formatNumber(v.x) + " " + formatNumber(v.y) + " " + formatNumber(v.z);
}

// The shortest decimal that scaledValue() turns into `exact`, in plain
// digits for everyday magnitudes. Long double carries a few more digits than
// double, so one is found for every finite value.
std::string scaledText(double exact, long double factor) {
    if (exact == 0.0 || !std::isfinite(exact)) return formatNumber(exact);
    const long double quotient = exact / factor;
    const long double magnitude = std::fabs(quotient);
    const bool plain = magnitude >= 1e-4L && magnitude < 1e15L;
    char digits[64];
    for (int precision = 0; precision <= 30; ++precision) {
        std::snprintf(digits, sizeof digits, plain ? "%.*Lf" : "%.*Le", precision, quotient);
        if (scaledValue(digits, factor) == exact) return digits;
    }
    return formatNumber(static_cast<double>(quotient));
}

// Attitude degrees for a rotation. A rotation is nine numbers, which three
// angles cannot always carry exactly; the angles are written to 1e-12 degrees,
// a step so much coarser than the rounding of a conversion to a rotation and
// back that angles read back and converted again round to the same ones: a
// file loaded and saved again is the same text. Angles that give the rotation
// exactly are written as they are.
Vec3 attitudeDegrees(const Mat3& rot) {
    constexpr double kSteps = 1e12;  // per degree
    const Vec3 angles = eulerDegreesFromRotation(rot);
    const auto onGrid = [](double degrees) { return std::round(degrees * kSteps) / kSteps; };
    const Vec3 rounded{onGrid(angles.x), onGrid(angles.y), onGrid(angles.z)};
    if (rotationFromEulerDegrees(rounded) == rot) return rounded;
    if (rotationFromEulerDegrees(angles) == rot) return angles;
    return rounded;
}

std::string spinText(const Vec3& w) {
    return scaledText(w.x, kDegreeWide) + " " + scaledText(w.y, kDegreeWide) + " " + scaledText(w.z, kDegreeWide);
}

std::string tankText(const Tank& tank) {
    return tank.capacity > 0.0 ? scaledText(tank.mass, tank.capacity) : "0";
}

}  // namespace

void writeDefaultState(const Host& host, const VesselRecord& vessel, ScenarioWriter& writer) {
    // A vessel riding on a parent is placed by its ATTACHED line when loaded:
    // its own motion would be read and then overridden.
    const Mount mount = vessel.mount();
    const VesselRecord* parent = host.find(mount.parent);
    if (parent == nullptr) {
        writer.line("POS " + vectorText(vessel.body().pos));
        writer.line("VEL " + vectorText(vessel.body().vel));
        writer.line("AROT " + vectorText(attitudeDegrees(vessel.body().rot)));
        writer.line("VROT " + spinText(vessel.body().angVel));
    }
    if (parent != nullptr)
        writer.line("ATTACHED " + std::to_string(vessel.attachments[mount.childPoint].sideIndex) + ":" +
                    std::to_string(parent->attachments[mount.parentPoint].sideIndex) + "," + parent->name);
    if (!vessel.tanks.empty()) {
        std::string text = "PRPLEVEL";
        for (std::size_t i = 0; i < vessel.tanks.size(); ++i)
            text += " " + std::to_string(i) + ":" + tankText(vessel.tanks[i]);
        writer.line(std::move(text));
    }
    std::string levels;
    for (std::size_t i = 0; i < vessel.thrusters.size(); ++i)
        if (vessel.levels[i] != 0.0) levels += " " + std::to_string(i) + ":" + formatNumber(vessel.levels[i]);
    if (!levels.empty()) writer.line("THLEVEL" + levels);
    writer.line("ATTMODE " + std::to_string(vessel.attitudeMode));
    for (const std::string& line : vessel.extraStateLines) writer.line(line);
}

}  // namespace vh
