#include "host/fly/server.h"

#include "host/fly/messages.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <ctime>
#include <iomanip>
#include <locale>
#include <optional>
#include <utility>
#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace vh::fly {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Message = std::shared_ptr<const std::string>;

namespace {

// A page's message larger than this ends its connection; up to it, one too
// large for a command is read, dropped and counted.
constexpr std::size_t kMaxWebSocketRead = 64 * 1024;
// Messages waiting for a page that does not read; beyond, it is disconnected.
constexpr std::size_t kMaxPending = 512;
// Event-log lines kept for a page that connects later.
constexpr std::size_t kLogBacklog = 4000;

struct WebFile {
    std::string content;
    std::string type;
};

std::string contentType(const std::filesystem::path& file) {
    const std::string ext = file.extension().string();
    if (ext == ".html") return "text/html; charset=utf-8";
    if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
    if (ext == ".css") return "text/css; charset=utf-8";
    if (ext == ".json") return "application/json";
    if (ext == ".png") return "image/png";
    if (ext == ".svg") return "image/svg+xml";
    return "application/octet-stream";
}

// Every regular file directly in the folder, by its name.
std::map<std::string, WebFile, std::less<>> readWebFolder(const std::filesystem::path& dir) {
    std::map<std::string, WebFile, std::less<>> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        if (!in) throw ServerError(entry.path().string() + ": cannot read");
        files[entry.path().filename().string()] = WebFile{content.str(), contentType(entry.path())};
    }
    if (ec) throw ServerError(dir.string() + ": cannot read the viewer's folder: " + ec.message());
    if (!files.contains("index.html")) throw ServerError(dir.string() + ": no index.html (the viewer's page)");
    return files;
}

// --- What a request asks for ----------------------------------------------
// The rules of HTTP/1.1 a request meets before it is answered; Beast parses
// the message, these read its target and its Host.

using Request = http::request<http::string_body>;

// The request line, and the header fields after it, may each be this long;
// a longer request line gets 414, longer fields 431.
constexpr std::size_t kMaxRequestHeader = 8 * 1024;
// After the answer that ends a connection, what the client still sends is
// read and dropped for this long, so that closing with input unread does not
// reset the connection before the client has read the answer.
constexpr std::chrono::seconds kLingerAfterLastAnswer{2};

bool isUnreserved(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelimiter(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }
bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool isDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Every character is one of `allowed`, or '%' before two hex digits.
template <class Allowed>
bool isPercentEncoded(std::string_view text, Allowed allowed) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            if (!allowed(text[i])) return false;
            continue;
        }
        if (i + 2 >= text.size()) return false;
        if (!isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) return false;
        i += 2;
    }
    return true;
}

// A path with its query: pchar, '/' and '?'.
bool isPathAndQuery(std::string_view text) {
    return isPercentEncoded(text, [](char c) {
        return isUnreserved(c) || isSubDelimiter(c) || c == ':' || c == '@' || c == '/' || c == '?';
    });
}

// HOST[:PORT], HOST an address in brackets, an IPv4 address or a name.
bool isHostAndPort(std::string_view text) {
    std::string_view host = text.substr(0, text.find(':'));
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) return false;
        host = text.substr(0, close + 1);
        beast::error_code ec;
        net::ip::make_address_v6(std::string(host.substr(1, host.size() - 2)), ec);
        if (ec) return false;
    } else if (!isPercentEncoded(host, [](char c) { return isUnreserved(c) || isSubDelimiter(c); })) {
        return false;
    }
    const std::string_view rest = text.substr(host.size());
    return rest.empty() || (rest.front() == ':' && isDigits(rest.substr(1)));
}

// The one Host field a request may carry, valid; HTTP/1.0 may leave it out.
bool hasValidHost(const Request& request) {
    const std::size_t fields = request.count(http::field::host);
    if (fields == 0) return request.version() == 10;
    const auto host = request[http::field::host];
    return fields == 1 && isHostAndPort(std::string_view(host.data(), host.size()));
}

