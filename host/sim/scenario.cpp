/*
 * Turns scenario text into a Scenario plus a list of diagnostics, and turns the same data back
 * into text. A line-driven state machine reads the source: each line goes to the handler of the
 * block that is open, and the handlers fill one shared result. Problems are recorded and reading
 * goes on, so one pass reports as many as it can. Checks that need the whole file, such as orbits
 * about the central body and events naming a vessel, wait until the last line is in. The file
 * reader bounds and loads the bytes before parsing, and the formatters write the keywords the
 * parser accepts.
 */
#include "host/sim/scenario.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <memory_resource>
#include <string_view>

#include "frame/host/keys.h"
#include "host/core/journal.h"
#include "host/core/module_loader.h"
#include "host/sim/text.h"

namespace vh {

namespace {

using text::inQuotes;

// Inside any block but the description, one of these lines ends that block as unterminated, so a
// missing END costs a diagnostic and not the rest of the file.
constexpr std::string_view kBlockStarts[] = {"BEGIN_DESC", "BEGIN_ENVIRONMENT", "BEGIN_SHIPS", "BEGIN_EVENTS"};

bool isBlockStart(std::string_view line) {
    return std::find(std::begin(kBlockStarts), std::end(kBlockStarts), line) != std::end(kBlockStarts);
}

// Expects a trimmed line: an indented ';' would not be recognised. Blank lines count as comments,
// so a caller that gets past this check has at least one word and may index words()[0].
bool isComment(std::string_view line) { return line.empty() || line.front() == ';'; }

struct Modifier {
    std::string_view name;
    DWORD code;
};
// Matching is exact and case-sensitive, and left and right are separate names: a plain "SHIFT" is
// not a modifier. The error text in parseKeyCombination repeats these names and has to change with
// them.
constexpr Modifier kModifiers[] = {
    {"LSHIFT", OAPI_KEY_LSHIFT},
    {"RSHIFT", OAPI_KEY_RSHIFT},
    {"LCONTROL", OAPI_KEY_LCONTROL},
    {"RCONTROL", OAPI_KEY_RCONTROL},
};

// Good for one read(): the result is moved out at the end. It holds views into the source instead
// of copies, so the source must outlive the reader.
class ScenarioReaderText {
public:
    ScenarioReaderText(std::string_view source, std::string file) : input(source) {
        result.scenario.file = std::move(file);
    }

