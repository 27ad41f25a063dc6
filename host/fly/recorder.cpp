#include "host/fly/recorder.h"

#include "host/fly/frame_binary.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <sstream>
#include <vector>

namespace vh::fly {

Recording::Recording(const Simulation& sim, KeyTables& keys, RecordStream& records, std::uint64_t thinning,
                     std::span<const std::string> earlierLines)
    : every(std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(1.0 / (kRate * sim.frameLength())))) *
            std::max<std::uint64_t>(1, thinning)),
      keyTables(keys),
      stream(records) {
    add(helloMessage(sim.frameLength(), false, sim.centralBody()));
    addLines(earlierLines);
    addPendingLines();
    take(sim);
}

void Recording::afterFrame(const Simulation& sim, std::span<const std::string> lines) {
    addLines(lines);
    if (sim.frames() % every == 0) take(sim);
}

void Recording::finish(const Simulation& sim) {
    if (lastTaken != sim.frames()) take(sim);
    addPendingLines();
    stream.endSegment();
}

// A fleet's creation writes a line per vessel: they go on in batches, each
// still before the frame they happened in.
void Recording::addLines(std::span<const std::string> lines) {
    constexpr std::size_t kBatch = 256;
    for (const std::string& line : lines) {
        pendingLines.push_back(line);
        if (pendingLines.size() >= kBatch) addPendingLines();
    }
}

void Recording::addPendingLines() {
    if (pendingLines.empty()) return;
    add(logMessage(pendingLines));
    pendingLines.clear();
}

// A fleet's scene is megabytes of text; it goes to the stream in pieces.
void Recording::addScene(const Host& host) {
    constexpr std::size_t kPiece = 64 * 1024;
    writeSceneMessage(host, keyTables, sceneText, [this](JsonText& text) {
        if (text.text().size() < kPiece) return;
        stream.add(RecordKind::jsonTextPart, text.text());
        text.clear();
    });
    add(sceneText.text());
    sceneText.clear();
}

void Recording::take(const Simulation& sim) {
    const Host& host = sim.world();
    if (roster.update(host, removed)) addScene(host);
    for (const std::uint64_t id : removed) add(removedMessage(id));
    addPendingLines();
    snapshot.t = sim.time();
    snapshot.frame = sim.frames();
    snapshot.warp = 1;
    snapshot.paused = false;
    snapshot.rtf = 1.0;
    const std::span<const VesselId> live = host.vessels();
    snapshot.focus = live.empty() ? std::nullopt : std::optional(viewerId(*host.find(live.front())));
    takeFrame(host, snapshot);
    writeFrameBinary(snapshot, frameBytes);
    stream.add(RecordKind::binaryFrame, {reinterpret_cast<const char*>(frameBytes.data()), frameBytes.size()});
    stream.endFrame();
    lastTaken = sim.frames();
    ++taken;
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

RecordedPage::RecordedPage(const std::filesystem::path& dir) {
    std::string page = readWebFile(dir, "index.html");
    const std::string css = escapedClosing(readWebFile(dir, "viewer.css"), "</style");
    const std::filesystem::path index = dir / "index.html";
    replaceOnce(page, R"(<link rel="stylesheet" href="viewer.css">)", "<style>" + css + "</style>", index);
    replaceElement(page, R"(<script type="importmap">)", "</script>", inlinedModules(dir), index);
    constexpr std::string_view entry = R"(<script type="module" src="viewer.js"></script>)";
    const std::size_t at = page.find(entry);
    if (at == std::string::npos) throw RecordError(index.string() + ": no " + std::string(entry) + " to inline");
    headText = page.substr(0, at) + R"(<script type="application/json" id="recording">)" +
               std::string(kRecordingHeader) + "</script>\n";
    tailText = R"(<script type="module">import 'viewer/viewer.js';</script>)" + page.substr(at + entry.size());
}

}  // namespace vh::fly
