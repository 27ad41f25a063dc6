#include "host/validate/report.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>

namespace vh::validate {

void Tally::add(Status status) {
    switch (status) {
        case Status::pass: ++passed; break;
        case Status::warn: ++warned; break;
        case Status::fail: ++failed; break;
        case Status::crash: ++crashed; break;
        case Status::skip: ++skipped; break;
    }
}

std::string durationText(std::chrono::nanoseconds duration) {
    const double ms = static_cast<double>(duration.count()) / 1e6;
    std::ostringstream out;
    if (ms < 10.0) out << std::fixed << std::setprecision(2) << ms << " ms";
    else if (ms < 1000.0) out << std::fixed << std::setprecision(1) << ms << " ms";
    else out << std::fixed << std::setprecision(2) << ms / 1000.0 << " s";
    return out.str();
}

TextLayout::TextLayout(const std::vector<ModuleTarget>& modules, const std::vector<std::string>& checks) {
    for (const ModuleTarget& module : modules) moduleWidth = std::max(moduleWidth, module.name.size());
    for (const std::string& check : checks) checkWidth = std::max(checkWidth, check.size());
}

std::string TextLayout::line(const ReportLine& line) const {
    std::ostringstream out;
    out << std::left << std::setw(6) << statusName(line.status) << std::setw(static_cast<int>(moduleWidth + 2))
        << line.module << std::setw(static_cast<int>(checkWidth + 2)) << line.check << line.detail << " ("
        << durationText(line.duration) << ")";
    return out.str();
}

std::string summaryText(const Report& report) {
    const Tally& t = report.tally;
    std::ostringstream out;
    out << report.lines.size() << " results (" << report.checks.size() << " check"
        << (report.checks.size() == 1 ? "" : "s") << " x " << report.modules.size() << " module"
        << (report.modules.size() == 1 ? "" : "s") << "): " << t.passed << " passed, " << t.warned << " warned, "
        << t.failed << " failed, " << t.crashed << " crashed, " << t.skipped << " skipped in "
        << durationText(report.elapsed) << "; seed " << report.seed << (report.strict ? ", strict" : "");
    return out.str();
}

namespace {

// Valid UTF-8 passes; a stray byte becomes U+FFFD.
std::size_t utf8Length(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
    return length;
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = utf8Length(text, i);
        if (length == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out.append(text, i, length);
        }
        i += length;
    }
    return out + "\"";
}

}  // namespace

std::string jsonText(const Report& report) {
    std::ostringstream out;
    out << "{\n  \"seed\": " << report.seed << ",\n  \"strict\": " << (report.strict ? "true" : "false")
        << ",\n  \"modules\": [";
    for (std::size_t i = 0; i < report.modules.size(); ++i)
        out << (i > 0 ? ", " : "") << "{\"name\": " << jsonString(report.modules[i].name)
            << ", \"file\": " << jsonString(report.modules[i].file.string()) << "}";
    out << "],\n  \"checks\": [";
    for (std::size_t i = 0; i < report.checks.size(); ++i) out << (i > 0 ? ", " : "") << jsonString(report.checks[i]);
    out << "],\n  \"results\": [";
    for (std::size_t i = 0; i < report.lines.size(); ++i) {
        const ReportLine& line = report.lines[i];
        out << (i > 0 ? "," : "") << "\n    {\"module\": " << jsonString(line.module)
            << ", \"check\": " << jsonString(line.check) << ", \"group\": " << jsonString(line.group)
            << ", \"status\": \"" << statusName(line.status) << "\", \"detail\": " << jsonString(line.detail)
            << ", \"duration_ms\": " << std::fixed << std::setprecision(3)
            << static_cast<double>(line.duration.count()) / 1e6 << "}";
    }
    const Tally& t = report.tally;
    out << "\n  ],\n  \"summary\": {\"passed\": " << t.passed << ", \"warned\": " << t.warned
        << ", \"failed\": " << t.failed << ", \"crashed\": " << t.crashed << ", \"skipped\": " << t.skipped
        << "},\n  \"outcome\": \"" << (t.success() ? "SUCCESS" : "FAILURE") << "\"\n}\n";
    return out.str();
}

bool writeFileAtomically(const std::string& path, const std::string& content, std::string& error) {
    const std::string temporary = path + ".tmp-" + std::to_string(getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << content;
        out.flush();
        if (!out) {
            error = temporary + ": cannot write";
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
        error = path + ": cannot write: " + ec.message();
        std::filesystem::remove(temporary, ec);
        return false;
    }
    return true;
}

}  // namespace vh::validate