    ScenarioParse read() {
        int number = 0;
        std::size_t start = 0;
        while (start <= input.size()) {
            std::size_t end = input.find('\n', start);
            if (end == std::string_view::npos) end = input.size();
            std::string_view raw = input.substr(start, end - start);
            while (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
            ++number;
            if (raw.find('\0') != std::string_view::npos) {
                // The modules read lines as C strings: they would see less
                // of the line than the host keeps.
                fail(number, "a NUL byte: a scenario is text");
            } else if (!(end == input.size() && raw.empty())) {
                line(raw, number);
            }
            // When no newline was found, end is the input size, so this goes one past it and ends
            // the loop.
            start = end + 1;
        }
        finish();
        return std::move(result);
    }

private:
    // The order matters: closeUnterminated uses these values as indexes into its keyword tables. A
    // vessel is a block nested in ships.
    enum class Block { none, desc, environment, ships, vessel, events };

    // Records the problem and lets the caller decide whether to go on. Diagnostics may be added
    // out of line order, since finish() sorts them.
    void fail(int lineNumber, std::string message) {
        result.diagnostics.push_back(Diagnostic{result.scenario.file, lineNumber, std::move(message)});
    }

    // The description is handled before the block-start check because it is free text: a line
    // reading BEGIN_SHIPS there is kept as prose. Elsewhere such a line closes what is open, which
    // sets the block to none, and the same line then goes to topLine and opens its own block.
    void line(std::string_view raw, int number) {
        const std::string_view content = text::trim(raw);
        if (block == Block::desc) return descLine(raw, content, number);
        if (block != Block::none && isBlockStart(content)) closeUnterminated();
        switch (block) {
            case Block::none: return topLine(content, number);
            case Block::environment: return environmentLine(content, number);
            case Block::ships: return shipsLine(content, number);
            case Block::vessel: return vesselLine(content, number);
            case Block::events: return eventLine(content, number);
            case Block::desc: return;
        }
    }

    // Not used on entering a vessel, so openLine still points at BEGIN_SHIPS while vessels are
    // read and an unclosed ships block is reported there.
    void open(Block next, int number) {
        block = next;
        openLine = number;
    }

    void topLine(std::string_view content, int number) {
        if (isComment(content)) return;
        if (content == "BEGIN_DESC") return open(Block::desc, number);
        if (content == "BEGIN_ENVIRONMENT") return open(Block::environment, number);
        if (content == "BEGIN_SHIPS") return open(Block::ships, number);
        if (content == "BEGIN_EVENTS") return open(Block::events, number);
        fail(number, "unexpected " + inQuotes(content) +
                         " outside a block (expected BEGIN_DESC, BEGIN_ENVIRONMENT, BEGIN_SHIPS or BEGIN_EVENTS)");
    }

    void descLine(std::string_view raw, std::string_view content, int) {
        if (content == "END_DESC") {
            block = Block::none;
            return;
        }
        // Stores the raw line, so indentation, blank lines and lines starting with ';' survive.
        // The trimmed form serves just to find END_DESC.
        result.scenario.description.emplace_back(raw);
    }

    // A repeated START_TIME or FRAME_LENGTH replaces the earlier value and its line number, while
    // a second CENTRAL_BODY is refused. A rejected value leaves the previous one, or the default,
    // in place.
    void environmentLine(std::string_view content, int number) {
        if (isComment(content)) return;
        if (content == "END_ENVIRONMENT") {
            block = Block::none;
            return;
        }
        const auto w = text::words(content);
        Environment& env = result.scenario.environment;
        if (w[0] == "CENTRAL_BODY") return centralBodyLine(w, number);
        // The key is checked before the word count, so a misspelt key is reported as unknown
        // whatever follows it.
        if (w[0] != "START_TIME" && w[0] != "FRAME_LENGTH")
            return fail(number, "unknown environment key " + inQuotes(w[0]) +
                                    " (known: START_TIME, FRAME_LENGTH, CENTRAL_BODY)");
        if (w.size() != 2) return fail(number, std::string(w[0]) + ": expected one number");
        const auto value = text::parseNumber(w[1]);
        if (!value) return fail(number, std::string(w[0]) + ": malformed number " + inQuotes(w[1]));
        if (w[0] == "START_TIME") {
            env.startTime = *value;
            result.scenario.startTimeLine = number;
        } else if (*value <= 0.0) {
            fail(number, "FRAME_LENGTH: the frame length must be above 0, got " + std::string(w[1]));
        } else {
            env.frameLength = *value;
            result.scenario.frameLengthLine = number;
        }
    }

    // CENTRAL_BODY NAME for a body the host knows, CENTRAL_BODY NAME GM RADIUS for any other.
    void centralBodyLine(const std::vector<std::string_view>& w, int number) {
        Scenario& s = result.scenario;
        // The line number doubles as the "already set" flag. It is stored after a body has been
        // accepted, so a malformed CENTRAL_BODY does not make a later correct one count as a
        // second.
        if (s.centralBodyLine != 0)
            return fail(number, "CENTRAL_BODY: a second central body (the first at line " +
                                    std::to_string(s.centralBodyLine) + "); a world has one");
        if (w.size() == 2) {
            s.environment.centralBody = builtInBody(w[1]);
            if (!s.environment.centralBody)
                return fail(number, "CENTRAL_BODY: unknown body " + inQuotes(w[1]) +
                                        " (known: Earth, Moon, Mars; or give NAME GM RADIUS)");
            s.centralBodyLine = number;
            return;
        }
        if (w.size() != 4) return fail(number, "CENTRAL_BODY: expected NAME, or NAME GM RADIUS");
        const auto gm = text::parseNumber(w[2]);
        const auto radius = text::parseNumber(w[3]);
        // Written as !(x > 0.0) and not x <= 0.0 so that a NaN is rejected too.
        if (!gm || !(*gm > 0.0))
            return fail(number, "CENTRAL_BODY: the GM must be a number above 0 [m^3/s^2], got " + inQuotes(w[2]));
        if (!radius || !(*radius > 0.0) || *radius > kMaxPosition)
            return fail(number, "CENTRAL_BODY: the radius must be a number above 0 [m] up to " +
                                    std::string(kMaxPositionText) + ", got " + inQuotes(w[3]));
        s.environment.centralBody = CentralBody{std::string(w[1]), *gm, *radius};
        s.centralBodyLine = number;
    }

    void shipsLine(std::string_view content, int number) {
        if (isComment(content)) return;
        if (content == "END_SHIPS") {
            block = Block::none;
            return;
        }
        const std::size_t colon = content.find(':');
        // A single word means no whitespace around the colon or in either part: "A : B" is
        // refused. The split is at the first colon, so "A:B:C" gives the name "A" and the class
        // "B:C", which unsafeClassName then judges.
        if (colon == std::string_view::npos || text::words(content).size() != 1)
            return fail(number, "expected NAME:CLASS to begin a vessel, got " + inQuotes(content));
        const std::string_view name = content.substr(0, colon);
        const std::string_view className = content.substr(colon + 1);
        // Replaces the whole object, which endVessel left moved-from, so orbitLine is 0 again and
        // no state line of the previous vessel remains.
        vessel = ScenarioVessel{std::string(name), std::string(className), number,
                                ScenarioBlock{result.scenario.file, {}, {}}, std::nullopt, 0};
        // Entered before the name and class are checked. Were a bad header to leave the block at
        // ships, each of the vessel's state lines would be reported as a malformed NAME:CLASS.
        block = Block::vessel;
        if (name.empty()) fail(number, "a vessel needs a name before the ':'");
        if (name.size() > kMaxVesselName)
            fail(number, "vessel name of " + std::to_string(name.size()) + " bytes; at most " +
                             std::to_string(kMaxVesselName) + " are allowed");
        if (name.find(',') != std::string_view::npos)
            fail(number, "vessel name " + inQuotes(name) + " contains a ','");
        if (const auto why = unsafeClassName(className))
            fail(number, "vessel " + inQuotes(name) + ": " + *why);
        // Rejected names are registered as well, so events that use them do not add an "unknown
        // vessel" message. On a duplicate, emplace keeps the first entry, whose line the message
        // quotes. A repeated empty name is not called a duplicate, as it has already been
        // reported.
        const auto [first, inserted] = names.emplace(name, number);
        if (!name.empty() && !inserted)
            fail(number, "duplicate vessel name " + inQuotes(name) + " (first at line " + std::to_string(first->second) +
                             ")");
    }

    void vesselLine(std::string_view content, int number) {
        if (content == "END") {
            endVessel();
            block = Block::ships;
            return;
        }
        if (content == "END_SHIPS") {
            // The message has to be built before endVessel moves the vessel, and its name, away.
            // It points at the NAME:CLASS line, where the unclosed vessel begins.
            fail(vessel.line, "vessel " + inQuotes(vessel.name) + " has no END before END_SHIPS");
            endVessel();
            block = Block::none;
            return;
        }
        if (isComment(content)) return;
        if (text::words(content)[0] == "ELEMENTS") return elementsLine(content, number);
        // Kept trimmed, without blanks or comments, with the file line number at the same index in
        // lineNumbers. Both vectors must grow together.
        vessel.state.lines.emplace_back(content);
        vessel.state.lineNumbers.push_back(number);
    }

    // ELEMENTS a e i raan argp nu: read here, checked against the central
    // body once the whole file is read (the environment may come later).
    void elementsLine(std::string_view content, int number) {
        const auto w = text::words(content);
        if (vessel.orbitLine != 0)
            return fail(number, "ELEMENTS: a second ELEMENTS line (the first at line " +
                                    std::to_string(vessel.orbitLine) + ")");
        // Set before the line is validated, so after a malformed ELEMENTS line a further one is
        // still reported as a second.
        vessel.orbitLine = number;
        if (w.size() != 7) return fail(number, "ELEMENTS: expected a e i raan argp nu (m, -, then degrees)");
        double value[6] = {};
        for (std::size_t k = 0; k < 6; ++k) {
            const auto v = text::parseNumber(w[k + 1]);
            if (!v) return fail(number, "ELEMENTS: malformed number " + inQuotes(w[k + 1]));
            value[k] = *v;
        }
        // The current vessel has not been pushed yet, so the present size is the index it will get
        // from endVessel. Angles become radians here, while a and e stay as given: an inclination
        // of 51.6 degrees is stored as about 0.9006.
        pendingElements.push_back(PendingElements{result.scenario.vessels.size(),
                                                  OrbitElements{value[0], value[1], value[2] * kDegree,
                                                                value[3] * kDegree, value[4] * kDegree,
                                                                value[5] * kDegree}});
    }

    // The state of each ELEMENTS line about the central body, or why there is none.
    void resolveElements() {
        // Runs after the last vessel has been pushed, since the stored indexes refer to the
        // finished list. A vessel whose elements are refused keeps an empty orbit.
        Scenario& s = result.scenario;
        for (const PendingElements& pending : pendingElements) {
            if (pending.vessel >= s.vessels.size()) continue;
            ScenarioVessel& v = s.vessels[pending.vessel];
            if (const auto why = elementsProblem(v, pending.elements)) {
                fail(v.orbitLine, "ELEMENTS: " + *why);
                continue;
            }
            // Dereferencing centralBody relies on elementsProblem having returned a reason when
            // there is none.
            v.orbit = stateFromElements(pending.elements, s.environment.centralBody->gm);
        }
    }

    // Returns the first reason found, or nothing when the elements can be used. The order counts:
    // later checks assume a central body and a matching pair of a and e.
    std::optional<std::string> elementsProblem(const ScenarioVessel& v, const OrbitElements& el) const {
        const std::optional<CentralBody>& body = result.scenario.environment.centralBody;
        if (!body) return "an orbit needs a central body (CENTRAL_BODY in BEGIN_ENVIRONMENT)";
        for (const std::string& line : v.state.lines) {
            const std::string_view key = text::words(line)[0];
            if (key == "POS" || key == "VEL")
                return "an orbit takes the place of POS and VEL; give one or the other, not both";
        }
        if (el.e < 0.0) return "the eccentricity must be 0 or more, got " + text::shortest(el.e);
        // An open orbit has e above 1 and a negative a. With e = 1 and a positive a this message
        // is given; with e = 1 and any other a, the parabola message below.
        if (el.e >= 1.0 && el.a > 0.0)
            return "an eccentricity of 1 or more is an open orbit and has no positive semi-major axis, got a = " +
                   text::shortest(el.a) + " m with e = " + text::shortest(el.e);
        if (el.e == 1.0) return "a parabola (e = 1) has no semi-major axis; give POS and VEL";
        if (el.e < 1.0 && !(el.a > 0.0))
            return "a closed orbit (e below 1) needs a semi-major axis above 0, got " + text::shortest(el.a) + " m";
        // One formula serves both shapes, as a and 1 - e change sign together. For a = 7000000 and
        // e = 0.01 it gives 6930000 m; for a = -20000000 and e = 1.5 it gives 10000000 m. An open
        // orbit with a = 0 gives 0 and fails the radius test.
        const double periapsis = el.a * (1.0 - el.e);
        if (!(periapsis > body->radius))
            return "the periapsis, " + text::shortest(periapsis) + " m from the centre, is inside " + body->name +
                   " (radius " + text::shortest(body->radius) + " m)";
        // The radius is proportional to 1 / (1 + e cos nu), so the orbit has no point where this
        // is 0 or less. With e below 1 that cannot happen. With e = 2 the limit is acos(-1/2) =
        // 120 degrees: at 130 degrees the value is about -0.29 and the line is refused.
        if (1.0 + el.e * std::cos(el.nu) <= 0.0)
            return "the true anomaly, " + text::shortest(el.nu / kDegree) +
                   " degrees, lies beyond the asymptotes of this open orbit, which reaches only " +
                   text::fixed(std::acos(-1.0 / el.e) / kDegree, 2) + " degrees either side of its periapsis";
        // Computed here to test the result and again in resolveElements to store it. Elements that
        // are each acceptable can still give a position or velocity that is out of range.
        const OrbitState state = stateFromElements(el, body->gm);
        Body moved;
        moved.pos = state.pos;
        moved.vel = state.vel;
        if (!isFinite(state.pos) || !isFinite(state.vel) || motionBeyondLimits(moved))
            return std::string("the orbit's state is beyond what a scenario holds (") + kMaxPositionText + ", " +
                   kMaxVelocityText + ")";
        return std::nullopt;
    }

    // Leaves `vessel` moved-from: read its name and line before calling this. Each way out of a
    // vessel block passes through here, which keeps the indexes in pendingElements valid.
    void endVessel() { result.scenario.vessels.push_back(std::move(vessel)); }

    // Builds the event locally and appends it after its checks pass, so a faulty line adds a
    // diagnostic and no half-filled event. The vessel name is not looked up here, because the
    // ships block may follow the events.
    void eventLine(std::string_view content, int number) {
        if (isComment(content)) return;
        if (content == "END_EVENTS") {
            block = Block::none;
            return;
        }
        const auto w = text::words(content);
        ScenarioEvent event;
        event.line = number;
        const auto time = text::parseNumber(w[0]);
        if (!time) return fail(number, "malformed event time " + inQuotes(w[0]));
        event.time = *time;
        if (w.size() < 2) return fail(number, "expected KEY, KEYDOWN, KEYUP, THGROUP or END after the time");
        const std::string_view kind = w[1];
        if (kind == "END") {
            if (w.size() != 2) return fail(number, "END takes nothing after it");
            event.kind = EventKind::end;
        } else if (kind == "KEY" || kind == "KEYDOWN" || kind == "KEYUP") {
            if (w.size() != 4) return fail(number, "expected TIME " + std::string(kind) + " VESSEL [MOD+...]KEY");
            event.kind = kind == "KEY" ? EventKind::key : kind == "KEYDOWN" ? EventKind::keyDown : EventKind::keyUp;
            event.vessel = std::string(w[2]);
            if (!keyCombination(w[3], event, number)) return;
        } else if (kind == "THGROUP") {
            if (w.size() != 5) return fail(number, "expected TIME THGROUP VESSEL TYPE LEVEL");
            event.kind = EventKind::thrusterGroup;
            event.vessel = std::string(w[2]);
            const auto type = groupType(w[3]);
            if (!type) return fail(number, "unknown thruster group type " + inQuotes(w[3]));
            event.group = *type;
            const auto level = text::parseNumber(w[4]);
            if (!level) return fail(number, "malformed level " + inQuotes(w[4]));
            // Both ends are allowed: 0 and 1 are valid levels.
            if (*level < 0.0 || *level > 1.0) return fail(number, "level " + std::string(w[4]) + " outside 0 to 1");
            event.level = *level;
        } else {
            return fail(number, "unknown event " + inQuotes(kind) + " (expected KEY, KEYDOWN, KEYUP, THGROUP or END)");
        }
        result.scenario.events.push_back(std::move(event));
    }

    // Returns false after recording the reason, which tells eventLine to drop the event. The
    // event's key fields are written on success alone.
    bool keyCombination(std::string_view combo, ScenarioEvent& event, int number) {
        KeyCombinationParse parsed = parseKeyCombination(combo);
        if (!parsed.ok()) {
            fail(number, std::move(parsed.error));
            return false;
        }
        event.key = parsed.combination.key;
        event.held = std::move(parsed.combination.held);
        return true;
    }

    // Does nothing when no block is open, so it can be called unconditionally at the end of input.
    // An open vessel is closed first and the block falls back to ships, so a file ending inside a
    // vessel gets two diagnostics: the missing END and the missing END_SHIPS.
    void closeUnterminated() {
        if (block == Block::vessel) {
            fail(vessel.line, "vessel " + inQuotes(vessel.name) + " has no END");
            endVessel();
            block = Block::ships;
        }
        // Indexed by Block, in enumerator order. The entries for none and vessel are empty because
        // neither reaches the lookup: none is excluded by the test below and vessel has become
        // ships by then.
        static constexpr const char* kEnds[] = {"", "END_DESC", "END_ENVIRONMENT", "END_SHIPS", "", "END_EVENTS"};
        static constexpr const char* kBegins[] = {"", "BEGIN_DESC", "BEGIN_ENVIRONMENT", "BEGIN_SHIPS", "",
                                                  "BEGIN_EVENTS"};
        const auto index = static_cast<std::size_t>(block);
        if (block != Block::none)
            fail(openLine, std::string(kBegins[index]) + " is not closed by " + kEnds[index]);
        block = Block::none;
    }

    // The order is needed: closing an open vessel puts it in the list before its elements are
    // resolved, and the diagnostics are sorted last because each step before may add some.
    void finish() {
        closeUnterminated();
        resolveElements();
        Scenario& s = result.scenario;
        for (const ScenarioEvent& event : s.events)
            if (event.kind != EventKind::end && !names.contains(event.vessel))
                fail(event.line, "event for unknown vessel " + inQuotes(event.vessel));
        // Stable, so events at the same time keep their file order: a KEYDOWN written before a
        // KEYUP at time 5 stays before it.
        std::stable_sort(s.events.begin(), s.events.end(),
                         [](const ScenarioEvent& a, const ScenarioEvent& b) { return a.time < b.time; });
        // Late checks report lines from anywhere in the file; sorting puts them back in reading
        // order, with several messages on one line in the order they were found.
        std::stable_sort(result.diagnostics.begin(), result.diagnostics.end(),
                         [](const Diagnostic& a, const Diagnostic& b) { return a.line < b.line; });
    }

    // Not owned. The keys of `names` point into the same text.
    std::string_view input;
    ScenarioParse result;
    Block block = Block::none;
    int openLine = 0;
    // The vessel being read, meaningful from its NAME:CLASS line until endVessel.
    ScenarioVessel vessel;
    // Each vessel's name, in the source, and its line. The nodes come from a
    // buffer of the reader's own and go with it in a few large blocks: on the
    // general heap, a node per vessel freed after the parse would leave a
    // hole beside each vessel's parsed lines, and the modules' objects made
    // next would fall into those holes, one here and one there.
    std::pmr::monotonic_buffer_resource nameNodes;
    // Must be declared after nameNodes, so that it is built after the buffer and destroyed before
    // it. The keys are views into the source and not into vessel.name, whose string is moved when
    // the vessel is stored.
    std::pmr::map<std::string_view, int> names{&nameNodes};
    struct PendingElements {
        std::size_t vessel;  // index in the scenario's vessels
        OrbitElements elements;
    };
    // Filled by elementsLine in file order and used once, by resolveElements.
    std::vector<PendingElements> pendingElements;
};

}  // namespace

ScenarioParse parseScenario(std::string_view source, std::string file) {
    return ScenarioReaderText(source, std::move(file)).read();
}

namespace {

ScenarioParse unreadable(const std::string& path, std::string why) {
    ScenarioParse failed;
    failed.scenario.file = path;
    failed.diagnostics.push_back(Diagnostic{path, 0, std::move(why)});
    return failed;
}

// Closes the descriptor on each return after a successful open. It must hold a valid descriptor
// and must not be copied, or the same one would be closed twice.
struct FileCloser {
    int fd;
    ~FileCloser() { ::close(fd); }
};

}  // namespace

ScenarioParse readScenarioFile(const std::string& path) {
    // Opened without waiting (a pipe with no writer would block) and checked
    // on the open file itself, so what is checked is what is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return unreadable(path, std::string("cannot read: ") + std::strerror(errno));
    const FileCloser closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) return unreadable(path, std::string("cannot read: ") + std::strerror(errno));
    if (S_ISDIR(info.st_mode)) return unreadable(path, "cannot read: a directory, not a scenario file");
    if (!S_ISREG(info.st_mode)) return unreadable(path, "cannot read: not a regular file");
    const std::string tooLarge =
        "cannot read: larger than the " + std::to_string(kMaxScenarioBytes >> 20) + " MiB a scenario file may hold";
    // Turns away an oversized file before any of it is read. A file of exactly the limit is
    // accepted, here and in the loop below.
    if (static_cast<std::uint64_t>(info.st_size) > kMaxScenarioBytes) return unreadable(path, tooLarge);
    // The file may grow while it is read: read no more than the cap allows.
    std::string content;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A signal may interrupt a read before any data arrives; that is not an error, and the
        // read is tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return unreadable(path, std::string("cannot read: ") + std::strerror(errno));
        if (got == 0) break;
        if (content.size() + static_cast<std::size_t>(got) > kMaxScenarioBytes) return unreadable(path, tooLarge);
        content.append(buffer, static_cast<std::size_t>(got));
    }
    // The parser works on views into `content`, which lives until this call returns. The result
    // owns its strings, so nothing in it refers to the buffer afterwards.
    return parseScenario(content, path);
}

