// The viewer's server: the page's files over HTTP and the live run over a
// WebSocket at /ws, on a thread of its own (Boost.Beast over Boost.Asio).
//
// Threads: the server's thread does all network work and reads the pages'
// messages; the simulation's thread publishes (scene, frame, event) and
// drains the pages' commands once per tick (drain). Both sides meet only in
// a lock-protected, bounded command queue and in the greeting a newly
// connected page gets (hello, the whole scene, the event log so far, the
// latest frame); no module is ever called from the server's thread.
//
// WebSocket: frames go out as binary messages, everything else as text;
// permessage-deflate is not offered (docs/fly.md measures why).
//
// HTTP: GET and HEAD of the page's files as HTTP/1.1 (the query left off
// the path, origin- and absolute-form targets); a request that is malformed,
// too large or of another version gets its 4xx or 505 status and the
// connection ends.
//
// Safety: binds the given address only (127.0.0.1 unless told otherwise);
// a WebSocket is accepted only with the Origin of a page this server served:
// the numeric address the connection came to, and the server's port;
// files are served only by their exact names in the web folder, read once
// at start. A page message longer than kMaxPageMessage, not text, or not a
// command the host knows is dropped and counted; a page that stops reading
// is disconnected rather than buffered without bound.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/fly/messages.h"
#include "host/fly/page_message.h"

namespace vh::fly {

class ServerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ServerOptions {
    std::string address = "127.0.0.1";
    unsigned short port = 0;  // 0: any free port
    std::filesystem::path webDirectory;
};

class ViewerServer {
public:
    // Reads the web folder and binds; throws ServerError saying what failed.
    explicit ViewerServer(const ServerOptions& options);
    ~ViewerServer();  // stops the thread, closes every connection
    ViewerServer(const ViewerServer&) = delete;
    ViewerServer& operator=(const ViewerServer&) = delete;

    unsigned short port() const;
    // http://ADDRESS:PORT/, the page's address: listening on every address,
    // the loopback one of its family (127.0.0.1 or [::1]).
    std::string url() const;
    // Starts serving on the server's own thread.
    void start();
    void stop();

    // --- from the simulation's thread ----------------------------------------
    // The first message every page gets.
    void setHello(std::string message);
    // The vessels that appeared: to every page now as a scene message of
    // them alone ("added"), and kept, so that each newcomer gets the whole
    // scene (every vessel not removed since).
    void publishScene(std::vector<VesselDefinition> appeared);
    // A vessel was deleted: to every page now, and left out of the scene.
    void publishRemoved(std::uint64_t id);
    // The latest state, a binary frame: sent to every page as a binary
    // message (a page that has not taken the previous one yet gets only
    // this) and to each newcomer.
    void publishFrame(std::span<const std::uint8_t> frame);
    // Once to every page connected now.
    void publishEvent(std::string message);
    // Event-log lines: to every page now, and kept for newcomers.
    void publishLog(std::span<const std::string> lines);
    // Pages connected now, and how many have left so far (a page that
    // leaves cannot release the keys it held).
    std::size_t pages() const { return connected.load(); }
    std::uint64_t departures() const { return departed.load(); }
    // Pages greeted so far: each one's WebSocket open and its hello (and the
    // rest of the greeting) handed to the connection.
    std::uint64_t arrivals() const { return arrived.load(); }

    // Moves the commands received since the last call into `out` (cleared
    // first; its capacity reused).
    void drain(std::vector<PageCommand>& out);
    // Page messages dropped so far: malformed, unknown, or beyond the queue.
    std::uint64_t dropped() const { return droppedCount.load(); }

    static constexpr std::size_t kQueueCapacity = 256;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
    std::atomic<std::size_t> connected{0};
    std::atomic<std::uint64_t> departed{0};
    std::atomic<std::uint64_t> arrived{0};
    std::atomic<std::uint64_t> droppedCount{0};
};

}  // namespace vh::fly
