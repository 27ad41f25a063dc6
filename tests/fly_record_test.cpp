// Recorded runs: the messages a recording keeps, the one HTML file it is
// written as (everything inlined, nothing that can end a script early), and
// `run --html` / `fly --record` writing it.
#include <gtest/gtest.h>

#include <zlib.h>

#include <boost/beast/core/detail/base64.hpp>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "host/alloc/alloc_counter.h"
#include "host/alloc/counted_bytes.h"
#include "host/fly/frame_binary.h"
#include "host/fly/record_stream.h"
#include "host/fly/recorder.h"
#include "host/fly/web_files.h"
#include "host/sim/demo_scenario.h"
#include "tests/sim_support.h"

namespace {

using nlohmann::json;

using vh::alloc::CountedBytes;

// What the page's player does: every segment's base64 joined, the zlib
// stream ended with an empty final block and the last segment's Adler-32,
// inflated, and read as records, text parts joined.
struct Stream {
    // JSON records are kept whole. Binary frames are reduced to the few fields frameOf reads,
    // under the same names, so tests can treat both alike.
    std::vector<json> messages;
    // The number of script elements found in the page, not of records in them.
    std::size_t segments = 0;
};

std::string inflated(const std::string& deflated) {
    // Zeroed, because inflateInit reads the allocator fields, and null there selects zlib's own
    // allocation functions.
    z_stream z{};
    EXPECT_EQ(inflateInit(&z), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
    z.avail_in = static_cast<uInt>(deflated.size());
    std::string out;
    int status = Z_OK;
    // inflate returns Z_OK as long as it makes progress. At the end of the stream it gives
    // Z_STREAM_END, and on cut or damaged input an error code, so the loop ends in either case and
    // the check below tells them apart.
    while (status == Z_OK) {
        char block[64 * 1024];
        z.next_out = reinterpret_cast<Bytef*>(block);
        z.avail_out = sizeof block;
        status = inflate(&z, Z_NO_FLUSH);
        // avail_out is the room left over, so the difference is what this round produced: with
        // 60000 of 65536 bytes left, 5536 are appended.
        out.append(block, sizeof block - z.avail_out);
    }
    EXPECT_EQ(status, Z_STREAM_END) << "the stream ends whole, its checksum right";
    inflateEnd(&z);
    return out;
}

// What the tests read of a binary frame (its layout is the live page's):
// the header's time and frame, and the vessels by id.
json frameOf(const std::string& bytes) {
    // The second argument serves as both the type to read and the place to put it. memcpy is used
    // because a field may lie at an address its type is not aligned for.
    const auto read = [&](std::size_t at, auto value) {
        EXPECT_LE(at + sizeof value, bytes.size());
        std::memcpy(&value, bytes.data() + at, sizeof value);
        return value;
    };
    EXPECT_EQ(static_cast<std::uint8_t>(bytes.at(0)), vh::fly::kFrameKind);
    const std::uint32_t vessels = read(36, std::uint32_t{});
    json ids = json::array();
    // The ids stand directly behind the header, four bytes each, before any other vessel data: the
    // third one is at kFrameHeaderBytes + 8.
    for (std::uint32_t i = 0; i < vessels; ++i) ids.push_back(read(vh::fly::kFrameHeaderBytes + 4 * i, std::uint32_t{}));
    // Only these fields are picked out, by fixed offsets. If the header's layout changes, the
    // numbers 8, 24 and 36 have to follow.
    return {{"type", "frame"}, {"t", read(8, double{})}, {"frame", read(24, std::uint64_t{})}, {"vessels", ids}};
}

Stream readStream(const std::string& page) {
    namespace base64 = boost::beast::detail::base64;
    // Found by plain search: a segment is far longer than std::regex can walk.
    constexpr std::string_view open = R"(<script type="application/octet-stream" data-chunk data-adler32=")";
    Stream stream;
    std::string deflated;
    std::uint32_t adler = 0;
    // Segments are taken in page order, which matters because they are pieces of a single deflate
    // stream and later ones may refer back to earlier data.
    for (std::size_t at = page.find(open); at != std::string::npos; at = page.find(open, at)) {
        const std::size_t checksum = at + open.size();
        // The two characters skipped are the quote and bracket that end the opening tag, so text
        // is where the base64 begins and the checksum's digits end two before it.
        const std::size_t text = page.find("\">", checksum) + 2;
        const std::size_t end = page.find("</script>", text);
        // Overwritten for every segment, so the last one's value remains. It can close the whole
        // stream, which means that it covers all data up to there and not just its own segment.
        adler = static_cast<std::uint32_t>(std::stoul(page.substr(checksum, text - 2 - checksum)));
        // decoded_size is an upper bound that ignores padding. decode returns the count of bytes
        // really written first, and the string is cut to it, as stray zero bytes between segments
        // would break the stream.
        std::string bytes(base64::decoded_size(end - text), '\0');
        bytes.resize(base64::decode(bytes.data(), page.data() + text, end - text).first);
        deflated += bytes;
        ++stream.segments;
        at = end;
    }
    // With no segments there is no zlib header either, and inflating the trailer alone would fail,
    // so a page without data gives an empty result.
    if (stream.segments == 0) return stream;
    // 03 00 is a final deflate block with nothing in it, and it can be appended bytewise only
    // because segments end on a byte boundary. The checksum follows with its highest byte first,
    // as zlib wants it. The braces build the string from single characters, so the zero byte is
    // kept.
    deflated += std::string{'\x03', '\x00', static_cast<char>(adler >> 24), static_cast<char>(adler >> 16),
                            static_cast<char>(adler >> 8), static_cast<char>(adler)};
    const std::string raw = inflated(deflated);
    std::string parts;
    for (std::size_t at = 0; at + vh::fly::kRecordHeaderBytes <= raw.size();) {
        const auto kind = static_cast<vh::fly::RecordKind>(raw[at]);
        std::uint32_t length = 0;
        // The length is stored lowest byte first, so it is put together from the last byte down:
        // 2C 01 00 00 gives 0, 0, 1 and then 1 * 256 + 44 = 300.
        for (int i = 3; i >= 0; --i) length = length << 8 | static_cast<unsigned char>(raw[at + 1 + i]);
        parts += raw.substr(at + vh::fly::kRecordHeaderBytes, length);
        at += vh::fly::kRecordHeaderBytes + length;
        // A text part only adds to what has been collected. The record that ends the message has a
        // kind of its own, so parts is read and cleared there and not here.
        if (kind == vh::fly::RecordKind::jsonTextPart) continue;
        if (kind == vh::fly::RecordKind::binaryFrame)
            stream.messages.push_back(frameOf(parts));
        else {
            EXPECT_EQ(kind, vh::fly::RecordKind::jsonText);
            stream.messages.push_back(json::parse(parts));
        }
        parts.clear();
    }
    return stream;
}

// A recording written into a text, as a file would get it.
struct RecordedText {
    // Declared before the stream, which is constructed on it. Members are built in the order of
    // declaration and destroyed in reverse.
    std::ostringstream text;
    vh::fly::RecordStream stream{text, nullptr};
};

// The demo to the last dome's deletion.
struct RecordedDemo {
    // The order of these members counts: the recording is built from the simulation, the key
    // tables and the stream, so all three have to exist before it and go after it.
    st::World world = st::loadWorld(vh::kDemoScenario);
    vh::KeyTables keys{std::cerr};
    RecordedText out;
    vh::fly::Recording recording{*world.sim, keys, out.stream};
    RecordedDemo() {
        while (!world.sim->finished()) {
            world.sim->step();
            recording.afterFrame(*world.sim, {});
        }
        // The loop alone may leave the last state unrecorded, since only some frames are taken.
        // finish() adds it and completes the stream, so the text can be read only from here on.
        recording.finish(*world.sim);
    }
};

std::vector<json> messagesOf(const RecordedText& out) { return readStream(out.text.str()).messages; }

TEST(FlyRecording, KeepsTheMessagesALivePageWouldGetInOrder) {
    RecordedDemo demo;
    const std::vector<json> messages = messagesOf(demo.out);
    // Guards the fixed positions below: the greeting, the scene and at least one frame.
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages[0]["type"], "hello");
    EXPECT_EQ(messages[0]["live"], false);
    EXPECT_EQ(messages[1]["type"], "scene");
    EXPECT_EQ(messages[1]["vessels"].size(), 7u);
    std::vector<double> times;
    std::size_t removed = 0;
    for (const json& m : messages) {
        if (m["type"] == "frame") times.push_back(m["t"].get<double>());
        if (m["type"] == "removed") ++removed;
    }
    EXPECT_EQ(removed, 6u) << "each dome deletes itself";
    EXPECT_EQ(demo.recording.framesPerUpdate(), 2u) << "25 updates a second of 0.02 s frames";
    // updates() counts the frame messages alone, so log, scene and removal messages must not raise
    // it.
    ASSERT_EQ(times.size(), demo.recording.updates());
    EXPECT_EQ(times.front(), 0.0);
    EXPECT_DOUBLE_EQ(times.back(), demo.world.sim->time()) << "the last state, whatever the rate";
    // The last gap is left out, because the closing state comes whenever the run ends, perhaps
    // after one frame instead of two. With five times, the gaps before indices 1 to 3 are checked
    // and the one before index 4 is not.
    for (std::size_t i = 1; i + 1 < times.size(); ++i) EXPECT_NEAR(times[i] - times[i - 1], 0.04, 1e-9) << i;
    const json& last = messages.back();
    EXPECT_EQ(last["type"], "frame");
    EXPECT_EQ(last["vessels"].size(), 1u) << "only the carrier is left";
}

