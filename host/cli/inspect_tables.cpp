/*
 * Prints a vessel's definition as padded text tables. printDefinition fetches the record and hands
 * it to one printer per topic; each fills a Table row by row and prints it once complete, since
 * column widths depend on all the rows. Numbers and vectors are formatted by the shared host
 * formatters, and indices into the host's registries are replaced by names. definitionWarnings is
 * separate from the printing because the JSON document uses it too.
 */
#include "host/cli/inspect_tables.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "host/core/printable.h"

namespace vh::cli {

namespace {

// A text table: a title, a header row, rows; columns padded to fit.
class Table {
public:
    // The header is stored as the first row, so it takes part in the column widths like any other.
    Table(std::string title, std::vector<std::string> header) : name(std::move(title)), rows{std::move(header)} {}
    // A cell may show a name or an id a module chose: shown printable.
    void row(std::vector<std::string> cells) {
        // Done before the row is stored, so print measures the text that is really shown.
        for (std::string& cell : cells) cell = printable(cell);
        rows.push_back(std::move(cells));
    }

    // Makes two passes over the rows, first to find the widest cell of each column, then to write
    // the lines.
    void print(std::ostream& out) const {
        std::vector<std::size_t> widths;
        for (const auto& r : rows)
            for (std::size_t i = 0; i < r.size(); ++i) {
                // Columns are added as longer rows turn up, so rows need not have equal lengths.
                if (widths.size() <= i) widths.push_back(0);
                widths[i] = std::max(widths[i], r[i].size());
            }
        // The header is not counted: with three tanks there are four rows, and the title reads
        // "Tanks (3)".
        out << fmt::format("{} ({})\n", name, rows.size() - 1);
        for (const auto& r : rows) {
            std::string line = " ";
            // The last cell is left out of the padding and added below, so lines do not end in
            // filler spaces. Writing i + 1 < size, and not i < size - 1, keeps an empty row from
            // wrapping the unsigned size around.
            for (std::size_t i = 0; i + 1 < r.size(); ++i) line += fmt::format(" {:<{}}", r[i], widths[i]);
            if (!r.empty()) line += " " + r.back();
            out << line << '\n';
        }
        out << '\n';
    }

private:
    std::string name;
    std::vector<std::vector<std::string>> rows;
};

std::string num(double v) { return formatNumber(v); }
std::string vec(const Vec3& v) { return formatArg(v); }
// A missing reference shows as "-", where the JSON document has null.
std::string idx(std::uint32_t i) { return i == kNone ? "-" : std::to_string(i); }

// Prints two tables, the hull parameters and the docking ports. The latter is printed even with no
// ports, as a title with a count of 0 and the header.
void printHull(std::ostream& out, const VesselRecord& v) {
    const Hull& h = v.hull;
    Table t("Hull", {"parameter", "value"});
    t.row({"class", v.className});
    t.row({"size [m]", num(h.size)});
    t.row({"empty mass [kg]", num(v.emptyMass)});
    // The label gives the order of the four values in the cell, so the two must be changed
    // together.
    t.row({"drag coefficients (+z, -z, x, y)", num(h.cwZPos) + ", " + num(h.cwZNeg) + ", " + num(h.cwX) + ", " + num(h.cwY)});
    t.row({"wing aspect", num(h.wingAspect)});
    t.row({"wing effectiveness", num(h.wingEffectiveness)});
    t.row({"cross sections [m^2]", vec(h.crossSections)});
    t.row({"surface friction (lng, lat)", num(h.frictionLongitudinal) + ", " + num(h.frictionLateral)});
    t.row({"rotational drag", vec(h.rotDrag)});
    t.row({"principal moments of inertia [m^2]", vec(h.pmi)});
    t.row({"trim scale", num(h.trimScale)});
    t.row({"camera offset [m]", vec(h.cameraOffset)});
    t.row({"transponder", h.transponder ? "on" : "off"});
    t.row({"nav radios", std::to_string(h.navRadios)});
    t.row({"attitude mode", std::to_string(v.attitudeMode)});
    t.print(out);
    Table d("Docking ports", {"#", "position", "direction", "rotation"});
    for (std::size_t i = 0; i < v.docks.size(); ++i)
        d.row({std::to_string(i), vec(v.docks[i].pos), vec(v.docks[i].dir), vec(v.docks[i].rot)});
    d.print(out);
}

// Reads efficiencies, references and levels from lists parallel to the tanks and thrusters, by the
// same index.
void printPropulsion(std::ostream& out, const VesselRecord& v) {
    Table tanks("Tanks", {"#", "capacity [kg]", "mass [kg]", "efficiency"});
    for (std::size_t i = 0; i < v.tanks.size(); ++i)
        tanks.row({std::to_string(i), num(v.tanks[i].capacity), num(v.tanks[i].mass), num(v.tankEfficiencies[i].value)});
    tanks.print(out);
    Table th("Thrusters", {"#", "position [m]", "direction", "max thrust [N]", "tank", "isp [m/s]", "isp ref", "p ref [Pa]", "level"});
    for (std::size_t i = 0; i < v.thrusters.size(); ++i) {
        const Thruster& t = v.thrusters[i];
        // Cells are matched to the header by position only, and Table does not check their number,
        // so a new column has to be added in both places at the same spot.
        th.row({std::to_string(i), vec(t.pos), vec(t.dir), num(t.maxThrust), idx(t.tank), num(t.isp), num(v.thrusterReferences[i].ispRef), num(v.thrusterReferences[i].pRef), num(v.levels[i])});
    }
    th.print(out);
    Table groups("Thruster groups", {"#", "type", "thrusters"});
    for (std::size_t i = 0; i < v.groups.size(); ++i) {
        std::string members;
        // The separator is added only when something is already there, so thrusters 0 and 2 give
        // "0, 2".
        for (std::uint32_t m : v.groups[i].thrusters) members += (members.empty() ? "" : ", ") + std::to_string(m);
        groups.row({std::to_string(i), formatArg(v.groups[i].type), members});
    }
    groups.print(out);
}

void printExhausts(std::ostream& out, const Host& host, const VesselRecord& v) {
    Table t("Exhausts", {"#", "thruster", "length [m]", "width [m]", "position [m]", "direction", "texture"});
    for (std::size_t i = 0; i < v.exhausts.size(); ++i) {
        const Exhaust& e = v.exhausts[i];
        // kNone has to be tested first because it is no registry index. Real names are quoted,
        // which keeps a texture called (default) apart from the absence of one.
        const std::string texture = e.texture == kNone ? "(default)" : "\"" + host.textureRegistry()[e.texture] + "\"";
        t.row({std::to_string(i), idx(e.thruster), num(e.length), num(e.width), vec(e.pos), vec(e.dir), texture});
    }
    t.print(out);
}

void printAttachments(std::ostream& out, const Host& host, const VesselRecord& v) {
    Table t("Attachment points", {"#", "side", "id", "position [m]", "direction", "rotation", "loose", "attached"});
    for (std::size_t i = 0; i < v.attachments.size(); ++i) {
        const AttachmentPoint& p = v.attachments[i];
        const VesselRecord* other = host.find(v.links[i].attached);
        // The first column is the point's number on its own side, not its position in the list as
        // in the other numbered tables. The loop index is still what pairs the point with its
        // link.
        t.row({std::to_string(p.sideIndex), p.toParent ? "to parent" : "to child", "\"" + p.id + "\"", vec(p.pos),
               vec(p.dir), vec(p.rot), p.loose ? "yes" : "no", other != nullptr ? other->name : "-"});
    }
    t.print(out);
}

void printMeshes(std::ostream& out, const Host& host, const VesselRecord& v) {
    static constexpr const char* modes[] = {"never", "external", "cockpit", "always"};
    Table t("Meshes", {"#", "name", "offset", "visibility"});
    for (std::size_t i = 0; i < v.meshes.size(); ++i) {
        const MeshSlot& m = v.meshes[i];
        const std::string name = m.mesh == kNone ? "(none)" : "\"" + host.meshRegistry()[m.mesh] + "\"";
        // Only values below 4 may index the names. So 2 is shown as "cockpit (2)", while 5 is
        // shown as plain "5".
        const std::string mode = m.visibility < 4 ? std::string(modes[m.visibility]) + " (" + std::to_string(m.visibility) + ")"
                                                  : std::to_string(m.visibility);
        t.row({std::to_string(i), name, m.hasOffset ? vec(m.offset) : "none", mode});
    }
    t.print(out);
}

// Shows only the spelling and the effect of a key; its code and modifiers appear only in the JSON
// document.
void printKeys(std::ostream& out, std::span<const ModuleKey> keys) {
    Table t("Keys", {"key", "what it does"});
    for (const ModuleKey& k : keys) t.row({k.key, k.does});
    t.print(out);
}

}  // namespace

// Returns ready sentences without a "warning: " prefix, which printDefinition adds. The record is
// not changed.
std::vector<std::string> definitionWarnings(const VesselRecord& v) {
    std::vector<std::string> warnings;
    for (std::size_t i = 0; i < v.thrusters.size(); ++i) {
        const double n = length(v.thrusters[i].dir);
        // The tolerance lets directions pass that miss unit length only by rounding. A direction
        // of (0, 0, 2) has length 2, differs by 1 and is reported.
        if (std::abs(n - 1.0) > 1e-9)
            warnings.push_back("thruster " + std::to_string(i) + ": direction " + vec(v.thrusters[i].dir) +
                               " has length " + num(n) + ", not 1; the host normalises it");
    }
    return warnings;
}

// The record must exist in the host. The order of the calls is the order on screen, with warnings
// last so that they are not lost above the tables.
void printDefinition(std::ostream& out, const Host& host, VesselId vessel, std::span<const ModuleKey> keys) {
    const VesselRecord& v = host.record(vessel);
    printHull(out, v);
    printPropulsion(out, v);
    printExhausts(out, host, v);
    printAttachments(out, host, v);
    printMeshes(out, host, v);
    printKeys(out, keys);
    for (const std::string& w : definitionWarnings(v)) out << "warning: " << w << '\n';
}

}  // namespace vh::cli
