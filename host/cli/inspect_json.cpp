/*
 * Turns one vessel's record into a single ordered JSON document. definitionJson creates the
 * document and passes it through the section helpers, which either return a value or add their own
 * arrays to it, so the order of the calls is the order of the keys in the output. Names of
 * textures, meshes and attached vessels are looked up in the host, while the list of calls comes
 * from its journal. callArguments splits the journal's text of each call into separate strings.
 * The warnings are the same ones that the printed tables end with.
 */
#include "host/cli/inspect_json.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "host/cli/inspect_tables.h"
#include "host/sim/json_text.h"
#include "host/version.h"

namespace vh::cli {

namespace {

using Json = nlohmann::ordered_json;

// A finite number as a JSON number; NaN and infinities (which JSON lacks) as
// the journal writes them, "nan", "inf", "-inf".
Json number(double value) { return std::isfinite(value) ? Json(value) : Json(formatNumber(value)); }
// Goes through number for each component, so one NaN becomes the string "nan" and the array still
// has three elements.
Json vector(const Vec3& v) { return Json::array({number(v.x), number(v.y), number(v.z)}); }
// kNone marks a missing reference. Writing null keeps a reader from taking the marker for a real
// index.
Json index(std::uint32_t i) { return i == kNone ? Json(nullptr) : Json(i); }

// Mixes fields of the Hull with emptyMass and attitudeMode, which sit on the record itself. The
// nested braces become JSON objects because each inner list is a pair that starts with a string.
Json hull(const VesselRecord& v) {
    const Hull& h = v.hull;
    return {{"size", number(h.size)},
            {"empty_mass", number(v.emptyMass)},
            {"drag_coefficients", {{"z_pos", number(h.cwZPos)}, {"z_neg", number(h.cwZNeg)}, {"x", number(h.cwX)}, {"y", number(h.cwY)}}},
            {"wing_aspect", number(h.wingAspect)},
            {"wing_effectiveness", number(h.wingEffectiveness)},
            {"cross_sections", vector(h.crossSections)},
            {"surface_friction", {{"longitudinal", number(h.frictionLongitudinal)}, {"lateral", number(h.frictionLateral)}}},
            {"rotational_drag", vector(h.rotDrag)},
            {"principal_moments_of_inertia", vector(h.pmi)},
            {"trim_scale", number(h.trimScale)},
            {"camera_offset", vector(h.cameraOffset)},
            {"transponder", h.transponder},
            {"nav_radios", h.navRadios},
            {"attitude_mode", v.attitudeMode}};
}

// Tank efficiencies, thruster references and levels are kept in lists parallel to the tanks and
// thrusters and are read with the same index, so each must be at least as long as the list it goes
// with.
void propulsion(const VesselRecord& v, Json& document) {
    Json& tanks = document["tanks"] = Json::array();
    for (std::size_t i = 0; i < v.tanks.size(); ++i)
        tanks.push_back({{"index", i},
                         {"capacity", number(v.tanks[i].capacity)},
                         {"mass", number(v.tanks[i].mass)},
                         {"efficiency", number(v.tankEfficiencies[i].value)}});
    // ordered_json stores its members in a vector, so adding a key can move the earlier ones. The
    // tanks reference must not be used from here on, nor thrusters once "groups" is added.
    Json& thrusters = document["thrusters"] = Json::array();
    for (std::size_t i = 0; i < v.thrusters.size(); ++i) {
        const Thruster& t = v.thrusters[i];
        thrusters.push_back({{"index", i},
                             {"position", vector(t.pos)},
                             {"direction", vector(t.dir)},
                             {"max_thrust", number(t.maxThrust)},
                             {"tank", index(t.tank)},
                             {"isp", number(t.isp)},
                             {"isp_ref", number(v.thrusterReferences[i].ispRef)},
                             {"p_ref", number(v.thrusterReferences[i].pRef)},
                             {"level", number(v.levels[i])}});
    }
    Json& groups = document["groups"] = Json::array();
    for (std::size_t i = 0; i < v.groups.size(); ++i)
        groups.push_back({{"index", i}, {"type", formatArg(v.groups[i].type)}, {"thrusters", v.groups[i].thrusters}});
}

// The texture is stored as an index into the host's registry but written by name, so the document
// can be read without knowing the registry's numbering.
void exhausts(const Host& host, const VesselRecord& v, Json& document) {
    Json& out = document["exhausts"] = Json::array();
    for (std::size_t i = 0; i < v.exhausts.size(); ++i) {
        const Exhaust& e = v.exhausts[i];
        out.push_back({{"index", i},
                       {"thruster", index(e.thruster)},
                       {"length", number(e.length)},
                       {"width", number(e.width)},
                       {"position", vector(e.pos)},
                       {"direction", vector(e.dir)},
                       {"texture", e.texture == kNone ? Json(nullptr) : Json(host.textureRegistry()[e.texture])}});
    }
}

void attachments(const Host& host, const VesselRecord& v, Json& document) {
    Json& out = document["attachments"] = Json::array();
    for (std::size_t i = 0; i < v.attachments.size(); ++i) {
        const AttachmentPoint& p = v.attachments[i];
        // links runs parallel to attachments. A null result from find is written as null below,
        // otherwise the other vessel's name is given.
        const VesselRecord* other = host.find(v.links[i].attached);
        out.push_back({{"index", i},
                       {"side", p.toParent ? "to parent" : "to child"},
                       {"side_index", p.sideIndex},
                       {"id", p.id},
                       {"position", vector(p.pos)},
                       {"direction", vector(p.dir)},
                       {"rotation", vector(p.rot)},
                       {"loose", p.loose},
                       {"attached", other != nullptr ? Json(other->name) : Json(nullptr)}});
    }
}

// Adds two arrays, the mesh slots and then the docking ports. A slot without a mesh or without an
// offset keeps its place and gets null there, so the indices still match the record.
void meshes(const Host& host, const VesselRecord& v, Json& document) {
    Json& out = document["meshes"] = Json::array();
    for (std::size_t i = 0; i < v.meshes.size(); ++i) {
        const MeshSlot& m = v.meshes[i];
        out.push_back({{"index", i},
                       {"mesh", m.mesh == kNone ? Json(nullptr) : Json(host.meshRegistry()[m.mesh])},
                       {"offset", m.hasOffset ? vector(m.offset) : Json(nullptr)},
                       {"visibility", m.visibility}});
    }
    Json& docks = document["docking_ports"] = Json::array();
    for (std::size_t i = 0; i < v.docks.size(); ++i)
        docks.push_back({{"index", i},
                         {"position", vector(v.docks[i].pos)},
                         {"direction", vector(v.docks[i].dir)},
                         {"rotation", vector(v.docks[i].rot)}});
}

Json calls(const Host& host, VesselId vessel) {
    Json out = Json::array();
    for (const JournalEntry& entry : host.journal().entries()) {
        // The journal belongs to the host and its entries name their vessel, so those of other
        // vessels are skipped.
        if (entry.vessel != vessel) continue;
        out.push_back({{"entry", entryPointName(entry.entry)},
                       {"call", entry.name},
                       {"arguments", callArguments(entry.text)},
                       {"text", entry.text}});
    }
    return out;
}

}  // namespace

// Walks the text once, tracking bracket depth and whether it is inside quotes, and cuts at commas
// that are in neither. Text without an opening parenthesis or a final closing one gives an empty
// list.
std::vector<std::string> callArguments(const std::string& text) {
    std::vector<std::string> out;
    const std::size_t open = text.find('(');
    if (open == std::string::npos || text.size() < open + 2 || text.back() != ')') return out;
    // Takes what lies between the first "(" and the last character. For "F(1, 2)" the size is 7
    // and open is 1, so 4 characters from position 2 give "1, 2".
    const std::string_view inner = std::string_view(text).substr(open + 1, text.size() - open - 2);
    int depth = 0;
    bool quoted = false;
    std::string current;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        const char c = inner[i];
        if (quoted) {
            current += c;
            // A backslash takes the next character with it, so an escaped quote does not end the
            // string.
            if (c == '\\' && i + 1 < inner.size()) current += inner[++i];
            else if (c == '"') quoted = false;
            continue;
        }
        // In "(0, 0, 1), 5" the first two commas are at depth 1 and stay in the argument; only the
        // third one cuts.
        if (c == ',' && depth == 0) {
            out.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before reuse.
            current.clear();
            if (i + 1 < inner.size() && inner[i + 1] == ' ') ++i;
            continue;
        }
        if (c == '"') quoted = true;
        if (c == '(' || c == '[') ++depth;
        if (c == ')' || c == ']') --depth;
        current += c;
    }
    // The last argument has no comma after it and is added here. "F()" leaves both empty and
    // yields no arguments, while "F(1, )" yields "1" and an empty string.
    if (!current.empty() || !out.empty()) out.push_back(std::move(current));
    return out;
}