TEST(FlyRecording, LogLinesComeBeforeTheFrameTheyHappenedIn) {
    st::World world = st::loadWorld(vh::kDemoScenario);
    vh::KeyTables keys{std::cerr};
    RecordedText out;
    vh::fly::Recording recording(*world.sim, keys, out.stream);
    world.sim->step();
    const std::string line = "      0.02  Tamsorel  something";
    // This is frame 1, which the recording skips, as it takes every second one. Its log line must
    // be kept all the same and appear ahead of frame 2.
    recording.afterFrame(*world.sim, std::vector<std::string>{line});
    world.sim->step();
    recording.afterFrame(*world.sim, {});
    recording.finish(*world.sim);
    const std::vector<json> messages = messagesOf(out);
    // Exactly five messages also means that finish() does not write frame 2 again when it has
    // already been recorded as a regular update.
    ASSERT_EQ(messages.size(), 5u);  // hello, scene, frame 0, log, frame 2
    EXPECT_EQ(messages[3]["lines"], json::array({line}));
    EXPECT_EQ(messages[4]["frame"], 2);
}

// A web folder whose files the test controls.
struct Web {
    st::TempDir dir;
    // The default script holds a closing tag inside a string literal, which would end the inlined
    // script element if it were copied as it stands.
    Web(const std::string& script = "export const x = '</script>';") {
        // This page has one of each reference that recording must replace: a stylesheet link, an
        // import map and a module script with a src.
        st::writeFile(dir / "index.html",
                      "<html><head><link rel=\"stylesheet\" href=\"viewer.css\">\n"
                      "<script type=\"importmap\">{\"imports\":{\"three\":\"./three.module.js\"}}</script>\n"
                      "</head><body><script type=\"module\" src=\"viewer.js\"></script></body></html>\n");
        // Upper case here and a blank before the bracket in the next file, because HTML matches
        // end tags without regard to case and lets blanks follow the name. A search for the plain
        // lower-case tag would miss both.
        st::writeFile(dir / "viewer.css", "body { color: red } /* </STYLE> */");
        st::writeFile(dir / "three.module.js", "export const THREE = '</Script >';");
        st::writeFile(dir / "viewer.js", script);
        // Not mentioned in index.html, yet the page's head is expected to carry it as
        // viewer/hud.js.
        st::writeFile(dir / "hud.js", "export const hud = 1;");
    }
};