// What a request-target names: the path without its query, or the status
// that refuses it.
struct RequestTarget {
    http::status refusal = http::status::ok;
    std::string_view path;
};

RequestTarget pathOf(std::string_view pathAndQuery) {
    if (!isPathAndQuery(pathAndQuery)) return {http::status::bad_request, {}};
    const std::string_view path = pathAndQuery.substr(0, pathAndQuery.find('?'));
    return {http::status::ok, path.empty() ? std::string_view("/") : path};
}

bool isScheme(std::string_view text) {
    return !text.empty() && std::isalpha(static_cast<unsigned char>(text.front())) &&
           std::all_of(text.begin(), text.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
           });
}

// http://HOST[:PORT][/PATH][?QUERY]. Its authority stands for the Host field,
// and like Host it need not name this server: the files are the same by any
// name, and the WebSocket is guarded by its Origin. Another scheme is not
// this server's to answer (421); user information or no host is malformed.
RequestTarget readAbsoluteForm(std::string_view target) {
    const std::size_t colon = target.find(':');
    const std::string_view scheme = target.substr(0, colon);
    if (colon == std::string_view::npos || !isScheme(scheme)) return {http::status::bad_request, {}};
    if (!beast::iequals(beast::string_view(scheme.data(), scheme.size()), "http"))
        return {http::status::misdirected_request, {}};
    std::string_view rest = target.substr(colon + 1);
    if (!rest.starts_with("//")) return {http::status::bad_request, {}};
    rest.remove_prefix(2);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?"));
    if (authority.empty() || authority.front() == ':' || !isHostAndPort(authority))
        return {http::status::bad_request, {}};
    return pathOf(rest.substr(authority.size()));
}

// The origin form (/PATH[?QUERY]) or the absolute form.
RequestTarget readTarget(std::string_view target) {
    if (target.starts_with('/')) return pathOf(target);
    return readAbsoluteForm(target);
}

// The path a request asks for, or why it is refused: no valid Host, a
// method other than GET and HEAD, a malformed target.
RequestTarget readRequest(const Request& request) {
    if (!hasValidHost(request)) return {http::status::bad_request, {}};
    if (request.method() == http::verb::unknown) return {http::status::not_implemented, {}};
    if (request.method() != http::verb::get && request.method() != http::verb::head)
        return {http::status::method_not_allowed, {}};
    return readTarget(std::string_view(request.target().data(), request.target().size()));
}

// A request line well-formed but for a version other than HTTP/1.0 and
// HTTP/1.1, the two Beast reads ("HTTP/2.0", "HTTP/0.9"): the line is still
// unread at the front of the input.
bool namesAnotherVersion(std::string_view unread) {
    const std::string_view line = unread.substr(0, unread.find("\r\n"));
    const std::string_view version = line.substr(line.rfind(' ') + 1);
    return version.size() == 8 && version.starts_with("HTTP/") && isDigits(version.substr(5, 1)) &&
           version[6] == '.' && isDigits(version.substr(7, 1));
}

// A request Beast could not read as HTTP: the status it gets, or none when
// the connection itself failed or the client left between requests.
std::optional<http::status> refusalOf(beast::error_code ec, const Request& readSoFar, std::string_view unread) {
    if (ec.category() != beast::http::make_error_code(http::error::bad_target).category() ||
        ec == http::error::end_of_stream)
        return std::nullopt;
    if (ec == http::error::header_limit)
        return readSoFar.method_string().empty() ? http::status::uri_too_long
                                                 : http::status::request_header_fields_too_large;
    if (ec == http::error::body_limit) return http::status::payload_too_large;
    if (ec == http::error::bad_version && namesAnotherVersion(unread))
        return http::status::http_version_not_supported;
    return http::status::bad_request;
}