std::optional<Diagnostic> environmentProblem(const Scenario& scenario) {
    const Environment& env = scenario.environment;
    // Tests the addition in floating point, as a positive frame can vanish by rounding: doubles
    // near 1e17 are 16 apart, so adding 0.02 gives 1e17 again and time would stand still. The
    // isfinite test catches a sum that overflows.
    const double next = env.startTime + env.frameLength;
    if (next != env.startTime && std::isfinite(next)) return std::nullopt;
    // Names the later of the two lines that set the values, or 0 when both are defaults.
    const int line = std::max(scenario.startTimeLine, scenario.frameLengthLine);
    return Diagnostic{scenario.file, line,
                      "a frame of " + text::shortest(env.frameLength) + " s does not advance the time from " +
                          text::shortest(env.startTime) + " s (the two are too far apart in size)"};
}

std::optional<DWORD> keyCode(std::string_view name) {
    for (const OapiKeyName& key : OAPI_KEY_NAMES)
        if (name == key.name) return key.code;
    return std::nullopt;
}

// Takes modifiers off the front one at a time: "LSHIFT+LCONTROL+K" holds two modifiers, in that
// order, and leaves "K" as the key. An empty part, as in "+K", is an unknown modifier, and a
// repeated modifier is stored twice. On an error the combination may be partly filled, so test
// ok() first.
KeyCombinationParse parseKeyCombination(std::string_view combo) {
    KeyCombinationParse result;
    std::size_t plus = 0;
    // A '+' in last place is not a separator: "LSHIFT+" is looked up whole as a key name, and
    // "LSHIFT++" is the modifier LSHIFT with the key name "+".
    while ((plus = combo.find('+')) != std::string_view::npos && plus + 1 < combo.size()) {
        const std::string_view part = combo.substr(0, plus);
        const auto* modifier = std::find_if(std::begin(kModifiers), std::end(kModifiers),
                                            [&](const Modifier& m) { return m.name == part; });
        if (modifier == std::end(kModifiers)) {
            result.error = "unknown modifier " + inQuotes(part) + " (expected LSHIFT, RSHIFT, LCONTROL or RCONTROL)";
            return result;
        }
        result.combination.held.push_back(modifier->code);
        combo.remove_prefix(plus + 1);
    }
    const auto code = keyCode(combo);
    if (!code) {
        result.error = "unknown key " + inQuotes(combo);
        return result;
    }
    result.combination.key = *code;
    return result;
}