TEST(FlyRecordedPage, InlinesEverythingAndNothingInItCanEndAnElementEarly) {
    Web web;
    const vh::fly::RecordedPage recorded(web.dir.path());
    const std::string hostile = R"({"type":"log","lines":["</script><script>alert(1)</script> <!--"]})";
    RecordedText out;
    out.stream.add(vh::fly::RecordKind::jsonText, hostile);
    // Closes the segment so that its bytes are in the text. Before that, the record may still sit
    // in the compressor.
    out.stream.endSegment();
    // The three pieces in the order of a finished file: everything up to the data, the segments,
    // and the end that starts the viewer.
    const std::string page = recorded.head() + out.text.str() + recorded.tail();
    for (const char* reference : {"href=\"viewer.css\"", "src=\"viewer.js\"", "./three.module.js"})
        EXPECT_EQ(page.find(reference), std::string::npos) << reference;
    // Inside a JavaScript string <\/ means the same as </, but the HTML parser no longer sees an
    // end tag. In this stylesheet the tag stands in a comment, where the extra backslash does no
    // harm.
    EXPECT_NE(page.find("body { color: red } /* <\\/STYLE> */"), std::string::npos);
    EXPECT_NE(page.find("export const THREE = '<\\/Script >';"), std::string::npos);
    EXPECT_NE(page.find("export const x = '<\\/script>';"), std::string::npos);
    // Every module is inlined under the name the page imports it by, and the entry imports the page.
    for (const char* module : {R"(data-module="three">)", R"(data-module="viewer/viewer.js">)",
                               R"(data-module="viewer/hud.js">export const hud = 1;)"})
        EXPECT_NE(recorded.head().find(module), std::string::npos) << module;
    // rfind with position 0 looks at the beginning only, so this tests a prefix: the tail has to
    // open with the entry script, with nothing between it and the last segment.
    EXPECT_EQ(recorded.tail().rfind("<script type=\"module\">import 'viewer/viewer.js';</script></body></html>", 0), 0u)
        << "the entry runs once every segment before it is parsed";
    EXPECT_NE(recorded.head().find(R"(<script type="application/json" id="recording">)" +
                                   std::string(vh::fly::kRecordingHeader) + "</script>"),
              std::string::npos);
    // The log line is in the page only as compressed base64, whose alphabet has no brackets, so
    // neither its script nor its comment opener can appear as text.
    EXPECT_EQ(page.find("alert(1)"), std::string::npos);
    EXPECT_EQ(page.find("<!--"), std::string::npos);
    // The recording reads back as it was written.
    EXPECT_EQ(readStream(page).messages, std::vector<json>{json::parse(hostile)});
}