// A refusal after which the request's bytes cannot be trusted to frame the
// next one: the connection ends with it.
bool endsConnection(http::status status) {
    switch (status) {
    case http::status::bad_request:
    case http::status::payload_too_large:
    case http::status::uri_too_long:
    case http::status::misdirected_request:
    case http::status::request_header_fields_too_large:
    case http::status::http_version_not_supported: return true;
    default: return false;
    }
}

// The Date field: IMF-fixdate, in GMT.
std::string httpDate(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << std::put_time(&utc, "%a, %d %b %Y %H:%M:%S GMT");
    return text.str();
}

// The address and port in an Origin field (http://HOST[:PORT], the port 80
// when none is given), or nothing when it is not one.
struct OriginHost {
    std::string_view host;
    std::string_view port;
};

std::optional<OriginHost> readOrigin(std::string_view origin) {
    constexpr std::string_view scheme = "http://";
    if (!origin.starts_with(scheme)) return std::nullopt;
    const std::string_view authority = origin.substr(scheme.size());
    if (!isHostAndPort(authority)) return std::nullopt;
    const std::size_t hostEnd = authority.starts_with('[') ? authority.find(']') + 1 : authority.find(':');
    const std::string_view host = authority.substr(0, hostEnd);
    const std::string_view port = hostEnd < authority.size() ? authority.substr(hostEnd + 1) : "80";
    return OriginHost{host, port};
}

// An IPv4 address met through an IPv6 socket (::ffff:a.b.c.d) as itself.
net::ip::address unmapped(const net::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
    return address;
}

}  // namespace

class PageSession;

struct ViewerServer::Impl {
    ViewerServer& owner;
    net::io_context io;
    tcp::acceptor acceptor{io};
    std::map<std::string, WebFile, std::less<>> files;
    // A WebSocket is accepted only from a page served by this server: its
    // Origin names the numeric address the connection came to and this port.
    unsigned short boundPort = 0;
    // `localhost` may reach either loopback address, 127.0.0.1 or ::1
    // (browsers resolve the name themselves); a page served on the other one
    // must not pass for this server's, so the name is accepted only when the
    // server listens on both.
    bool localhostIsOurs = false;
    bool acceptsOrigin(std::string_view origin, const net::ip::address& cameTo) const;
    std::string address;  // in the page's address
    std::thread thread;
    bool running = false;

    // Touched on the server's thread only.
    std::vector<std::weak_ptr<PageSession>> pages;

    // Shared with the simulation's thread.
    std::mutex lock;
    std::string hello;
    bool sceneKnown = false;                  // a scene was published
    std::vector<VesselDefinition> definitions;  // the live vessels', ascending ids
    Message wholeScene;                       // of `definitions`, made when a newcomer needs it
    Message frame;
    std::deque<std::string> backlog;
    std::array<PageCommand, kQueueCapacity> queue{};
    std::size_t queued = 0;

    explicit Impl(ViewerServer& server) : owner(server) {}
    void accept();
    void greet(const std::shared_ptr<PageSession>& page);
    void toEveryPage(Message message, bool isFrame);
    void received(std::string_view text);
    void dropOne() { owner.droppedCount.fetch_add(1); }
    void pageOpened() { owner.connected.fetch_add(1); }
    void pageGreeted() { owner.arrived.fetch_add(1); }
    void pageClosed() {
        owner.connected.fetch_sub(1);
        owner.departed.fetch_add(1);
    }
};

// One page's WebSocket.
class PageSession : public std::enable_shared_from_this<PageSession> {
public:
    PageSession(tcp::socket socket, ViewerServer::Impl& owner) : ws(std::move(socket)), server(owner) {}

    void open(http::request<http::string_body> request) {
        ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws.read_message_max(kMaxWebSocketRead);
        ws.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
            if (ec) return;
            self->server.pageOpened();
            self->counted = true;
            self->server.pages.push_back(self);
            self->server.greet(self);
            self->server.pageGreeted();
            self->read();
        });
    }

    ~PageSession() {
        if (counted) server.pageClosed();
    }

    // A frame still waiting behind others is replaced by the newer one.
    void send(Message message, bool isFrame) {
        if (closing) return;
        if (isFrame && pending.size() > 1 && pending.back().second) {
            pending.back().first = std::move(message);
            return;
        }
        if (pending.size() >= kMaxPending) return close();
        pending.emplace_back(std::move(message), isFrame);
        if (pending.size() == 1) write();
    }

    void close() {
        if (closing) return;
        closing = true;
        beast::get_lowest_layer(ws).close();
    }

