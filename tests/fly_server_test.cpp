// The viewer's server over 127.0.0.1, met by real HTTP and WebSocket clients
// (Boost.Beast): files, the origin check, the greeting, broadcast to several
// pages, and page messages read, queued or dropped.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "host/fly/messages.h"
#include "host/fly/server.h"
#include "tests/sim_support.h"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using nlohmann::json;
using vh::fly::PageCommand;

constexpr const char* kPage = "<!doctype html><title>viewer</title>";

struct Served {
    st::TempDir web;
    std::optional<vh::fly::ViewerServer> server;
    explicit Served(const std::string& address = "127.0.0.1") {
        st::writeFile(web / "index.html", kPage);
        st::writeFile(web / "viewer.js", "export {};");
        server.emplace(vh::fly::ServerOptions{address, 0, web.path()});
        server->setHello(vh::fly::helloMessage(0.02, true));
        server->start();
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(server->port()); }
};

struct HttpReply {
    unsigned status = 0;
    std::string type;
    std::string body;
};

HttpReply get(unsigned short port, const std::string& target) {
    net::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    http::request<http::empty_body> request(http::verb::get, target, 11);
    request.set(http::field::host, "127.0.0.1");
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    return {response.result_int(), std::string(response[http::field::content_type]), response.body()};
}

// A page's WebSocket.
class Page {
public:
    Page(unsigned short port, const std::string& origin, std::string host = {}) : ws(io) {
        if (host.empty()) host = "127.0.0.1:" + std::to_string(port);
        net::connect(beast::get_lowest_layer(ws), std::array{tcp::endpoint(net::ip::make_address("127.0.0.1"), port)});
        ws.set_option(websocket::stream_base::decorator(
            [origin](websocket::request_type& r) { r.set(http::field::origin, origin); }));
        ws.handshake(host, "/ws");
    }
    json next() {
        beast::flat_buffer buffer;
        ws.read(buffer);
        return json::parse(beast::buffers_to_string(buffer.data()));
    }
    // The next message of this type, skipping others.
    json nextOf(const std::string& type) {
        for (;;) {
            json m = next();
            if (m["type"] == type) return m;
        }
    }
    void send(const std::string& text) { ws.write(net::buffer(text)); }

private:
    net::io_context io;
    websocket::stream<tcp::socket> ws;
};

// Waits for the server's thread to catch up (a busy machine may take seconds).
template <class Condition>
bool eventually(Condition done) {
    for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}

TEST(FlyServer, ServesThePagesFilesByTheirNamesOnly) {
    Served s;
    const auto port = s.server->port();
    const HttpReply index = get(port, "/");
    EXPECT_EQ(index.status, 200u);
    EXPECT_EQ(index.body, kPage);
    EXPECT_EQ(index.type, "text/html; charset=utf-8");
    EXPECT_EQ(get(port, "/viewer.js").type, "text/javascript; charset=utf-8");
    for (const char* outside : {"/../index.html", "/%2e%2e/index.html", "/nothing.js", "/ws", "//index.html", "index.html"})
        EXPECT_EQ(get(port, outside).status, 404u) << outside;
    EXPECT_EQ(s.server->url(), "http://127.0.0.1:" + std::to_string(port) + "/");
}

TEST(FlyServer, AcceptsAWebSocketOnlyFromThePagesOwnOrigin) {
    Served s;
    const auto port = s.server->port();
    for (const std::string origin : {"http://evil.example", "http://127.0.0.1:1", "null", ""})
        EXPECT_THROW(Page(port, origin), beast::system_error) << origin;
    EXPECT_NO_THROW(Page(port, "http://localhost:" + std::to_string(port)));
    EXPECT_NO_THROW(Page(port, s.origin()));
}