TEST(FlyRecordedPage, SaysWhichFileIsMissingOrNotAsExpected) {
    Web web;
    std::filesystem::remove(web.dir / "viewer.css");
    // Caught by hand and not with EXPECT_THROW, because the message matters here: it has to name
    // the file that is missing.
    try {
        vh::fly::RecordedPage page(web.dir.path());
        FAIL() << "no error";
    } catch (const vh::fly::RecordError& e) {
        EXPECT_NE(std::string(e.what()).find("viewer.css"), std::string::npos) << e.what();
    }
    // In this folder all files exist, but index.html lacks the references to replace. That must be
    // an error too, and not a page without a viewer.
    Web changed;
    st::writeFile(changed.dir / "index.html", "<html></html>");
    EXPECT_THROW(vh::fly::RecordedPage page(changed.dir.path()), vh::fly::RecordError);
}

// The event log's lines a recording holds, one text.
std::string logOf(const std::vector<json>& messages) {
    std::string lines;
    for (const json& m : messages)
        if (m["type"] == "log")
            for (const json& line : m["lines"]) lines += line.get<std::string>() + "\n";
    return lines;
}

// A build without three.js has no viewer to serve or record.
#define SKIP_WITHOUT_THE_VIEWER() \
    if (!vh::fly::viewerBuilt()) GTEST_SKIP() << vh::fly::kViewerLeftOut