private:
    void read() {
        ws.async_read(buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) {
                if (ec == websocket::error::message_too_big) self->server.dropOne();
                return;
            }
            if (self->ws.got_text())
                self->server.received(beast::buffers_to_string(self->buffer.data()));
            else
                self->server.dropOne();
            self->buffer.consume(self->buffer.size());
            self->read();
        });
    }

    // Frames go out as binary messages, everything else as text.
    void write() {
        ws.binary(pending.front().second);
        ws.async_write(net::buffer(*pending.front().first), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return self->close();
            self->pending.pop_front();
            if (!self->pending.empty()) self->write();
        });
    }

    websocket::stream<beast::tcp_stream> ws;
    ViewerServer::Impl& server;
    beast::flat_buffer buffer;
    std::deque<std::pair<Message, bool>> pending;  // the front is being written
    bool counted = false;
    bool closing = false;
};

// One HTTP connection: files, or the upgrade to a page session.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(tcp::socket socket, ViewerServer::Impl& owner) : stream(std::move(socket)), server(owner) {}

    void read() {
        parser.emplace();
        parser->header_limit(kMaxRequestHeader);
        parser->body_limit(kMaxPageMessage);
        stream.expires_after(std::chrono::seconds(30));
        http::async_read(stream, buffer, *parser, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (!ec) return self->handle(self->parser->release());
            const std::string_view unread(static_cast<const char*>(self->buffer.data().data()), self->buffer.size());
            if (const auto refusal = refusalOf(ec, self->parser->get(), unread)) return self->refuse(*refusal);
            self->stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        });
    }

private:
    void handle(Request request) {
        const RequestTarget target = readRequest(request);
        if (target.refusal != http::status::ok) return answer(request, target.refusal);
        if (websocket::is_upgrade(request)) return upgrade(std::move(request), target.path);
        const std::string_view name = target.path == "/" ? std::string_view("index.html") : target.path.substr(1);
        const auto file = server.files.find(name);
        if (file == server.files.end()) return answer(request, http::status::not_found);
        respond(request, http::status::ok, file->second.content, file->second.type);
    }

    void upgrade(Request request, std::string_view path) {
        if (path != "/ws") return answer(request, http::status::not_found);
        beast::error_code ec;
        const net::ip::address cameTo = stream.socket().local_endpoint(ec).address();
        const auto origin = request[http::field::origin];
        if (ec || request.count(http::field::origin) != 1 ||
            !server.acceptsOrigin(std::string_view(origin.data(), origin.size()), cameTo))
            return answer(request, http::status::forbidden);
        stream.expires_never();
        std::make_shared<PageSession>(stream.release_socket(), server)->open(std::move(request));
    }

    // A request refused before it could be read.
    void refuse(http::status status) {
        Request unreadable;
        unreadable.keep_alive(false);
        answer(unreadable, status);
    }

    void answer(const Request& request, http::status status) {
        const std::string text = std::string(http::obsolete_reason(status)) + "\n";
        respond(request, status, text, "text/plain; charset=utf-8");
    }

    // Always as HTTP/1.1, the version the server speaks; an HTTP/1.0 client
    // gets one answer per connection.
    void respond(const Request& request, http::status status, std::string_view body, const std::string& type) {
        const bool head = request.method() == http::verb::head;
        auto response = std::make_shared<http::response<http::string_body>>(status, 11);
        response->set(http::field::date, httpDate(std::chrono::system_clock::now()));
        response->set(http::field::content_type, type);
        response->set(http::field::cache_control, "no-store");
        response->set("X-Content-Type-Options", "nosniff");
        if (status == http::status::method_not_allowed) response->set(http::field::allow, "GET, HEAD");
        response->keep_alive(request.keep_alive() && request.version() >= 11 && !endsConnection(status));
        if (!head) response->body() = std::string(body);
        response->prepare_payload();
        if (head) response->content_length(body.size());
        http::async_write(stream, *response, [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
            if (ec) return;
            if (response->keep_alive()) return self->read();
            self->end();
        });
    }

    // The last answer is out: our side is shut, and what the client still
    // sends is read and dropped until it closes or kLingerAfterLastAnswer passes.
    void end() {
        beast::error_code ec;
        stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        stream.expires_after(kLingerAfterLastAnswer);
        discard();
    }

    void discard() {
        buffer.clear();
        stream.async_read_some(buffer.prepare(4096), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (!ec) self->discard();
        });
    }

    beast::tcp_stream stream;
    ViewerServer::Impl& server;
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::string_body>> parser;
};

