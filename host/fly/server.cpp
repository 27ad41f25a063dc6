#include "host/fly/server.h"

#include "host/fly/messages.h"

#include <algorithm>
#include <array>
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

}  // namespace

class PageSession;

struct ViewerServer::Impl {
    ViewerServer& owner;
    net::io_context io;
    tcp::acceptor acceptor{io};
    std::map<std::string, WebFile, std::less<>> files;
    std::vector<std::string> origins;  // a WebSocket is accepted only from these
    // Listening beyond this machine, a page may also come from the address
    // it reached the server by, when that is a numeric address: a name could
    // be rebound to this machine by someone else's page.
    bool anyAddress = false;
    unsigned short boundPort = 0;
    bool acceptsOrigin(std::string_view origin, std::string_view host) const;
    std::string address;
    std::thread thread;
    bool running = false;

    // Touched on the server's thread only.
    std::vector<std::weak_ptr<PageSession>> pages;

    // Shared with the simulation's thread.
    std::mutex lock;
    std::string hello;
    Message scene;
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

    void write() {
        ws.text(true);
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
        parser->header_limit(8 * 1024);
        parser->body_limit(kMaxPageMessage);
        stream.expires_after(std::chrono::seconds(30));
        http::async_read(stream, buffer, *parser, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) {
                self->stream.socket().shutdown(tcp::socket::shutdown_send, ec);
                return;
            }
            self->handle(self->parser->release());
        });
    }

private:
    void handle(http::request<http::string_body> request) {
        if (websocket::is_upgrade(request)) return upgrade(std::move(request));
        if (request.method() != http::verb::get && request.method() != http::verb::head)
            return respond(request, http::status::method_not_allowed, "GET only\n", "text/plain");
        const std::string_view target(request.target().data(), request.target().size());
        const std::string_view name = target == "/" ? std::string_view("index.html") : target.substr(1);
        const auto file = target.starts_with('/') ? server.files.find(name) : server.files.end();
        if (file == server.files.end()) return respond(request, http::status::not_found, "not found\n", "text/plain");
        respond(request, http::status::ok, file->second.content, file->second.type);
    }

    void upgrade(http::request<http::string_body> request) {
        const auto origin = request[http::field::origin];
        const std::string_view host(request[http::field::host].data(), request[http::field::host].size());
        const bool known = server.acceptsOrigin(std::string_view(origin.data(), origin.size()), host);
        if (request.target() != "/ws") return respond(request, http::status::not_found, "not found\n", "text/plain");
        if (!known) return respond(request, http::status::forbidden, "not this page's origin\n", "text/plain");
        stream.expires_never();
        std::make_shared<PageSession>(stream.release_socket(), server)->open(std::move(request));
    }

    void respond(const http::request<http::string_body>& request, http::status status, std::string_view body,
                 const std::string& type) {
        auto response = std::make_shared<http::response<http::string_body>>(status, request.version());
        response->set(http::field::content_type, type);
        response->set(http::field::cache_control, "no-store");
        response->set("X-Content-Type-Options", "nosniff");
        response->keep_alive(request.keep_alive());
        if (request.method() != http::verb::head) response->body() = std::string(body);
        response->prepare_payload();
        if (request.method() == http::verb::head) response->content_length(body.size());
        http::async_write(stream, *response, [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
            if (ec) return;
            if (response->keep_alive()) return self->read();
            self->stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        });
    }

    beast::tcp_stream stream;
    ViewerServer::Impl& server;
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::string_body>> parser;
};

bool ViewerServer::Impl::acceptsOrigin(std::string_view origin, std::string_view host) const {
    if (std::find(origins.begin(), origins.end(), origin) != origins.end()) return true;
    if (!anyAddress || origin != "http://" + std::string(host)) return false;
    // HOST is ADDRESS:PORT with a numeric address, [V6]:PORT included.
    const std::string suffix = ":" + std::to_string(boundPort);
    if (!host.ends_with(suffix)) return false;
    std::string_view name = host.substr(0, host.size() - suffix.size());
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    beast::error_code ec;
    net::ip::make_address(std::string(name), ec);
    return !ec;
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
        sceneNow = scene;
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
    impl->address = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    const std::string port = std::to_string(this->port());
    impl->origins = {"http://" + impl->address + ":" + port};
    impl->boundPort = this->port();
    impl->anyAddress = address.is_unspecified();
    if (address.is_loopback()) {
        impl->origins.push_back("http://127.0.0.1:" + port);
        impl->origins.push_back("http://localhost:" + port);
        impl->origins.push_back("http://[::1]:" + port);
    }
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

void ViewerServer::publishScene(std::string message) {
    auto shared = std::make_shared<const std::string>(std::move(message));
    {
        const std::lock_guard guard(impl->lock);
        impl->scene = shared;
    }
    net::post(impl->io, [this, shared] { impl->toEveryPage(shared, false); });
}

void ViewerServer::publishFrame(std::string message) {
    auto shared = std::make_shared<const std::string>(std::move(message));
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