TEST(FlyServer, ListeningEverywhereTakesAPageFromANumericAddressOnly) {
    Served s("0.0.0.0");
    const std::string port = std::to_string(s.server->port());
    EXPECT_NO_THROW(Page(s.server->port(), "http://127.0.0.1:" + port, "127.0.0.1:" + port));
    for (const std::string name : {"evil.example", "localhost.evil.example"})
        EXPECT_THROW(Page(s.server->port(), "http://" + name + ":" + port, name + ":" + port), beast::system_error)
            << "a name may be rebound to this machine: " << name;
    EXPECT_THROW(Page(s.server->port(), "http://10.1.2.3:" + port, "127.0.0.1:" + port), beast::system_error)
        << "an origin other than the address the page came by";
}

TEST(FlyServer, GreetsEachPageAndBroadcastsToEveryOne) {
    Served s;
    s.server->publishScene(R"({"type":"scene","vessels":[]})");
    const std::string lines[] = {"  1.00  Tamsorel  key 1 down: consumed"};
    s.server->publishLog(lines);
    s.server->publishFrame(R"({"type":"frame","t":0})");
    Page first(s.server->port(), s.origin());
    EXPECT_EQ(first.next()["type"], "hello");
    EXPECT_EQ(first.next()["type"], "scene");
    EXPECT_EQ(first.next()["lines"], json::array({lines[0]})) << "the log so far";
    EXPECT_EQ(first.next()["t"], 0);
    Page second(s.server->port(), s.origin());
    EXPECT_EQ(second.nextOf("frame")["t"], 0);
    ASSERT_TRUE(eventually([&] { return s.server->pages() == 2; }));
    EXPECT_EQ(s.server->departures(), 0u);
    s.server->publishFrame(R"({"type":"frame","t":1})");
    EXPECT_EQ(first.nextOf("frame")["t"], 1);
    EXPECT_EQ(second.nextOf("frame")["t"], 1);
    { Page(s.server->port(), s.origin()); }
    EXPECT_TRUE(eventually([&] { return s.server->departures() == 1 && s.server->pages() == 2; }));
}

TEST(FlyServer, QueuesThePagesCommandsAndDropsAndCountsWhatItDoesNotTake) {
    Served s;
    Page page(s.server->port(), s.origin());
    page.send(R"({"type":"warp","factor":100})");
    page.send("not json");
    page.send(R"({"type":"launch"})");
    page.send(std::string(2000, ' ') + R"({"type":"step"})");  // over the size cap
    page.send(R"({"type":"key","code":"Digit1","down":true})");
    std::vector<PageCommand> got, batch;
    ASSERT_TRUE(eventually([&] {
        s.server->drain(batch);
        got.insert(got.end(), batch.begin(), batch.end());
        return got.size() == 2;
    }));
    EXPECT_EQ(got[0].kind, PageCommand::Kind::warp);
    EXPECT_EQ(got[0].warp, 100);
    EXPECT_EQ(got[1].kind, PageCommand::Kind::key);
    EXPECT_EQ(s.server->dropped(), 3u);
    s.server->drain(batch);
    EXPECT_TRUE(batch.empty()) << "drained once";
}

TEST(FlyServer, ACommandFloodBeyondTheQueueIsDroppedNotBuffered) {
    Served s;
    Page page(s.server->port(), s.origin());
    const std::size_t sent = vh::fly::ViewerServer::kQueueCapacity + 50;
    for (std::size_t i = 0; i < sent; ++i) page.send(R"({"type":"step"})");
    ASSERT_TRUE(eventually([&] { return s.server->dropped() == 50; }));
    std::vector<PageCommand> batch;
    s.server->drain(batch);
    EXPECT_EQ(batch.size(), vh::fly::ViewerServer::kQueueCapacity);
}

TEST(FlyServer, RefusesAWebFolderWithoutItsPageAndAnAddressItCannotUse) {
    st::TempDir empty;
    EXPECT_THROW(vh::fly::ViewerServer({"127.0.0.1", 0, empty.path()}), vh::fly::ServerError);
    Served s;
    EXPECT_THROW(vh::fly::ViewerServer({"localhost!", 0, s.web.path()}), vh::fly::ServerError);
    EXPECT_THROW(vh::fly::ViewerServer({"127.0.0.1", s.server->port(), s.web.path()}), vh::fly::ServerError)
        << "the port is taken";
}

}  // namespace