bool ViewerServer::Impl::acceptsOrigin(std::string_view origin, const net::ip::address& cameTo) const {
    const std::optional<OriginHost> page = readOrigin(origin);
    if (!page || page->port != std::to_string(boundPort)) return false;
    if (page->host == "localhost") return localhostIsOurs;
    std::string_view numeric = page->host;
    if (numeric.starts_with('[')) numeric = numeric.substr(1, numeric.size() - 2);
    beast::error_code ec;
    const net::ip::address named = net::ip::make_address(std::string(numeric), ec);
    return !ec && unmapped(named) == unmapped(cameTo);
}

void ViewerServer::Impl::accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec) {
            if (ec == net::error::operation_aborted) return;
        } else {
            std::make_shared<HttpSession>(std::move(socket), *this)->read();
        }
        accept();
    });
}

void ViewerServer::Impl::greet(const std::shared_ptr<PageSession>& page) {
    std::string helloNow;
    Message sceneNow, frameNow, log;
    {
        const std::lock_guard guard(lock);
        helloNow = hello;
        if (sceneKnown && !wholeScene)
            wholeScene = std::make_shared<const std::string>(sceneMessage(definitions, false));
        sceneNow = wholeScene;
        frameNow = frame;
        if (!backlog.empty())
            log = std::make_shared<const std::string>(
                logMessage(std::vector<std::string>(backlog.begin(), backlog.end())));
    }
    page->send(std::make_shared<const std::string>(std::move(helloNow)), false);
    if (sceneNow) page->send(sceneNow, false);
    if (log) page->send(log, false);
    if (frameNow) page->send(frameNow, true);
}

void ViewerServer::Impl::toEveryPage(Message message, bool isFrame) {
    std::erase_if(pages, [](const std::weak_ptr<PageSession>& p) { return p.expired(); });
    for (const auto& weak : pages)
        if (const auto page = weak.lock()) page->send(message, isFrame);
}

void ViewerServer::Impl::received(std::string_view text) {
    const std::optional<PageCommand> command = readPageMessage(text);
    if (!command) return dropOne();
    const std::lock_guard guard(lock);
    if (queued == queue.size()) return dropOne();
    queue[queued++] = *command;
}

// --- ViewerServer -----------------------------------------------------------