TEST(FlyRecordedRun, RunWritesTheDemoAsOneFileUnderTwoMegabytes) {
    // A macro and not a function, because GTEST_SKIP returns from the function it stands in.
    // Inside a helper it would end only the helper, and the test would go on.
    SKIP_WITHOUT_THE_VIEWER();
    st::TempDir dir;
    const std::string out = (dir / "demo.html").string();
    // The path is put in single quotes so that blanks in the temporary folder's name do not split
    // the argument.
    const st::HostRun run = st::runHost("run --html '" + out + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string page = st::readFile(out);
    EXPECT_LT(page.size(), 2'000'000u);
    EXPECT_NE(page.find(R"(id="recording")"), std::string::npos);
    EXPECT_NE(page.find(R"(data-module="three")"), std::string::npos);
    EXPECT_NE(logOf(readStream(page).messages).find("released from Tamsorel"), std::string::npos)
        << "the event log is in it";
    EXPECT_EQ(st::runHost("run --html '" + (dir / "no/such/folder/x.html").string() + "'").status, 2)
        << "refused before the run";
}

TEST(FlyRecordedRun, FlyRecordsWhatItFlew) {
    SKIP_WITHOUT_THE_VIEWER();
    st::TempDir dir;
    // The script presses ADD at 0.1 s, which must show up as a log line, and ends the run at 0.3
    // s.
    st::writeFile(dir / "short.scn", st::scenarioText("Tamsorel:Tamsorel\nEND\n", "0.1 KEY Tamsorel ADD\n0.3 END\n"));
    const std::string out = (dir / "flown.html").string();
    const st::HostRun fly =
        st::runHost("fly '" + (dir / "short.scn").string() + "' --port 0 --no-wait --record '" + out + "'");
    ASSERT_EQ(fly.status, 0) << fly.err;
    const std::vector<json> messages = readStream(st::readFile(out)).messages;
    EXPECT_NE(logOf(messages).find("flight controls set THGROUP_MAIN to 0.1"), std::string::npos);
    ASSERT_FALSE(messages.empty());
    // 0.3 s in frames of 0.02 s is frame 15. It is odd, so a recording that takes every second
    // frame holds it only as the closing state.
    EXPECT_EQ(messages.back()["frame"], 15) << "the last frame";
}

// Without the viewer, everything that needs its page says how to get it
// before anything runs, and leaves no file behind; a page of one's own
// (--web) still flies.
TEST(FlyRecordedRun, WithoutTheViewerEveryPageCommandSaysHowToGetIt) {
    if (vh::fly::viewerBuilt()) GTEST_SKIP() << "this build has the viewer";
    st::TempDir dir;
    const std::string page = (dir / "page.html").string();
    // The first entry is made a std::string explicitly because a braced list in a range-for needs
    // one common type, and the others are already strings.
    for (const std::string& arguments :
         {std::string("fly --port 0"), "fly --port 0 --record '" + page + "'", "run --html '" + page + "'",
          "run --until 0.1 --html '" + page + "'"}) {
        const st::HostRun run = st::runHost(arguments);
        // The first word of the arguments, so "run --html ..." gives "run", which the error text
        // must carry after the program's name.
        const std::string command = arguments.substr(0, arguments.find(' '));
        EXPECT_EQ(run.status, 2) << arguments;
        EXPECT_EQ(run.err, "vessel-host " + command + ": " + vh::fly::kViewerLeftOut + "\n") << arguments;
        EXPECT_EQ(run.out, "") << arguments;
        EXPECT_FALSE(std::filesystem::exists(page)) << arguments;
    }
    // A page of the test's own, without any of the viewer's modules: serving it does not need
    // them, recording would.
    st::writeFile(dir / "index.html", "<!doctype html><title>viewer</title>");
    st::writeFile(dir / "short.scn", st::scenarioText("Tamsorel:Tamsorel\nEND\n", "0.1 END\n"));
    const st::HostRun ownPage = st::runHost("fly '" + (dir / "short.scn").string() + "' --port 0 --no-wait --web '" +
                                            dir.path().string() + "'");
    EXPECT_EQ(ownPage.status, 0) << ownPage.err;
}

}  // namespace