// If several names share a code, the first in the table is returned, so a key may be written with
// another name than it was read with.
const char* keyName(DWORD code) {
    for (const OapiKeyName& key : OAPI_KEY_NAMES)
        if (key.code == code) return key.name;
    return nullptr;
}

// Asks groupTypeName for each value in the range instead of keeping a second table, so reading
// accepts the names formatEvent writes. Values without a name are passed over.
std::optional<THGROUP_TYPE> groupType(std::string_view name) {
    for (int type = THGROUP_MAIN; type <= THGROUP_ATT_BACK; ++type) {
        const char* known = groupTypeName(static_cast<THGROUP_TYPE>(type));
        if (known != nullptr && name == known) return static_cast<THGROUP_TYPE>(type);
    }
    return std::nullopt;
}

// Gives the line without indentation or newline; formatScenario adds both. A press of K with left
// shift for vessel A becomes the time followed by " KEY A LSHIFT+K".
std::string formatEvent(const ScenarioEvent& event) {
    std::string line = text::shortest(event.time);
    switch (event.kind) {
        case EventKind::end: return line + " END";
        case EventKind::key:
        case EventKind::keyDown:
        case EventKind::keyUp: {
            line += std::string(event.kind == EventKind::key ? " KEY " : event.kind == EventKind::keyDown ? " KEYDOWN " : " KEYUP ") + event.vessel + " ";
            for (const DWORD code : event.held) line += std::string(keyName(code)) + "+";
            const char* name = keyName(event.key);
            return line + (name != nullptr ? name : "?");
        }
        case EventKind::thrusterGroup:
            return line + " THGROUP " + event.vessel + " " + groupTypeName(event.group) + " " +
                   text::shortest(event.level);
    }
    return line;
}