ViewerServer::ViewerServer(const ServerOptions& options) : impl(std::make_unique<Impl>(*this)) {
    impl->files = readWebFolder(options.webDirectory);
    beast::error_code ec;
    const net::ip::address address = net::ip::make_address(options.address, ec);
    if (ec) throw ServerError("not an IP address to listen on: " + options.address);
    const tcp::endpoint endpoint(address, options.port);
    impl->acceptor.open(endpoint.protocol(), ec);
    if (!ec) impl->acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) impl->acceptor.bind(endpoint, ec);
    if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec)
        throw ServerError("cannot listen on " + options.address + " port " + std::to_string(options.port) + ": " +
                          ec.message());
    // Listening on every address, the page is opened by the loopback one: a
    // page opened at 0.0.0.0 would name an address no connection comes to.
    net::ip::address opened = address;
    if (address.is_unspecified())
        opened = address.is_v6() ? net::ip::address(net::ip::address_v6::loopback())
                                 : net::ip::address(net::ip::address_v4::loopback());
    impl->address = opened.is_v6() ? "[" + opened.to_string() + "]" : opened.to_string();
    impl->boundPort = this->port();
    net::ip::v6_only ipv6Only(true);
    if (address.is_v6()) impl->acceptor.get_option(ipv6Only, ec);
    impl->localhostIsOurs = address.is_v6() && address.is_unspecified() && !ec && !ipv6Only.value();
}

ViewerServer::~ViewerServer() { stop(); }

unsigned short ViewerServer::port() const { return impl->acceptor.local_endpoint().port(); }

std::string ViewerServer::url() const { return "http://" + impl->address + ":" + std::to_string(port()) + "/"; }

void ViewerServer::start() {
    if (impl->running) return;
    impl->running = true;
    impl->accept();
    impl->thread = std::thread([this] { impl->io.run(); });
}

void ViewerServer::stop() {
    if (!impl->running) return;
    impl->running = false;
    net::post(impl->io, [this] {
        beast::error_code ec;
        impl->acceptor.close(ec);
        for (const auto& weak : impl->pages)
            if (const auto page = weak.lock()) page->close();
    });
    // Whatever is still in flight after the connections are closed is abandoned.
    net::post(impl->io, [this] { impl->io.stop(); });
    impl->thread.join();
}

void ViewerServer::setHello(std::string message) {
    const std::lock_guard guard(impl->lock);
    impl->hello = std::move(message);
}

void ViewerServer::publishScene(std::vector<VesselDefinition> appeared) {
    auto added = std::make_shared<const std::string>(sceneMessage(appeared, true));
    {
        const std::lock_guard guard(impl->lock);
        impl->sceneKnown = true;
        for (VesselDefinition& vessel : appeared) impl->definitions.push_back(std::move(vessel));
        impl->wholeScene.reset();
    }
    net::post(impl->io, [this, added] { impl->toEveryPage(added, false); });
}

void ViewerServer::publishRemoved(std::uint64_t id) {
    {
        const std::lock_guard guard(impl->lock);
        auto& known = impl->definitions;
        const auto at = std::lower_bound(known.begin(), known.end(), id,
                                         [](const VesselDefinition& v, std::uint64_t key) { return v.id < key; });
        if (at != known.end() && at->id == id) known.erase(at);
        impl->wholeScene.reset();
    }
    publishEvent(removedMessage(id));
}

void ViewerServer::publishFrame(std::span<const std::uint8_t> frame) {
    auto shared = std::make_shared<const std::string>(frame.begin(), frame.end());
    {
        const std::lock_guard guard(impl->lock);
        impl->frame = shared;
    }
    net::post(impl->io, [this, shared] { impl->toEveryPage(shared, true); });
}

void ViewerServer::publishEvent(std::string message) {
    auto shared = std::make_shared<const std::string>(std::move(message));
    net::post(impl->io, [this, shared] { impl->toEveryPage(shared, false); });
}

void ViewerServer::publishLog(std::span<const std::string> lines) {
    if (lines.empty()) return;
    {
        const std::lock_guard guard(impl->lock);
        for (const std::string& line : lines) impl->backlog.push_back(line);
        while (impl->backlog.size() > kLogBacklog) impl->backlog.pop_front();
    }
    publishEvent(logMessage(lines));
}

void ViewerServer::drain(std::vector<PageCommand>& out) {
    out.clear();
    const std::lock_guard guard(impl->lock);
    out.insert(out.end(), impl->queue.begin(), impl->queue.begin() + static_cast<std::ptrdiff_t>(impl->queued));
    impl->queued = 0;
}

}  // namespace vh::fly