namespace {

// Carriers 2 km apart, each with six domes on its mounts.
std::string fleet(int carriers) {
    // fleet(20) gives 20 carriers and 120 domes. Domes are named from D1 but mounted from 0, so
    // C3D1 sits on mount 0 of C3.
    std::string ships;
    for (int c = 0; c < carriers; ++c) {
        const std::string name = "C" + std::to_string(c);
        ships += name + ":Tamsorel\n  POS " + std::to_string(2000 * c) + " 0 0\nEND\n";
        for (int d = 0; d < 6; ++d)
            ships += name + "D" + std::to_string(d + 1) + ":TSDome" + std::to_string(d % 3 + 1) + "\n  ATTACHED 0:" +
                     std::to_string(d) + "," + name + "\nEND\n";
    }
    return st::scenarioText(ships);
}

// The heap a recording holds does not grow with the run: what it has
// written is in the file, and its buffers are the fleet's size.
TEST(FlyRecordingMemory, StaysFlatAsTheRunGrows) {
    if (!vh::alloc::counting()) GTEST_SKIP() << "this build does not count allocations";
    st::World world = st::loadWorld(fleet(20));
    vh::KeyTables keys{std::cerr};
    // Used in place of a string stream, whose own growing buffer would count as heap in use and
    // hide what the recording holds.
    CountedBytes file;
    std::ostream out(&file);
    vh::fly::RecordStream stream(out, nullptr);
    vh::fly::Recording recording(*world.sim, keys, stream);
    const auto runTo = [&](double t) {
        // Summing steps of 0.02 may end a hair below t. The tolerance keeps such a sum from
        // causing one step more.
        while (world.sim->time() < t - 1e-9) {
            world.sim->step();
            recording.afterFrame(*world.sim, {});
        }
        return vh::alloc::bytesInUse();
    };
    // The first two seconds let the buffers reach their working size, so the value taken here is a
    // baseline and not an empty start.
    const std::int64_t early = runTo(2.0);
    const std::uint64_t writtenEarly = file.bytes;
    const std::int64_t late = runTo(20.0);
    // Ten times the simulated time should write far more than five times the bytes. The wide
    // margin allows for the greeting and scene, which are written once, and for frames that
    // compress unevenly. Without this check, a recording that had stopped would pass as flat.
    EXPECT_GT(file.bytes, 5 * writtenEarly) << "the run went on recording";
    EXPECT_LE(late - early, 0) << "heap bytes: " << early << " after 2 s, " << late << " after 20 s";
}

}  // namespace