// The environment and ships blocks are written even with nothing special in them, while an empty
// description or event list leaves its block out.
std::string formatScenario(const std::vector<std::string>& description, const Environment& environment,
                           const std::vector<SavedVessel>& vessels, const std::vector<ScenarioEvent>& events) {
    std::string out;
    if (!description.empty()) {
        out += "BEGIN_DESC\n";
        for (const std::string& line : description) out += line + "\n";
        out += "END_DESC\n\n";
    }
    out += "BEGIN_ENVIRONMENT\n";
    out += "  START_TIME " + text::shortest(environment.startTime) + "\n";
    out += "  FRAME_LENGTH " + text::shortest(environment.frameLength) + "\n";
    if (const auto& body = environment.centralBody) {
        const auto known = builtInBody(body->name);
        // The name alone makes the reader take the built-in numbers, so the short form is used
        // when both match exactly. A body called Earth with a different GM is written with its GM
        // and radius, or reading it back would change the world.
        const bool builtIn = known && known->gm == body->gm && known->radius == body->radius;
        out += "  CENTRAL_BODY " + body->name;
        if (!builtIn) out += " " + text::shortest(body->gm) + " " + text::shortest(body->radius);
        out += "\n";
    }
    out += "END_ENVIRONMENT\n\nBEGIN_SHIPS\n";
    for (const SavedVessel& vessel : vessels) {
        out += vessel.name + ":" + vessel.className + "\n";
        for (const std::string& line : vessel.lines) out += "  " + line + "\n";
        out += "END\n";
    }
    out += "END_SHIPS\n";
    if (!events.empty()) {
        out += "\nBEGIN_EVENTS\n";
        for (const ScenarioEvent& event : events) out += "  " + formatEvent(event) + "\n";
        out += "END_EVENTS\n";
    }
    return out;
}

}  // namespace vh
