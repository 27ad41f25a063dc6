// The live run's costs: a fleet flown in real time by the session (does it
// keep up?) and at its highest warp against the library alone, the display
// work on the simulation's thread (the snapshot), the frame message in its
// two forms (binary and JSON) with their bytes per vessel and whether
// deflate pays (a recording's bytes are record_bench's). Fleets of
// carriers, each with six domes on its mounts, through the real modules,
// journal off.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <boost/beast/zlib.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/fleet.h"
#include "bench/world.h"
#include "host/fly/frame_binary.h"
#include "host/fly/frame_writer.h"
#include "host/fly/messages.h"
#include "host/fly/pages.h"
#include "host/fly/server.h"
#include "host/fly/session.h"
#include "host/sim/demo_scenario.h"
#include "host/sim/scenario.h"
#include "host/sim/scenario_load.h"
#include "host/sim/simulation.h"

namespace {

double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

using bench::World;

World load(std::string_view text) { return bench::loadWorld(text); }

// Each carrier's first dome released at t = 0.1 s, so that frames carry
// flying domes too.
std::string fleetOf(const benchmark::State& state) {
    return bench::fleetScenario({.carriers = static_cast<int>(state.range(0)), .released = 1});
}

// Pages as `fly` serves them: frame messages written on a thread of their own.
struct Counted : vh::fly::Viewers {
    std::atomic<std::size_t> frames = 0;
    vh::fly::FrameWriter writer{[this](std::span<const std::uint8_t>) { ++frames; }};
    void scene(std::vector<vh::fly::VesselDefinition>) override {}
    void removed(std::uint64_t) override {}
    void frame(std::span<const std::uint8_t>) override { ++frames; }
    void frameState(vh::fly::FrameSnapshot& snapshot) override { writer.take(snapshot); }
    void log(std::span<const std::string>) override {}
};

// Two seconds of wall time flown at 1x by the session with the real clock,
// frame messages built as for a page: the real-time factor it keeps.
void BM_FlyRealTime(benchmark::State& state) {
    World world = load(fleetOf(state));
    Counted viewers;
    vh::KeyTables keys(std::cerr);
    double rtf = 0.0;
    std::uint64_t frames = 0;
    for (auto _ : state) {
        vh::fly::FlySession session(*world.sim, viewers, keys, nullptr);
        // The first look at the fleet (its scene) is not part of the steady run.
        std::this_thread::sleep_until(session.tick());
        viewers.frames = 0;
        const std::uint64_t first = world.sim->frames();
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(2))
            std::this_thread::sleep_until(session.tick());
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        frames = world.sim->frames() - first;
        rtf = static_cast<double>(frames) * world.sim->frameLength() / wall;
    }
    state.counters["vessels"] = static_cast<double>(world.host->vessels().size());
    state.counters["real-time factor"] = rtf;
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["frame messages/s"] =
        static_cast<double>(viewers.frames.load()) / (2.0 * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_FlyRealTime)->Arg(1)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// What a display update costs the simulation's thread before the message: the copy.
void BM_FrameSnapshot(benchmark::State& state) {
    World world = load(fleetOf(state));
    for (int i = 0; i < 10; ++i) world.sim->step();
    vh::fly::FrameSnapshot snapshot;
    for (auto _ : state) {
        vh::fly::takeFrame(*world.host, snapshot);
        benchmark::DoNotOptimize(snapshot.vessels.data());
    }
    state.counters["vessels"] = static_cast<double>(world.host->vessels().size());
}
BENCHMARK(BM_FrameSnapshot)->Arg(1)->Arg(1000)->ComputeStatistics("min", fastest)->Unit(benchmark::kMicrosecond);

// The frame message from the copy in its two forms, each written as the
// frame writer does (into storage it keeps): the binary frame the pages get
// and the JSON text a person reads. Both are timed in the same run, one
// after the other, and given as ratios.
void BM_FrameForms(benchmark::State& state) {
    World world = load(fleetOf(state));
    for (int i = 0; i < 10; ++i) world.sim->step();
    vh::fly::FrameSnapshot snapshot;
    vh::fly::takeFrame(*world.host, snapshot);
    vh::JsonText text;
    std::vector<std::uint8_t> bytes;
    std::vector<double> jsonSeconds, binarySeconds;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const auto start = Clock::now();
        vh::fly::writeFrameMessage(snapshot, text);
        benchmark::DoNotOptimize(text.text().data());
        const auto middle = Clock::now();
        vh::fly::writeFrameBinary(snapshot, bytes);
        benchmark::DoNotOptimize(bytes.data());
        const auto end = Clock::now();
        jsonSeconds.push_back(std::chrono::duration<double>(middle - start).count());
        binarySeconds.push_back(std::chrono::duration<double>(end - middle).count());
    }
    const double vessels = static_cast<double>(world.host->vessels().size());
    const double jsonBytes = static_cast<double>(text.text().size()), binaryBytes = static_cast<double>(bytes.size());
    state.counters["vessels"] = vessels;
    state.counters["json bytes/vessel"] = jsonBytes / vessels;
    state.counters["binary bytes/vessel"] = binaryBytes / vessels;
    state.counters["bytes binary/json"] = binaryBytes / jsonBytes;
    state.counters["json us/vessel"] = fastest(jsonSeconds) * 1e6 / vessels;
    state.counters["binary us/vessel"] = fastest(binarySeconds) * 1e6 / vessels;
    state.counters["time binary/json"] = fastest(binarySeconds) / fastest(jsonSeconds);
}
BENCHMARK(BM_FrameForms)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// The binary frame of a fleet through deflate, as Beast's permessage-deflate
// would send it (Beast's own deflate, a fresh window per message): what it
// saves and what it costs the server's thread. Arg 1 flies the fleet in
// orbit, where every vessel's numbers differ; 0 in free space on a grid.
void BM_FrameDeflate(benchmark::State& state) {
    World world = load(bench::fleetScenario({.carriers = 1000, .released = 1, .orbit = state.range(0) == 1}));
    for (int i = 0; i < 10; ++i) world.sim->step();
    vh::fly::FrameSnapshot snapshot;
    vh::fly::takeFrame(*world.host, snapshot);
    std::vector<std::uint8_t> bytes;
    vh::fly::writeFrameBinary(snapshot, bytes);
    std::vector<std::uint8_t> packed(bytes.size() + 1024);
    std::size_t packedSize = 0;
    for (auto _ : state) {
        boost::beast::zlib::deflate_stream deflate;
        deflate.reset(8, 15, 4, boost::beast::zlib::Strategy::normal);  // Beast's defaults: level 8, memory 4
        boost::beast::zlib::z_params z;
        z.next_in = bytes.data();
        z.avail_in = bytes.size();
        z.next_out = packed.data();
        z.avail_out = packed.size();
        boost::beast::error_code ec;
        deflate.write(z, boost::beast::zlib::Flush::sync, ec);
        packedSize = z.total_out;
        benchmark::DoNotOptimize(packed.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
    state.counters["deflated/bytes"] = static_cast<double>(packedSize) / static_cast<double>(bytes.size());
}
BENCHMARK(BM_FrameDeflate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A page connected as a browser connects: its WebSocket on its own thread,
// reading every message until the server closes it.
class Page {
public:
    explicit Page(unsigned short port) : thread([this, port] { read(port); }) {}
    ~Page() { thread.join(); }
    std::atomic<std::size_t> frames = 0;
    std::atomic<bool> open = false;

private:
    void read(unsigned short port) {
        namespace websocket = boost::beast::websocket;
        boost::asio::io_context io;
        websocket::stream<boost::asio::ip::tcp::socket> ws(io);
        boost::beast::error_code ec;
        ws.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
        const std::string origin = "http://127.0.0.1:" + std::to_string(port);
        ws.set_option(websocket::stream_base::decorator(
            [origin](websocket::request_type& r) { r.set(boost::beast::http::field::origin, origin); }));
        if (!ec) ws.handshake("127.0.0.1:" + std::to_string(port), "/ws", ec);
        open = !ec;
        boost::beast::flat_buffer buffer;
        while (!ec) {
            buffer.clear();
            ws.read(buffer, ec);
            if (!ec && ws.got_binary()) ++frames;
        }
    }
    std::thread thread;
};

// Frames made and the wall time they took, summed over rounds.
struct Pace {
    double frames = 0, seconds = 0;
    double perSecond() const { return frames / seconds; }
};

template <class Step>
void timeRound(Pace& pace, const vh::Simulation& sim, std::chrono::duration<double> wall, Step step) {
    const std::uint64_t first = sim.frames();
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < wall) step();
    pace.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    pace.frames += static_cast<double>(sim.frames() - first);
}

// `fly` at its highest warp with a page connected, against the library on
// the same fleet: the session's ticks as `fly` runs them, frames written for
// the page on their own thread and sent by the server to a page that reads
// them. The two take turns, a few rounds each, so that the machine's load
// weighs on both alike; the ratio is fly's frames a second over the
// library's.
void BM_FlyHighestWarp(benchmark::State& state) {
    const std::string text = fleetOf(state);
    World library = load(text), flown = load(text);
    for (int i = 0; i < 10; ++i) library.sim->step(), flown.sim->step();  // past the releases
    const std::filesystem::path web = std::filesystem::temp_directory_path() / ("fly-bench-web-" + std::to_string(::getpid()));
    std::filesystem::create_directories(web);
    std::ofstream(web / "index.html") << "<!doctype html>";
    const std::chrono::milliseconds turn(400);
    Pace alone, flying;
    double pageFrames = 0;
    for (auto _ : state) {
        vh::fly::ViewerServer server({"127.0.0.1", 0, web});
        server.setHello(vh::fly::helloMessage(flown.sim->frameLength(), true));
        vh::KeyTables keys(std::cerr);
        vh::fly::ServedPages pages(server);
        server.start();
        {
            Page page(server.port());
            while (server.arrivals() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            vh::fly::FlySession session(*flown.sim, pages, keys, nullptr);
            session.setWarp(static_cast<int>(vh::fly::kWarps.back()));
            std::this_thread::sleep_until(session.tick());
            page.frames = 0;
            std::vector<vh::fly::PageCommand> commands;
            for (int round = 0; round < 5; ++round) {
                timeRound(alone, *library.sim, turn, [&] { library.sim->step(); });
                timeRound(flying, *flown.sim, turn, [&] {
                    server.drain(commands);
                    std::this_thread::sleep_until(session.tick());
                });
            }
            pageFrames = static_cast<double>(page.frames.load()) / flying.seconds;
            server.stop();
        }
    }
    std::filesystem::remove_all(web);
    state.counters["vessels"] = static_cast<double>(flown.host->vessels().size());
    state.counters["library frames/s"] = alone.perSecond();
    state.counters["fly frames/s"] = flying.perSecond();
    state.counters["fly/library"] = flying.perSecond() / alone.perSecond();
    state.counters["page frame messages/s"] = pageFrames;
}
BENCHMARK(BM_FlyHighestWarp)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
