// The viewer's server over 127.0.0.1 (and ::1 where this machine has it), met
// by raw requests and by real HTTP and WebSocket clients (Boost.Beast): what
// it answers each request, the origin check, the greeting, broadcast to
// several pages, and page messages read, queued or dropped.
#include <gtest/gtest.h>

#include <bit>
#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "host/fly/frame_binary.h"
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

// A fixture writes a two-file web folder and starts a real server on a free port. The table tests
// send bytes written by hand through exchange(), which parses the reply and then uses the same
// connection to learn whether it was ended or still serves. The other tests mostly use Page, a
// blocking WebSocket client, publish through the server object and read what arrives. The server
// works on its own thread, so its counters and queue are polled with eventually() unless an
// earlier step already proves them settled.
constexpr const char* kPage = "<!doctype html><title>viewer</title>";
// Ten bytes long, which is the Content-Length the HEAD case expects; changing this text means
// changing that number too.
constexpr const char* kScript = "export {};";

// Members are destroyed in reverse order, so the server goes before the folder it serves. The
// server is optional because it can only be built in the constructor's body, once the folder has
// its files.
struct Served {
    st::TempDir web;
    std::optional<vh::fly::ViewerServer> server;
    explicit Served(const std::string& address = "127.0.0.1") {
        st::writeFile(web / "index.html", kPage);
        st::writeFile(web / "viewer.js", kScript);
        // Port 0 lets the system pick a free port, so tests can run side by side; port() tells
        // which one it was. The files must be there by now, since the server's constructor throws
        // for a folder without its page.
        server.emplace(vh::fly::ServerOptions{address, 0, web.path()});
        // Set before the start, so that even the first page to connect finds a greeting.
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

// Opens a new connection for each call and blocks until the whole reply is in; a network error
// throws and so fails the test. The target is sent just as given, so a path such as
// "/../index.html" reaches the server with its dots.
HttpReply get(unsigned short port, const std::string& target) {
    net::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    // 11 is how Beast writes HTTP/1.1.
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
    // Connects and completes the handshake before returning, and throws if the server refuses it.
    // A Page that exists is therefore an open WebSocket.
    Page(unsigned short port, const std::string& origin, std::string host = {}) : ws(io) {
        if (host.empty()) host = "127.0.0.1:" + std::to_string(port);
        // net::connect takes a range of endpoints to try, hence the array of one.
        net::connect(beast::get_lowest_layer(ws), std::array{tcp::endpoint(net::ip::make_address("127.0.0.1"), port)});
        // Beast sends no Origin of its own, and the server refuses a handshake without one. The
        // decorator adds it to the upgrade request, so it has to be set before handshake().
        ws.set_option(websocket::stream_base::decorator(
            [origin](websocket::request_type& r) { r.set(http::field::origin, origin); }));
        ws.handshake(host, "/ws");
    }
    // A text message as its JSON; a binary frame as {"type":"frame","t":T},
    // T the double at byte 8.
    json next() {
        beast::flat_buffer buffer;
        ws.read(buffer);
        const std::string bytes = beast::buffers_to_string(buffer.data());
        // got_text() speaks of the message last read, so it is asked after the read.
        if (ws.got_text()) return json::parse(bytes);
        std::uint64_t t = 0;
        // Builds the little-endian double from its highest byte down. For t = 1 bytes 15 and 14
        // are 3F and F0 and the rest are zero, which gives 0x3FF0000000000000. The cast keeps a
        // byte such as F0 from being sign-extended over the bits above it.
        for (int k = 7; k >= 0; --k) t = t << 8 | static_cast<unsigned char>(bytes.at(8 + static_cast<std::size_t>(k)));
        return {{"type", "frame"}, {"t", std::bit_cast<double>(t)}};
    }
    // The next message of this type, skipping others.
    json nextOf(const std::string& type) {
        // Skipped messages are gone for good, so a test must ask for types in the order they are
        // sent.
        for (;;) {
            json m = next();
            if (m["type"] == type) return m;
        }
    }
    // Goes out as a text message, the stream's default.
    void send(const std::string& text) { ws.write(net::buffer(text)); }

private:
    // Must stay above ws, which is built on it and must be destroyed before it.
    net::io_context io;
    websocket::stream<tcp::socket> ws;
};

// Waits for the server's thread to catch up (a busy machine may take seconds).
template <class Condition>
bool eventually(Condition done) {
    // Gives up after 2000 waits of 5 ms, ten seconds or a little more. On success the condition
    // runs once to end the loop and again for the return value, so it must still hold when asked
    // twice.
    for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}

// --- Raw requests ------------------------------------------------------------

std::string withPort(std::string text, unsigned short port) {
    for (std::size_t at; (at = text.find("{port}")) != std::string::npos;) text.replace(at, 6, std::to_string(port));
    return text;
}

// What the server sent back to one request written as raw bytes.
struct RawReply {
    // Put together again from the parsed reply, to compare with one string in the tables.
    std::string statusLine;
    http::response<http::string_body> response;
    // At most one of closed and keptOpen becomes true, depending on whether the reply lets the
    // connection live on. After a 101 reply both stay false.
    bool closed = false;  // the server ended the connection after it, cleanly
    bool keptOpen = false;  // a second request on the connection was answered
};

// Beast keeps the version as one number: 11 gives 11 / 10 = 1 and 11 % 10 = 1, so "HTTP/1.1".
std::string statusLineOf(const http::response<http::string_body>& response) {
    return "HTTP/" + std::to_string(response.version() / 10) + "." + std::to_string(response.version() % 10) + " " +
           std::to_string(response.result_int()) + " " + std::string(response.reason());
}

// The buffer belongs to the caller because a read may take in bytes past the end of this reply.
// The next read on the socket has to start with them, and followUp() looks at them too.
http::response<http::string_body> readReply(tcp::socket& socket, beast::flat_buffer& buffer, bool toHead) {
    http::response_parser<http::string_body> parser;
    // A reply to HEAD states a length but carries no body. Without the skip the parser would wait
    // for ten bytes that never come.
    parser.skip(toHead);
    // A reply body over 1 MiB ends the read with an error.
    parser.body_limit(1 << 20);
    http::read(socket, buffer, parser);
    return parser.release();
}

// After the reply: either the server closes with nothing more to say, or
// it answers another request on the same connection (which a HEAD reply
// carrying a body, or a reply of the wrong length, would garble).
void followUp(tcp::socket& socket, beast::flat_buffer& buffer, RawReply& reply) {
    beast::error_code ec;
    // The reply itself decides which promise is tested: an HTTP/1.1 reply without "Connection:
    // close" says the connection goes on.
    if (!reply.response.keep_alive()) {
        std::array<char, 256> rest{};
        const std::size_t more = socket.read_some(net::buffer(rest), ec);
        // Three things must hold: nothing extra came in along with the reply, nothing came after
        // it, and the end was an orderly one. A reset connection gives another error than eof and
        // doesn't count.
        reply.closed = buffer.size() == 0 && more == 0 && ec == net::error::eof;
        return;
    }
    // Asks for the close itself, so the exchange ends with this second reply.
    net::write(socket, net::buffer(std::string("GET /viewer.js HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
    // Not a reply to HEAD, whatever the first request was, so the body is read.
    const auto next = readReply(socket, buffer, false);
    reply.keptOpen = next.result_int() == 200 && next.body() == kScript;
}

// Sends the bytes untouched, which lets a case break the rules of HTTP in ways a client library
// would not. The caller must have filled in "{port}" already.
RawReply exchange(const tcp::endpoint& server, const std::string& request) {
    net::io_context io;
    tcp::socket socket(io);
    socket.connect(server);
    net::write(socket, net::buffer(request));
    beast::flat_buffer buffer;
    RawReply reply;
    // The request's own first word tells whether the reply comes without a body.
    reply.response = readReply(socket, buffer, request.starts_with("HEAD "));
    reply.statusLine = statusLineOf(reply.response);
    // After a 101 the connection speaks WebSocket, so a further HTTP request or a wait for its end
    // would make no sense.
    if (reply.response.result() != http::status::switching_protocols) followUp(socket, buffer, reply);
    return reply;
}

// Ends after its last field, without the blank line that closes a header, so that an Origin field
// can follow it.
constexpr const char* kUpgrade =
    "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
    "Sec-WebSocket-Version: 13\r\n";

// A WebSocket handshake at /ws from a page of this origin.
std::string handshake(const std::string& origin, const std::string& host = "127.0.0.1:{port}") {
    // With the default host the result still holds "{port}" and must go through withPort(). With a
    // finished origin and host it can be sent as it is.
    return "GET /ws HTTP/1.1\r\nHost: " + host + "\r\n" + kUpgrade + "Origin: " + origin + "\r\n\r\n";
}

// --- What the server answers each request --------------------------------------

struct HttpCase {
    // Becomes the last part of the test's name, so it must be unique in its table and made of
    // letters and digits only.
    const char* name;
    std::string request;  // {port} is the server's port
    const char* statusLine;
    // Header fields the reply must carry with these values, or (nullopt) must not carry.
    std::vector<std::pair<http::field, std::optional<std::string>>> fields;
    // An empty string is not the same as nullopt: "" demands a reply without a body, as for HEAD,
    // while nullopt leaves the body unchecked.
    std::optional<std::string> body;  // when given, exactly this body
};

// This and the constants below are built when the program starts, in the order they stand here.
// They must stay above the tables that join them into requests.
const std::string kHost = "Host: 127.0.0.1:{port}\r\n";
const std::string kGood = "http://127.0.0.1:{port}";
const std::optional<std::string> kAbsent;
// Expected wherever the server gives up the connection: after requests it can't parse or whose
// size or version it refuses, for HTTP/1.0 clients, and when the client asks for it.
const std::pair<http::field, std::optional<std::string>> kCloses{http::field::connection, "close"};

// A case that says nothing about the Connection field is still held to whatever the reply
// announces. Post, for one, must keep the connection, so the server has to read past the two bytes
// "{}" or the follow-up request would be garbled. The same 9000 letters give 431 in a field and
// 414 in the request line, and 5000 in a body give 413.
const HttpCase kHttpCases[] = {
    {"Index", "GET / HTTP/1.1\r\n" + kHost + "\r\n", "HTTP/1.1 200 OK",
     {{http::field::content_type, "text/html; charset=utf-8"}, {http::field::connection, kAbsent}}, kPage},
    {"QueryLeftOffTheIndex", "GET /?v=1 HTTP/1.1\r\n" + kHost + "\r\n", "HTTP/1.1 200 OK", {}, kPage},
    {"QueryLeftOffAFile", "GET /viewer.js?v=1&x=/a?b HTTP/1.1\r\n" + kHost + "\r\n", "HTTP/1.1 200 OK",
     {{http::field::content_type, "text/javascript; charset=utf-8"}}, kScript},
    {"EmptyQuery", "GET /viewer.js? HTTP/1.1\r\n" + kHost + "\r\n", "HTTP/1.1 200 OK", {}, kScript},
    {"HeadGivesTheLengthWithoutTheBody", "HEAD /viewer.js HTTP/1.1\r\n" + kHost + "\r\n", "HTTP/1.1 200 OK",
     {{http::field::content_length, "10"}, {http::field::content_type, "text/javascript; charset=utf-8"}}, ""},
    {"HeadOfAMissingFile", "HEAD /nothing.js HTTP/1.1\r\n" + kHost + "\r\n", "HTTP/1.1 404 Not Found", {}, ""},
    {"Http10WithoutHostIsServedAndClosed", "GET / HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK", {kCloses}, kPage},
    {"Http10AskingToKeepTheConnection", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "HTTP/1.1 200 OK",
     {kCloses}, kPage},
    {"Http12", "GET / HTTP/1.2\r\n" + kHost + "\r\n", "HTTP/1.1 505 HTTP Version Not Supported", {kCloses},
     std::nullopt},
    {"ClientAsksToClose", "GET / HTTP/1.1\r\n" + kHost + "Connection: close\r\n\r\n", "HTTP/1.1 200 OK", {kCloses},
     kPage},
    {"AbsoluteForm", "GET http://127.0.0.1:{port}/viewer.js HTTP/1.1\r\n" + kHost + "\r\n", "HTTP/1.1 200 OK", {},
     kScript},
    {"AbsoluteFormWithoutAPath", "GET http://127.0.0.1:{port} HTTP/1.1\r\n" + kHost + "\r\n", "HTTP/1.1 200 OK", {},
     kPage},
    {"AbsoluteFormByAnyName", "GET HTTP://Viewer.Example/?v=1 HTTP/1.1\r\nHost: viewer.example\r\n\r\n",
     "HTTP/1.1 200 OK", {}, kPage},
    {"AbsoluteFormOfAnotherScheme", "GET https://127.0.0.1:{port}/ HTTP/1.1\r\n" + kHost + "\r\n",
     "HTTP/1.1 421 Misdirected Request", {kCloses}, std::nullopt},
    {"AbsoluteFormWithUserInformation", "GET http://me@127.0.0.1:{port}/ HTTP/1.1\r\n" + kHost + "\r\n",
     "HTTP/1.1 400 Bad Request", {kCloses}, std::nullopt},
    {"AbsoluteFormWithoutAHost", "GET http:///viewer.js HTTP/1.1\r\n" + kHost + "\r\n", "HTTP/1.1 400 Bad Request",
     {kCloses}, std::nullopt},
    {"RelativeTarget", "GET viewer.js HTTP/1.1\r\n" + kHost + "\r\n", "HTTP/1.1 400 Bad Request", {kCloses},
     std::nullopt},
    {"FragmentInTheTarget", "GET /viewer.js#top HTTP/1.1\r\n" + kHost + "\r\n", "HTTP/1.1 400 Bad Request",
     {kCloses}, std::nullopt},
    {"BrokenPercentEscape", "GET /viewer.js%2 HTTP/1.1\r\n" + kHost + "\r\n", "HTTP/1.1 400 Bad Request",
     {kCloses}, std::nullopt},
    {"Http11WithoutHost", "GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", {kCloses}, std::nullopt},
    {"TwoHostFields", "GET / HTTP/1.1\r\n" + kHost + kHost + "\r\n", "HTTP/1.1 400 Bad Request", {kCloses},
     std::nullopt},
    {"InvalidHost", "GET / HTTP/1.1\r\nHost: 127.0.0.1:80x\r\n\r\n", "HTTP/1.1 400 Bad Request", {kCloses},
     std::nullopt},
    {"AbsoluteFormStillNeedsHost", "GET http://127.0.0.1:{port}/ HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request",
     {kCloses}, std::nullopt},
    {"Http20", "GET / HTTP/2.0\r\n" + kHost + "\r\n", "HTTP/1.1 505 HTTP Version Not Supported", {kCloses},
     std::nullopt},
    {"Http30", "GET / HTTP/3.0\r\n" + kHost + "\r\n", "HTTP/1.1 505 HTTP Version Not Supported", {kCloses},
     std::nullopt},
    {"Http09", "GET / HTTP/0.9\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported", {kCloses}, std::nullopt},
    {"Post", "POST / HTTP/1.1\r\n" + kHost + "Content-Length: 2\r\n\r\n{}", "HTTP/1.1 405 Method Not Allowed",
     {{http::field::allow, "GET, HEAD"}, {http::field::connection, kAbsent}}, std::nullopt},
    {"OptionsOfTheServer", "OPTIONS * HTTP/1.1\r\n" + kHost + "\r\n", "HTTP/1.1 405 Method Not Allowed",
     {{http::field::allow, "GET, HEAD"}}, std::nullopt},
    {"UnknownMethod", "BREW / HTTP/1.1\r\n" + kHost + "\r\n", "HTTP/1.1 501 Not Implemented",
     {{http::field::allow, kAbsent}}, std::nullopt},
    {"NotHttp", "hello\r\n\r\n", "HTTP/1.1 400 Bad Request", {kCloses}, std::nullopt},
    {"RequestLineWithoutVersion", "GET /\r\n\r\n", "HTTP/1.1 400 Bad Request", {kCloses}, std::nullopt},
    {"LowerCaseVersion", "GET / http/1.1\r\n" + kHost + "\r\n", "HTTP/1.1 400 Bad Request", {kCloses}, std::nullopt},
    {"FieldWithoutAColon", "GET / HTTP/1.1\r\n" + kHost + "Accept\r\n\r\n", "HTTP/1.1 400 Bad Request", {kCloses},
     std::nullopt},
    {"SpaceBeforeTheColon", "GET / HTTP/1.1\r\nHost : 127.0.0.1\r\n\r\n", "HTTP/1.1 400 Bad Request", {kCloses},
     std::nullopt},
    {"BareLineFeeds", "GET / HTTP/1.1\nHost: 127.0.0.1\n\n", "HTTP/1.1 400 Bad Request", {kCloses}, std::nullopt},
    {"BadContentLength", "GET / HTTP/1.1\r\n" + kHost + "Content-Length: ten\r\n\r\n", "HTTP/1.1 400 Bad Request",
     {kCloses}, std::nullopt},
    {"LengthAndChunked",
     "GET / HTTP/1.1\r\n" + kHost + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
     "HTTP/1.1 400 Bad Request", {kCloses}, std::nullopt},
    {"OversizedHeader", "GET / HTTP/1.1\r\n" + kHost + "X-Padding: " + std::string(9000, 'a') + "\r\n\r\n",
     "HTTP/1.1 431 Request Header Fields Too Large", {kCloses}, std::nullopt},
    {"OversizedRequestLine", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n" + kHost + "\r\n",
     "HTTP/1.1 414 URI Too Long", {kCloses}, std::nullopt},
    {"OversizedBody", "GET / HTTP/1.1\r\n" + kHost + "Content-Length: 5000\r\n\r\n" + std::string(5000, 'a'),
     "HTTP/1.1 413 Payload Too Large", {kCloses}, std::nullopt},
    {"WebSocketWithAQuery", "GET /ws?v=1 HTTP/1.1\r\n" + kHost + kUpgrade + "Origin: " + kGood + "\r\n\r\n",
     "HTTP/1.1 101 Switching Protocols", {}, std::nullopt},
    {"WebSocketInAbsoluteForm",
     "GET http://127.0.0.1:{port}/ws HTTP/1.1\r\n" + kHost + kUpgrade + "Origin: " + kGood + "\r\n\r\n",
     "HTTP/1.1 101 Switching Protocols", {}, std::nullopt},
    {"WebSocketElsewhere", "GET /viewer.js HTTP/1.1\r\n" + kHost + kUpgrade + "Origin: " + kGood + "\r\n\r\n",
     "HTTP/1.1 404 Not Found", {}, std::nullopt},
    {"WebSocketWithTwoOrigins",
     "GET /ws HTTP/1.1\r\n" + kHost + kUpgrade + "Origin: " + kGood + "\r\nOrigin: " + kGood + "\r\n\r\n",
     "HTTP/1.1 403 Forbidden", {}, std::nullopt},
};

// GoogleTest finds this by the argument's namespace, so it has to stay in the same one as
// HttpCase. Without it a failure would show the struct as raw bytes.
void PrintTo(const HttpCase& c, std::ostream* out) { *out << c.name; }

// Empty because each case starts a server of its own in the test body.
class FlyServerAnswers : public ::testing::TestWithParam<HttpCase> {};

INSTANTIATE_TEST_SUITE_P(EachRequest, FlyServerAnswers, ::testing::ValuesIn(kHttpCases),
                         [](const auto& each) { return std::string(each.param.name); });

TEST_P(FlyServerAnswers, WithAStatusLineAndTheFieldsHttpAsks) {
    Served s;
    const HttpCase& c = GetParam();
    const RawReply reply =
        exchange({net::ip::make_address("127.0.0.1"), s.server->port()}, withPort(c.request, s.server->port()));
    EXPECT_EQ(reply.statusLine, c.statusLine);
    for (const auto& [field, value] : c.fields) {
        const auto got = reply.response.find(field);
        // nullopt asks for the field to be absent, which is more than leaving it out of the case:
        // then it isn't checked.
        if (!value) {
            EXPECT_EQ(got, reply.response.end()) << field;
        } else if (got == reply.response.end()) {
            // Reported apart from a wrong value, since the end iterator can't be read.
            ADD_FAILURE() << "no " << field;
        } else {
            EXPECT_EQ(got->value(), *value) << field;
        }
    }
    if (c.body) {
        EXPECT_EQ(reply.response.body(), *c.body);
    }
    // A 101 reply had no follow-up, so neither flag below would be set.
    if (reply.response.result() == http::status::switching_protocols) return;
    // Checks the shape of the date, not the time it tells. A missing field reads as an empty
    // string and fails here too.
    EXPECT_TRUE(std::regex_match(std::string(reply.response[http::field::date]),
                                 std::regex(R"([A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d GMT)")))
        << reply.response[http::field::date];
    // The same question followUp() asked, so the flag tested here is the one it had the chance to
    // set.
    if (reply.response.keep_alive()) {
        EXPECT_TRUE(reply.keptOpen) << "the connection serves the next request";
    } else {
        EXPECT_TRUE(reply.closed) << "the server ends the connection cleanly after its answer";
    }
}

// --- Whose pages may open the WebSocket ---------------------------------------------

struct OriginCase {
    const char* name;
    const char* listen;     // the server's address
    const char* connectTo;  // the address the page reaches it by
    std::string request;    // {port} is the server's port
    const char* statusLine;
};

const char* const kAccepted = "HTTP/1.1 101 Switching Protocols";
const char* const kRefused = "HTTP/1.1 403 Forbidden";

const OriginCase kOriginCases[] = {
    {"ItsOwnAddress", "127.0.0.1", "127.0.0.1", handshake(kGood), kAccepted},
    {"IPv6LoopbackWhileListeningOnIPv4", "127.0.0.1", "127.0.0.1", handshake("http://[::1]:{port}"), kRefused},
    {"WrongPort", "127.0.0.1", "127.0.0.1", handshake("http://127.0.0.1:1"), kRefused},
    {"NoPortIsPort80", "127.0.0.1", "127.0.0.1", handshake("http://127.0.0.1"), kRefused},
    {"AnotherLoopbackAddress", "127.0.0.1", "127.0.0.1", handshake("http://127.0.0.2:{port}"), kRefused},
    {"LocalhostMayReachAnotherServer", "127.0.0.1", "127.0.0.1", handshake("http://localhost:{port}"), kRefused},
    {"Https", "127.0.0.1", "127.0.0.1", handshake("https://127.0.0.1:{port}"), kRefused},
    {"WithAPath", "127.0.0.1", "127.0.0.1", handshake("http://127.0.0.1:{port}/"), kRefused},
    {"AName", "127.0.0.1", "127.0.0.1", handshake("http://evil.example"), kRefused},
    {"Null", "127.0.0.1", "127.0.0.1", handshake("null"), kRefused},
    {"Empty", "127.0.0.1", "127.0.0.1", handshake(""), kRefused},
    {"None", "127.0.0.1", "127.0.0.1", "GET /ws HTTP/1.1\r\n" + kHost + kUpgrade + "\r\n", kRefused},
    {"EverywhereTheAddressItCameBy", "0.0.0.0", "127.0.0.1", handshake(kGood), kAccepted},
    {"EverywhereAnotherAddress", "0.0.0.0", "127.0.0.1", handshake("http://10.1.2.3:{port}"), kRefused},
    {"EverywhereIPv6Loopback", "0.0.0.0", "127.0.0.1", handshake("http://[::1]:{port}"), kRefused},
    {"EverywhereLocalhost", "0.0.0.0", "127.0.0.1", handshake("http://localhost:{port}"), kRefused},
    {"EverywhereAName", "0.0.0.0", "127.0.0.1", handshake("http://evil.example:{port}", "evil.example:{port}"),
     kRefused},
    {"EverywhereANameEndingInLocalhost", "0.0.0.0", "127.0.0.1",
     handshake("http://localhost.evil.example:{port}", "localhost.evil.example:{port}"), kRefused},
    {"EverywhereTheHostFieldIsNotTheAddress", "0.0.0.0", "127.0.0.1",
     handshake("http://10.1.2.3:{port}", "10.1.2.3:{port}"), kRefused},
    {"IPv6ItsOwnAddress", "::1", "::1", handshake("http://[::1]:{port}", "[::1]:{port}"), kAccepted},
    {"IPv6ItsAddressUnabbreviated", "::1", "::1", handshake("http://[0:0:0:0:0:0:0:1]:{port}"), kAccepted},
    {"IPv4LoopbackWhileListeningOnIPv6", "::1", "::1", handshake(kGood), kRefused},
    {"IPv6WrongPort", "::1", "::1", handshake("http://[::1]:1"), kRefused},
    {"IPv6Localhost", "::1", "::1", handshake("http://localhost:{port}"), kRefused},
    {"BothStacksIPv4", "::", "127.0.0.1", handshake(kGood), kAccepted},
    {"BothStacksIPv6", "::", "::1", handshake("http://[::1]:{port}"), kAccepted},
    {"BothStacksNotTheAddressItCameBy", "::", "::1", handshake(kGood), kRefused},
    {"BothStacksLocalhost", "::", "127.0.0.1", handshake("http://localhost:{port}"), kAccepted},
    {"BothStacksLocalhostWrongPort", "::", "::1", handshake("http://localhost:1"), kRefused},
};

void PrintTo(const OriginCase& c, std::ostream* out) { *out << c.name; }

class FlyServerOrigin : public ::testing::TestWithParam<OriginCase> {};

INSTANTIATE_TEST_SUITE_P(EachPage, FlyServerOrigin, ::testing::ValuesIn(kOriginCases),
                         [](const auto& each) { return std::string(each.param.name); });

TEST_P(FlyServerOrigin, IsAcceptedOnlyForTheAddressAndPortThePageCameBy) {
    const OriginCase& c = GetParam();
    // Declared outside the try block so that the server lives on after it.
    std::optional<Served> s;
    try {
        s.emplace(c.listen);
    } catch (const vh::fly::ServerError& e) {
        // A machine without IPv6 skips these cases. Only ServerError counts as that; other
        // exceptions fail the test.
        GTEST_SKIP() << "this machine cannot listen there: " << e.what();
    }
    const unsigned short port = s->server->port();
    EXPECT_EQ(exchange({net::ip::make_address(c.connectTo), port}, withPort(c.request, port)).statusLine,
              c.statusLine);
}

TEST(FlyServer, ServesThePagesFilesByTheirNamesOnly) {
    Served s;
    const auto port = s.server->port();
    const HttpReply index = get(port, "/");
    EXPECT_EQ(index.status, 200u);
    EXPECT_EQ(index.body, kPage);
    EXPECT_EQ(index.type, "text/html; charset=utf-8");
    EXPECT_EQ(get(port, "/viewer.js").type, "text/javascript; charset=utf-8");
    // Climbing out of the folder is refused both plainly and percent-encoded ("%2e" is a dot), and
    // a doubled slash is not taken for a single one. "/ws" without an upgrade is just a file that
    // isn't there.
    for (const char* outside : {"/../index.html", "/%2e%2e/index.html", "/nothing.js", "/ws", "//index.html"})
        EXPECT_EQ(get(port, outside).status, 404u) << outside;
    EXPECT_EQ(s.server->url(), "http://127.0.0.1:" + std::to_string(port) + "/");
}

// The viewer line names an address the page can be opened at and connect back from.
TEST(FlyServer, ThePageAtTheAddressItPrintsMayOpenTheWebSocket) {
    for (const char* listen : {"127.0.0.1", "0.0.0.0", "::1", "::"}) {
        std::optional<Served> s;
        try {
            s.emplace(listen);
        } catch (const vh::fly::ServerError&) {
            continue;  // this machine cannot listen there
        }
        const std::string url = s->server->url();
        // Takes off the final slash, which an origin doesn't have.
        const std::string origin = url.substr(0, url.size() - 1);
        std::string host = origin.substr(std::string_view("http://").size());
        // Cuts at the last colon because an IPv6 address has colons of its own: "[::1]:5000"
        // becomes "[::1]", and the next line makes that "::1", the form make_address() reads.
        host = host.substr(0, host.rfind(':'));
        if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
        EXPECT_TRUE(host == "127.0.0.1" || host == "::1") << listen << ": " << url;
        // The Host field is a bare "x", so the origin can only be accepted on the strength of the
        // address and port the connection came by.
        EXPECT_EQ(exchange({net::ip::make_address(host), s->server->port()}, handshake(origin, "x")).statusLine,
                  kAccepted)
            << listen << ": " << url;
    }
}

// A binary frame of no vessel at time t.
std::vector<std::uint8_t> frameAt(double t) {
    // Only t is set; Page::next() reads it back from byte 8 of the result.
    vh::fly::FrameSnapshot snapshot;
    snapshot.t = t;
    std::vector<std::uint8_t> bytes;
    vh::fly::writeFrameBinary(snapshot, bytes);
    return bytes;
}

// Each vessel's JSON holds nothing but its id, {"id":2} for 2, so the tests can write out the
// whole expected scene message.
std::vector<vh::fly::VesselDefinition> definitions(std::initializer_list<std::uint64_t> ids) {
    std::vector<vh::fly::VesselDefinition> out;
    for (const std::uint64_t id : ids) out.push_back({id, R"({"id":)" + std::to_string(id) + "}"});
    return out;
}

TEST(FlyServer, GreetsEachPageAndBroadcastsToEveryOne) {
    Served s;
    // Scene, log and frame are all published before a page exists, so what the first page reads
    // below comes from what the server kept.
    s.server->publishScene({});
    const std::string lines[] = {"  1.00  Tamsorel  key 1 down: consumed"};
    s.server->publishLog(lines);
    s.server->publishFrame(frameAt(0));
    Page first(s.server->port(), s.origin());
    // Read with next() and not nextOf(), because the order hello, scene, log, frame is itself
    // under test.
    EXPECT_EQ(first.next()["type"], "hello");
    EXPECT_EQ(first.next()["type"], "scene");
    EXPECT_EQ(first.next()["lines"], json::array({lines[0]})) << "the log so far";
    EXPECT_EQ(first.next()["t"], 0);
    Page second(s.server->port(), s.origin());
    EXPECT_EQ(second.nextOf("frame")["t"], 0);
    // A page can have its greeting before this thread sees it counted, hence the wait.
    ASSERT_TRUE(eventually([&] { return s.server->pages() == 2; }));
    EXPECT_EQ(s.server->departures(), 0u);
    s.server->publishFrame(frameAt(1));
    EXPECT_EQ(first.nextOf("frame")["t"], 1);
    EXPECT_EQ(second.nextOf("frame")["t"], 1);
    { Page(s.server->port(), s.origin()); }
    // The page above was opened and dropped at once, without a closing handshake. Two pages alone
    // would prove nothing, as that already held before it came; the departure shows it was counted
    // in and out.
    EXPECT_TRUE(eventually([&] { return s.server->departures() == 1 && s.server->pages() == 2; }));
}

// The scene is sent once whole, then as the vessels that appear; a page that
// connects later gets the whole scene as it stands.
TEST(FlyServer, SendsEachVesselThatAppearsAloneAndNewcomersTheWholeScene) {
    Served s;
    s.server->publishScene(definitions({1, 2, 3}));
    Page early(s.server->port(), s.origin());
    // Reading the first scene before publishing more makes sure this page is already greeted.
    // Otherwise it might join late and get vessel 5 as part of a whole scene.
    EXPECT_EQ(early.nextOf("scene"), json::parse(R"({"type":"scene","vessels":[{"id":1},{"id":2},{"id":3}]})"));
    // Passes only the new vessel; the server adds it to the three it has.
    s.server->publishScene(definitions({5}));
    s.server->publishRemoved(2);
    EXPECT_EQ(early.nextOf("scene"), json::parse(R"({"added":true,"type":"scene","vessels":[{"id":5}]})"));
    EXPECT_EQ(early.nextOf("removed")["id"], 2);
    Page late(s.server->port(), s.origin());
    // 1, 2 and 3, plus 5, minus 2. The message has no "added", which marks a partial scene.
    EXPECT_EQ(late.nextOf("scene"), json::parse(R"({"type":"scene","vessels":[{"id":1},{"id":3},{"id":5}]})"));
}

TEST(FlyServer, QueuesThePagesCommandsAndDropsAndCountsWhatItDoesNotTake) {
    Served s;
    Page page(s.server->port(), s.origin());
    page.send(R"({"type":"warp","factor":100})");
    page.send("not json");
    page.send(R"({"type":"launch"})");
    // The spaces are legal JSON, so its size is the only reason to drop this one.
    page.send(std::string(2000, ' ') + R"({"type":"step"})");  // over the size cap
    // Sent last on purpose: messages of one connection arrive in order, so once this command is
    // queued the three bad ones have been dealt with, and dropped() can be checked without
    // waiting.
    page.send(R"({"type":"key","code":"Digit1","down":true})");
    std::vector<PageCommand> got, batch;
    // The two commands may come out in different drains, so they are gathered. The extra call
    // eventually() makes at the end finds the queue empty and adds nothing.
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
    // Nothing drains the queue while these are sent, so the first kQueueCapacity fill it and
    // exactly 50 are left over.
    const std::size_t sent = vh::fly::ViewerServer::kQueueCapacity + 50;
    for (std::size_t i = 0; i < sent; ++i) page.send(R"({"type":"step"})");
    // The fiftieth drop also means that every message has been handled, so the queue's size is
    // final when it is drained.
    ASSERT_TRUE(eventually([&] { return s.server->dropped() == 50; }));
    std::vector<PageCommand> batch;
    s.server->drain(batch);
    EXPECT_EQ(batch.size(), vh::fly::ViewerServer::kQueueCapacity);
}

TEST(FlyServer, RefusesAWebFolderWithoutItsPageAndAnAddressItCannotUse) {
    st::TempDir empty;
    EXPECT_THROW(vh::fly::ViewerServer({"127.0.0.1", 0, empty.path()}), vh::fly::ServerError);
    // Supplies a folder that has its page and a port in use, so each refusal below has just one
    // cause.
    Served s;
    EXPECT_THROW(vh::fly::ViewerServer({"localhost!", 0, s.web.path()}), vh::fly::ServerError);
    // Thrown without a call to start(): the constructor already claims the port.
    EXPECT_THROW(vh::fly::ViewerServer({"127.0.0.1", s.server->port(), s.web.path()}), vh::fly::ServerError)
        << "the port is taken";
}

}  // namespace