namespace {

// Keeps the recorded order, so the callers can compare neighbouring times directly.
std::vector<double> frameTimes(const std::vector<json>& messages) {
    std::vector<double> times;
    for (const json& m : messages)
        if (m["type"] == "frame") times.push_back(m["t"].get<double>());
    return times;
}

struct Thinning {
    const char* name;
    const char* arguments;  // {out}: the HTML file
    double spacing;         // s of simulated time between recorded frames
};

// GoogleTest finds this by its name and argument type and prints the arguments for a failing case,
// instead of the raw bytes of the struct.
void PrintTo(const Thinning& t, std::ostream* out) { *out << t.arguments; }

// The spacing is 0.04 s times the value of --html-every: 3 gives 0.12 and 25 gives 1.0. For 1000
// it would be 40 s, more than the run lasts, so only the first and last states remain, 4 s apart.
const Thinning kThinnings[] = {
    {"EveryRecordedFrame", "run --until 4 --html {out}", 0.04},
    {"EveryRecordedFrameByDefault", "run --until 4 --html {out} --html-every 1", 0.04},
    {"EveryThird", "run --until 4 --html {out} --html-every 3", 0.12},
    {"EveryTwentyFifth", "run --until 4 --html {out} --html-every 25", 1.0},
    {"MoreThanTheRunHas", "run --until 4 --html {out} --html-every 1000", 4.0},
};

class FlyRecordedThinning : public ::testing::TestWithParam<Thinning> {};

// The first and the last state always; between them every Nth of the
// frames a recording takes.
TEST_P(FlyRecordedThinning, KeepsEveryNthRecordedFrame) {
    SKIP_WITHOUT_THE_VIEWER();
    const Thinning& c = GetParam();
    st::TempDir dir;
    std::string arguments = c.arguments;
    // The 5 is the length of the {out} placeholder, which each row of the table must contain, as
    // the result of find is used without a test.
    arguments.replace(arguments.find("{out}"), 5, "'" + (dir / "run.html").string() + "'");
    const st::HostRun run = st::runHost(arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<double> times = frameTimes(readStream(st::readFile(dir / "run.html")).messages);
    ASSERT_GE(times.size(), 2u);
    EXPECT_EQ(times.front(), 0.0);
    EXPECT_NEAR(times.back(), 4.0, 1e-9);
    for (std::size_t i = 1; i + 1 < times.size(); ++i) EXPECT_NEAR(times[i] - times[i - 1], c.spacing, 1e-9) << i;
    // The count is the number of gaps, the last perhaps a short one, plus one. For 0.12, 4 / 0.12
    // = 33.3 rounds up to 34 gaps and 35 frames; for 0.04 it is 100 and 101. Subtracting 1e-9
    // keeps a quotient that comes out just above 100 from being rounded up to 101.
    EXPECT_EQ(times.size(), static_cast<std::size_t>(std::ceil(4.0 / c.spacing - 1e-9)) + 1);
}

// The name becomes part of the test's name, where GoogleTest allows only letters, digits and
// underscores, so the table's names have no blanks.
INSTANTIATE_TEST_SUITE_P(Runs, FlyRecordedThinning, ::testing::ValuesIn(kThinnings),
                         [](const ::testing::TestParamInfo<Thinning>& run) { return std::string(run.param.name); });

// A module that crashes at 2 s: the supervising process keeps the recording
// to its last whole segment and closes it into a page that reads whole,
// replacing the old file.
TEST(FlyRecordedRun, AModuleCrashLeavesAPageThatPlaysToWhereTheRunGot) {
    SKIP_WITHOUT_THE_VIEWER();
    st::TempDir dir;
    st::writeFile(dir / "crash.scn", st::scenarioText("Tamsorel:Tamsorel\n  POS 0 0 0\nEND\n"
                                                      "F:faulty_late_crash\n  POS 100 0 0\nEND\n"));
    const std::filesystem::path out = dir / "crash.html";
    // Something must already be there, so that the test shows the new page replacing it and not
    // merely being created.
    st::writeFile(out, "the old file");
    const st::HostRun run = st::runHost("run '" + (dir / "crash.scn").string() + "' --until 10 --modules '" +
                                        VESSEL_TEST_MODULE_DIR + "' --html '" + out.string() + "'");
    EXPECT_EQ(run.status, 1) << run.err;
    // Under AddressSanitizer the sanitizer takes the signal and ends the process itself.
    EXPECT_NE(run.err.find("module \"faulty_late_crash\""), std::string::npos) << run.err;
    const std::string page = st::readFile(out);
    const Stream stream = readStream(page);
    // The tail is made anew from the installed web folder and has to match the end of the file
    // exactly. A page cut off at the crash would hold the data but never start the viewer.
    EXPECT_TRUE(page.ends_with(vh::fly::RecordedPage(vh::fly::installedWebFolder()).tail()))
        << page.substr(page.size() - std::min<std::size_t>(page.size(), 200));
    const std::vector<double> times = frameTimes(stream.messages);
    ASSERT_FALSE(times.empty());
    EXPECT_LT(times.back(), 2.0) << "no frame the crash spoilt";
    // What may be lost is the segment being filled, at most kSegmentFrames frames 0.04 s apart,
    // and one more update for where the crash falls between two of them.
    EXPECT_GE(times.back(), 2.0 - vh::fly::RecordStream::kSegmentFrames * 0.04 - 0.04)
        << "every whole segment before the crash";
    // Each segment kept holds kSegmentFrames frames. The division drops a remainder, so this
    // checks the number of segments and not that the frames fill them evenly.
    EXPECT_EQ(stream.segments, times.size() / vh::fly::RecordStream::kSegmentFrames);
}

}  // namespace
