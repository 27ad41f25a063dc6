#include "host/fly/recorder.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <sstream>
#include <vector>

namespace vh::fly {

Recording::Recording(const Simulation& sim, KeyTables& keys)
    : every(std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(1.0 / (kRate * sim.frameLength()))))),
      keyTables(keys),
      frameLength(sim.frameLength()) {
    messages.push_back(helloMessage(sim.frameLength(), false, sim.centralBody()));
    take(sim);
}

void Recording::afterFrame(const Simulation& sim, std::span<const std::string> lines) {
    addLines(lines);
    if (sim.frames() % every == 0) take(sim);
}

void Recording::finish(const Simulation& sim) {
    if (lastTaken != sim.frames()) take(sim);
    if (!pendingLines.empty()) {
        messages.push_back(logMessage(pendingLines));
        pendingLines.clear();
    }
}

void Recording::addLines(std::span<const std::string> lines) {
    pendingLines.insert(pendingLines.end(), lines.begin(), lines.end());
}

void Recording::take(const Simulation& sim) {
    const Host& host = sim.world();
    if (roster.update(host, removed)) messages.push_back(sceneMessage(host, keyTables));
    for (const std::uint64_t id : removed) messages.push_back(removedMessage(id));
    if (!pendingLines.empty()) {
        messages.push_back(logMessage(pendingLines));
        pendingLines.clear();
    }
    snapshot.t = sim.time();
    snapshot.frame = sim.frames();
    snapshot.warp = 1;
    snapshot.paused = false;
    snapshot.rtf = 1.0;
    const std::span<const VesselId> live = host.vessels();
    snapshot.focus = live.empty() ? std::nullopt : std::optional(viewerId(*host.find(live.front())));
    takeFrame(host, snapshot);
    writeFrameMessage(snapshot, frameText);
    messages.push_back(frameText.text());
    lastTaken = sim.frames();
    ++taken;
}

std::string Recording::json() const {
    // The messages are JSON texts already; they go in as they are.
    std::size_t size = 64;
    for (const std::string& m : messages) size += m.size() + 1;
    JsonText out;
    out.reserve(size);
    out.raw("{\"frameLength\":").number(frameLength).raw(",\"protocol\":").integer(kProtocol);
    out.raw(",\"recorded\":true,\"messages\":[");
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (i > 0) out.raw(',');
        out.raw(messages[i]);
    }
    out.raw("]}");
    return out.take();
}

namespace {

std::string readWebFile(const std::filesystem::path& dir, const char* name) {
    std::ifstream in(dir / name, std::ios::binary);
    if (!in) throw RecordError((dir / name).string() + ": cannot read the viewer's file");
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Every `closing` ("</script"), in any case, made harmless inside the
// element it is inlined in: "<\/script" means the same to the script.
std::string escapedClosing(std::string text, std::string_view closing) {
    for (std::size_t at = 0; at + closing.size() <= text.size(); ++at) {
        const bool match = std::equal(closing.begin(), closing.end(), text.begin() + static_cast<std::ptrdiff_t>(at),
                                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                                  std::tolower(static_cast<unsigned char>(b)); });
        if (match) text.insert(at + 1, 1, '\\');
    }
    return text;
}

// No "<" at all in the recording's JSON: outside its strings there is none,
// inside them "\u003c" reads the same, and nothing can end the element early.
std::string inlineJson(const std::string& json) {
    std::string out;
    out.reserve(json.size() + 64);
    for (const char c : json) {
        if (c == '<')
            out += "\\u003c";
        else
            out += c;
    }
    return out;
}

void replaceOnce(std::string& page, std::string_view marker, const std::string& with, const std::filesystem::path& file) {
    const std::size_t at = page.find(marker);
    if (at == std::string::npos) throw RecordError(file.string() + ": no " + std::string(marker) + " to inline");
    page.replace(at, marker.size(), with);
}

// The element that starts with `open` and ends with the next `close`, replaced.
void replaceElement(std::string& page, std::string_view open, std::string_view close, const std::string& with,
                    const std::filesystem::path& file) {
    const std::size_t at = page.find(open);
    const std::size_t end = at == std::string::npos ? at : page.find(close, at);
    if (end == std::string::npos) throw RecordError(file.string() + ": no " + std::string(open) + " to inline");
    page.replace(at, end + close.size() - at, with);
}

// The name the page imports a module file by: three.js as "three", the
// page's own modules as "viewer/NAME.js" (the page's import map says the same).
std::string moduleName(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    return name == "three.module.js" ? "three" : "viewer/" + name;
}

// Every module of the page (each *.js file in its folder), sorted by name so
// that the same folder always makes the same page.
std::vector<std::filesystem::path> pageModules(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (entry.is_regular_file() && entry.path().extension() == ".js") files.push_back(entry.path().filename());
    }
    if (ec) throw RecordError(dir.string() + ": cannot list the viewer's files: " + ec.message());
    std::ranges::sort(files);
    return files;
}

// A page opened from file:// cannot load modules from disk. The recorded page
// carries each module as text, and this classic script, run before any module
// is loaded, gives each a blob: URL and maps the module's name to it in an
// import map; then the entry module imports the page by name.
constexpr std::string_view kModuleLoader =
    "<script>{const imports = {};"
    "for (const s of document.querySelectorAll('script[data-module]'))"
    " imports[s.dataset.module] = URL.createObjectURL(new Blob([s.textContent], {type: 'text/javascript'}));"
    "const map = document.createElement('script'); map.type = 'importmap';"
    "map.textContent = JSON.stringify({imports}); document.currentScript.after(map);}</script>";

std::string inlinedModules(const std::filesystem::path& dir) {
    std::string out;
    for (const std::filesystem::path& file : pageModules(dir)) {
        out += R"(<script type="text/plain" data-module=")" + moduleName(file) + R"(">)";
        out += escapedClosing(readWebFile(dir, file.string().c_str()), "</script");
        out += "</script>\n";
    }
    return out + std::string(kModuleLoader);
}

}  // namespace

std::string recordedPage(const std::filesystem::path& dir, const std::string& recordingJson) {
    std::string page = readWebFile(dir, "index.html");
    const std::string css = escapedClosing(readWebFile(dir, "viewer.css"), "</style");
    const std::filesystem::path index = dir / "index.html";
    replaceOnce(page, R"(<link rel="stylesheet" href="viewer.css">)", "<style>" + css + "</style>", index);
    replaceElement(page, R"(<script type="importmap">)", "</script>", inlinedModules(dir), index);
    replaceOnce(page, R"(<script type="module" src="viewer.js"></script>)",
                R"(<script type="application/json" id="recording">)" + inlineJson(recordingJson) + "</script>\n" +
                    R"(<script type="module">import 'viewer/viewer.js';</script>)",
                index);
    return page;
}

}  // namespace vh::fly