// Each key as the table spells it, with the key codes a module gets.
Json keyTable(std::span<const ModuleKey> keys) {
    // Starts as an array so that a class without keys gives [] and not null.
    Json table = Json::array();
    for (const ModuleKey& k : keys)
        table.push_back({{"key", k.key}, {"does", k.does}, {"code", k.combination.key}, {"mods", k.combination.held}});
    return table;
}

// The record must exist in the host. The string returned ends with a newline and is ready to be
// written as it is.
std::string definitionJson(const Host& host, VesselId vessel, const std::string& moduleFile,
                           std::span<const ModuleKey> keys) {
    const VesselRecord& v = host.record(vessel);
    Json document{{"format", kDefinitionFormat},
                  {"tool", {{"name", "vessel-host"}, {"version", kVersion}}},
                  {"class", v.className},
                  {"file", moduleFile}};
    document["hull"] = hull(v);
    propulsion(v, document);
    exhausts(host, v, document);
    attachments(host, v, document);
    meshes(host, v, document);
    document["keys"] = keyTable(keys);
    document["textures"] = host.textureRegistry();
    document["calls"] = calls(host, vessel);
    document["warnings"] = definitionWarnings(v);
    // With the replace handler, bytes that are not valid UTF-8 become the replacement character;
    // the default handler would throw. ASCII-only output is off, so other non-ASCII text stays
    // readable.
    std::string json = document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    // Works in place on the finished text, because dump with ASCII-only output off escapes codes
    // below 0x20 but leaves DEL and the C1 controls raw.
    escapeRawControls(json);
    return json;
}

}  // namespace vh::cli
