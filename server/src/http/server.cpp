/*
 * Runs the network side of the server on Boost.Asio and Beast. An accept loop on its own strand
 * spawns one coroutine per connection, each on a strand of its own. The coroutine reads a head,
 * applies framing checks, upgrades or body limits, reads the body, hands the request to a worker
 * pool through dispatch, then writes the answer. Handlers and before_body hooks run on the worker
 * pool, never on the network threads. A gate of mutex, condition variable and counter lets stop()
 * refuse new work with 503, wait for requests already in the pool, and give open connections a
 * short grace before the io_context stops.
 */
#include <utility>  // before Asio: Boost 1.74 + g++ 12

#include "http/server.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include <spdlog/spdlog.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <chrono>
#include <limits>
#include <thread>

#include "common/percent.hpp"
#include "common/text.hpp"
#include "http/dispatch.hpp"
#include "http/request_framing.hpp"
#include "http/upgrade.hpp"
#include "log/log.hpp"

namespace velmora::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::awaitable;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

struct Server::Impl {
    // Router and Services are held by reference and must outlive the server.
    const Router& router;
    const Services& services;
    ServerOptions options;
    // Connections open now; before ioc, whose destruction ends the sessions still open.
    std::atomic<std::size_t> open_sessions{0};
    asio::io_context ioc;
    // Created only in start(), so a stop() without start() finds it null.
    std::unique_ptr<asio::thread_pool> workers;
    tcp::acceptor acceptor{ioc};
    // Runs the accept loop and the acceptor's close, which must not race each other.
    asio::strand<asio::io_context::executor_type> accept_strand{asio::make_strand(ioc)};
    std::vector<std::thread> io_threads;
    // Requests read and not yet answered across all connections; once it reaches
    // options.max_queued, new ones get 503 at once.
    std::atomic<std::size_t> queued{0};
    // Only stop() reads or sets it, so a second stop(), such as the one in the destructor, returns
    // at once.
    bool stopped = false;
    // Stopping: requests read after this are answered 503 on the network thread; those that
    // entered the worker pool before it are finished first (see stop()).
    std::mutex gate_mutex;
    std::condition_variable gate_cv;
    bool draining = false;
    // Requests now in the worker pool or its before_body hook; guarded by gate_mutex.
    std::size_t in_workers = 0;

    // A request may go to the worker pool only while the server is not draining; the pool
    // is joined only once every request that entered it has left.
    bool enter_workers() {
        std::lock_guard lock(gate_mutex);
        if (draining) return false;
        ++in_workers;
        return true;
    }
    void leave_workers() {
        std::lock_guard lock(gate_mutex);
        // Wakes stop(), which waits for in_workers to reach zero.
        if (--in_workers == 0) gate_cv.notify_all();
    }
    bool is_draining() {
        std::lock_guard lock(gate_mutex);
        return draining;
    }

    Impl(const Router& r, const Services& s, ServerOptions o)
        : router(r), services(s), options(std::move(o)) {}

    awaitable<void> accept_loop();
    awaitable<void> session(tcp::socket socket);
    awaitable<Response> run_on_worker(Request& request);
    awaitable<std::optional<Response>> check_before_body(const Router::Route& route,
                                                         const Request& head);
};

namespace {

// Converts Beast's string_view to std::string_view without copying.
std::string_view sv(boost::beast::string_view s) {
    return {s.data(), s.size()};
}

Request to_request(const bhttp::request<bhttp::string_body>& msg, std::string remote) {
    Request r;
    r.method = std::string(sv(msg.method_string()));
    r.target = std::string(sv(msg.target()));
    std::string_view target = r.target;
    auto q = target.find('?');
    // Only the path is decoded here; the query stays raw for query_param, which decodes each pair
    // itself.
    r.path = percent::decode_lenient(target.substr(0, q));
    if (q != std::string_view::npos) r.query = std::string(target.substr(q + 1));
    for (const auto& field : msg) {
        auto name = text::to_lower(sv(field.name_string()));
        // Names are lower-cased and repeats joined, e.g. two Accept fields "a" and "b" give accept
        // = "a, b".
        auto [it, inserted] =
            r.headers.try_emplace(std::move(name), std::string(sv(field.value())));
        if (!inserted) {
            it->second += ", ";
            it->second += sv(field.value());
        }
    }
    r.remote_address = std::move(remote);
    return r;
}

Response plain_error(int status, std::string_view message) {
    // The status doubles as the error code, e.g. 413 gives code "413".
    return Response::error(status, std::to_string(status), message);
}

template <typename Body>
void fill_headers(bhttp::response<Body>& res, const Response& response, bool keep_alive) {
    res.result(static_cast<unsigned>(response.status));
    // Set before the response's own headers, which are inserted rather than set, so a handler's
    // own Server header ends up beside this one.
    res.set(bhttp::field::server, "velmora");
    for (const auto& [name, value] : response.headers) res.insert(name, value);
    res.keep_alive(keep_alive);
}

}  // namespace

awaitable<Response> Server::Impl::run_on_worker(Request& request) {
    Response response;
    auto token = asio::use_awaitable;
    // Suspends the coroutine until the worker is done; request and response live in this coroutine
    // frame, which stays alive while it waits, so capturing them by reference holds.
    co_await asio::async_initiate<decltype(token), void()>(
        [this, &request, &response](auto handler) {
            asio::post(*workers,
                       [this, &request, &response, handler = std::move(handler)]() mutable {
                           response = dispatch(router, services, request);
                           // The completion goes to the handler's associated executor, so the
                           // coroutine resumes on its connection's strand, not on the worker
                           // thread.
                           auto ex = asio::get_associated_executor(handler);
                           asio::dispatch(ex, std::move(handler));
                       });
        },
        token);
    co_return response;
}

awaitable<std::optional<Response>> Server::Impl::check_before_body(const Router::Route& route,
                                                                   const Request& head) {
    std::optional<Response> early;
    auto token = asio::use_awaitable;
    co_await asio::async_initiate<decltype(token), void()>(
        [this, &route, &head, &early](auto handler) {
            // The hook may block, so it runs on a worker; the coroutine resumes on its strand as
            // in run_on_worker.
            asio::post(*workers, [&route, &head, &early, handler = std::move(handler)]() mutable {
                early = route.options.before_body(head);
                auto ex = asio::get_associated_executor(handler);
                asio::dispatch(ex, std::move(handler));
            });
        },
        token);
    co_return early;
}

awaitable<void> Server::Impl::session(tcp::socket socket) {
    // Counts live connection coroutines for stop()'s grace wait; Closed decrements it on every
    // exit, including each co_return from inside the loop.
    ++open_sessions;
    struct Closed {
        std::atomic<std::size_t>& open;
        ~Closed() { --open; }
    } closed{open_sessions};
    beast::error_code ec;
    std::string remote;
    {
        // Fails when the peer has already gone; the address then stays empty in the log and in
        // Request.
        auto endpoint = socket.remote_endpoint(ec);
        if (!ec) remote = endpoint.address().to_string();
    }
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    // Each read and write sets its own expiry from this, so it bounds every single wait, not the
    // whole connection.
    const auto timeout = std::chrono::seconds(options.timeout_seconds);

    // Answers with `response`, then ends the connection after discarding what the client is
    // still sending, so that it reads the answer instead of a reset.
    auto refuse_and_close = [&](Response response) -> awaitable<void> {
        bhttp::response<bhttp::string_body> res;
        fill_headers(res, response, false);
        res.body() = std::move(response.body);
        res.prepare_payload();
        stream.expires_after(timeout);
        co_await bhttp::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
        stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        stream.expires_after(std::chrono::seconds(2));
        std::array<char, 16384> sink;
        std::size_t drained = 0;
        // Draining stops at the first error, at the end of the stream, after the 2 seconds set
        // above or after 64 MiB, whichever comes first, so a client that keeps sending cannot hold
        // the connection.
        while (!ec && drained < (64u << 20))
            drained += co_await stream.async_read_some(
                asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
        stream.socket().close(ec);
    };

    for (;;) {
        // A new parser for each request, since a Beast parser is used only once; the buffer
        // persists across requests and may already hold bytes of the next one.
        framing::Parser parser;
        framing::configure(parser, options.max_header_bytes);
        stream.expires_after(timeout);
        co_await bhttp::async_read_header(stream, buffer, parser,
                                          asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            if (auto refusal = framing::head_error(ec))
                co_await refuse_and_close(plain_error(refusal->status, refusal->message));
            else
                stream.socket().close(ec);
            co_return;
        }
        // Timing starts after the head has arrived, so the time the client takes to send it is not
        // counted.
        const auto started = Clock::now();
        auto& head = parser.get();
        // Framing the server does not serve: answered and closed before any body is read, so
        // that the body's bytes never run as a request of their own.
        if (auto refusal = framing::check_head(parser)) {
            log::access(sv(head.method_string()), sv(head.target()), refusal->status, 0, 0, remote);
            co_await refuse_and_close(plain_error(refusal->status, refusal->message));
            co_return;
        }

        // WebSocket upgrade: hand the socket to its module.
        std::string_view target = sv(head.target());
        // Routing uses the decoded path without the query; the full Request is built only where it
        // is needed.
        std::string path = percent::decode_lenient(target.substr(0, target.find('?')));
        // An upgrade request for a path with no upgrade route goes on as an ordinary request
        // through router.find and the handlers.
        if (beast::websocket::is_upgrade(head)) {
            if (const auto* up = router.find_upgrade(path)) {
                auto request = to_request(head, remote);
                // Checked before identify, so a stopping server verifies no JWT for it.
                if (is_draining()) {
                    Response stopping = plain_error(503, "the server is shutting down");
                    stopping.set_header("Retry-After", "1");
                    add_cors_headers(request, stopping);
                    co_await refuse_and_close(std::move(stopping));
                    co_return;
                }
                auto caller = identify(request, services);
                if (auto refusal = refuse(up->options, caller)) {
                    add_cors_headers(request, *refusal);
                    co_await refuse_and_close(std::move(*refusal));
                    co_return;
                }
                log::access(request.method, request.path, 101, 0, 0, remote);
                // The socket, the parsed request and any bytes already buffered past the head move
                // to the handler; the coroutine then ends without closing anything.
                up->handler(Upgrade{stream.release_socket(), parser.release(), std::move(buffer),
                                    std::move(request), std::move(caller), services});
                co_return;
            }
        }

        // Body limit: the route's own, else the server's.
        std::size_t limit = options.max_body_bytes;
        // Looked up here only for its limit and before_body; dispatch looks the route up again on
        // the worker.
        const auto* route = router.find(sv(head.method_string()), path);
        if (route && route->options.max_body_bytes) limit = *route->options.max_body_bytes;
        // E.g. a route with max_body_bytes 1024 and a declared Content-Length of 2048 gets 413
        // before any byte of the body is read.
        if (auto refusal = framing::declared_too_large(parser, limit)) {
            Response too_big = plain_error(refusal->status, refusal->message);
            add_cors_headers(to_request(head, remote), too_big);
            log::access(sv(head.method_string()), path, 413, 0, 0, remote);
            co_await refuse_and_close(std::move(too_big));
            co_return;
        }
        // The hook runs only when a body is still to come and the server is not draining; while
        // draining it is skipped, and the request later gets 503 at enter_workers below.
        if (route && route->options.before_body && !parser.is_done() && enter_workers()) {
            const Request head_request = to_request(head, remote);
            auto early = co_await check_before_body(*route, head_request);
            // Left right after the hook, so stop() does not wait on the body read that follows.
            leave_workers();
            if (early) {
                add_cors_headers(head_request, *early);
                log::access(head_request.method, head_request.path, early->status, 0, 0, remote);
                co_await refuse_and_close(std::move(*early));
                co_return;
            }
        }
        // Replaces the unlimited limit from configure, so a chunked body, or one longer than
        // declared, stops at the route's limit.
        framing::body_limit(parser, limit);
        // Already done when the head declares no body, e.g. a GET without Content-Length.
        if (!parser.is_done()) {
            stream.expires_after(timeout);
            co_await bhttp::async_read(stream, buffer, parser,
                                       asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                if (auto refusal = framing::body_error(ec, limit)) {
                    Response refused = plain_error(refusal->status, refusal->message);
                    // CORS headers come from the parsed head, so a browser can read the 413 or
                    // 400.
                    add_cors_headers(to_request(parser.get(), remote), refused);
                    log::access(sv(parser.get().method_string()), path, refusal->status, 0, 0,
                                remote);
                    co_await refuse_and_close(std::move(refused));
                } else {
                    stream.socket().close(ec);
                }
                co_return;
            }
        }

        auto msg = parser.release();
        bool keep_alive = msg.keep_alive();
        Request request = to_request(msg, remote);
        request.body = std::move(msg.body());
        Response response;
        // fetch_add returns the count before this request, so with max_queued 8 the ninth
        // concurrent request gets 503; every branch reaches the decrement below.
        if (queued.fetch_add(1) >= options.max_queued) {
            response = plain_error(503, "the server is busy, try again");
            response.set_header("Retry-After", "1");
            add_cors_headers(request, response);
        } else if (!enter_workers()) {
            // Stopping: no handler runs any more; say so rather than leave the request
            // unanswered, and end the connection after the answer.
            response = plain_error(503, "the server is shutting down");
            response.set_header("Retry-After", "1");
            add_cors_headers(request, response);
            keep_alive = false;
        } else {
            response = co_await run_on_worker(request);
            leave_workers();
        }
        queued.fetch_sub(1);

        std::size_t bytes = 0;
        stream.expires_after(timeout);
        // A HEAD answer carries headers only, and bytes stays 0 in the access log.
        if (request.method == "HEAD") {
            bhttp::response<bhttp::empty_body> res;
            fill_headers(res, response, keep_alive);
            // A handler that knows the size without the body (a stored object) says so.
            if (!response.find_header("Content-Length"))
                res.content_length(response.source ? response.source->size()
                                                   : response.body.size());
            co_await bhttp::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
        } else if (response.source) {
            bhttp::response<bhttp::empty_body> res;
            fill_headers(res, response, keep_alive);
            res.content_length(response.source->size());
            co_await bhttp::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
            std::vector<char> chunk(64 * 1024);
            // Reads at most 64 KiB at a time until the promised size is sent, e.g. a 150 KiB
            // source in three reads of 64, 64 and 22 KiB.
            while (!ec && bytes < response.source->size()) {
                auto n = response.source->read(chunk.data(), chunk.size());
                // An error or an empty read before the size is reached stops the body; ec is then
                // set so the connection is shut down below rather than kept.
                if (!n || *n == 0) {
                    spdlog::error("{} {}: the body stopped after {} of {} bytes: {}",
                                  request.method, request.path, bytes, response.source->size(),
                                  n ? "the source ended early" : n.error().message);
                    ec = asio::error::broken_pipe;  // the promised length can no longer be kept
                    break;
                }
                stream.expires_after(timeout);
                bytes += co_await asio::async_write(stream, asio::buffer(chunk.data(), *n),
                                                    asio::redirect_error(asio::use_awaitable, ec));
            }
        } else if (response.file) {
            bhttp::response<bhttp::file_body> res;
            fill_headers(res, response, keep_alive);
            // If the file cannot be opened, the headers built so far are dropped and a 404 is sent
            // instead; the access log still records the handler's status.
            res.body().open(response.file->c_str(), beast::file_mode::scan, ec);
            if (ec) {
                bhttp::response<bhttp::string_body> missing;
                fill_headers(missing, plain_error(404, "file not found"), keep_alive);
                missing.prepare_payload();
                co_await bhttp::async_write(stream, missing,
                                            asio::redirect_error(asio::use_awaitable, ec));
            } else {
                bytes = res.body().size();
                res.prepare_payload();
                co_await bhttp::async_write(stream, res,
                                            asio::redirect_error(asio::use_awaitable, ec));
            }
        } else {
            bhttp::response<bhttp::string_body> res;
            fill_headers(res, response, keep_alive);
            bytes = response.body.size();
            res.body() = std::move(response.body);
            res.prepare_payload();
            co_await bhttp::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
        }
        log::access(request.method, request.path, response.status, bytes,
                    std::chrono::duration<double, std::milli>(Clock::now() - started).count(),
                    remote);
        // Only the send side is shut here; the socket itself closes when the stream is destroyed
        // as the coroutine returns.
        if (ec || !keep_alive) {
            stream.socket().shutdown(tcp::socket::shutdown_send, ec);
            co_return;
        }
    }
}

awaitable<void> Server::Impl::accept_loop() {
    for (;;) {
        beast::error_code ec;
        // Each connection lives on a strand of its own: with several network threads its
        // handlers and timers never run at the same time, and one slow connection holds no
        // thread that the others need.
        asio::any_io_executor strand = asio::make_strand(ioc);
        tcp::socket socket =
            co_await acceptor.async_accept(strand, asio::redirect_error(asio::use_awaitable, ec));
        // operation_aborted or a closed acceptor means stop() closed it; any other accept error is
        // skipped and accepting goes on.
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
        if (ec) continue;
        // Turns off Nagle's algorithm so small answers go out at once; a failure here is ignored.
        socket.set_option(tcp::no_delay(true), ec);
        // The session runs on the strand its socket was accepted on; detached drops any exception
        // that escapes it, so only this connection ends.
        asio::co_spawn(strand, session(std::move(socket)), asio::detached);
    }
}

Server::Server(const Router& router, const Services& services, ServerOptions options)
    : impl_(std::make_unique<Impl>(router, services, std::move(options))) {}

Server::~Server() {
    stop();
}

Result<ListenSocket> ListenSocket::open(const std::string& host, std::uint16_t port) {
    // A short-lived io_context serves only to resolve and open; the socket leaves it as a raw
    // descriptor through release().
    asio::io_context ioc;
    beast::error_code ec;
    tcp::resolver resolver(ioc);
    auto endpoints = resolver.resolve(host, std::to_string(port), ec);
    if (ec || endpoints.empty())
        return Error{"listen", "cannot resolve listen address " + host + ": " + ec.message()};
    // Only the first resolved address is used, so a name with both IPv4 and IPv6 addresses binds
    // whichever the resolver lists first.
    tcp::endpoint endpoint = endpoints.begin()->endpoint();
    tcp::acceptor acceptor(ioc);
    acceptor.open(endpoint.protocol(), ec);
    // Bound before the embedded cluster starts: its processes must not inherit the socket, or
    // the port would stay open (and refuse nobody) after the server has closed it.
    if (!ec && ::fcntl(acceptor.native_handle(), F_SETFD, FD_CLOEXEC) != 0)
        ec.assign(errno, boost::system::system_category());
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    // Port 0 lets the system choose a free port; the port actually bound is read back so start()
    // can return it.
    std::uint16_t bound = 0;
    if (!ec) bound = acceptor.local_endpoint(ec).port();
    if (ec)
        return Error{"listen",
                     "cannot listen on " + host + ":" + std::to_string(port) + ": " + ec.message()};
    const bool v6 = endpoint.protocol() == tcp::v6();
    // v6 is kept so start() can assign the descriptor with the matching protocol.
    return ListenSocket(acceptor.release(), v6, bound);
}

// The moved-from socket is left with -1, so its destructor closes nothing.
ListenSocket::ListenSocket(ListenSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), v6_(other.v6_), port_(other.port_) {}

ListenSocket& ListenSocket::operator=(ListenSocket&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        v6_ = other.v6_;
        port_ = other.port_;
    }
    return *this;
}

ListenSocket::~ListenSocket() {
    if (fd_ >= 0) ::close(fd_);
}

Result<std::uint16_t> Server::start() {
    auto socket = ListenSocket::open(impl_->options.host, impl_->options.port);
    if (!socket) return socket.error();
    return start(std::move(*socket));
}

Result<std::uint16_t> Server::start(ListenSocket socket) {
    auto& i = *impl_;
    beast::error_code ec;
    // fd_ is cleared only once the assign succeeds, so on failure the ListenSocket still closes
    // the descriptor itself.
    i.acceptor.assign(socket.v6_ ? tcp::v6() : tcp::v4(), socket.fd_, ec);
    if (ec) return Error{"listen", "cannot take over the listening socket: " + ec.message()};
    socket.fd_ = -1;  // the acceptor owns it now
    auto port = socket.port_;
    // A count of zero or less is raised to one, here and for the network threads.
    i.workers = std::make_unique<asio::thread_pool>(
        static_cast<std::size_t>(std::max(1, i.options.worker_threads)));
    // Spawned before the network threads exist; it starts running once ioc.run() is called.
    asio::co_spawn(i.accept_strand, i.accept_loop(), asio::detached);
    for (int t = 0; t < std::max(1, i.options.io_threads); ++t)
        i.io_threads.emplace_back([&i] {
            pthread_setname_np(pthread_self(), "net");
            i.ioc.run();
        });
    return port;
}

void Server::stop() {
    auto& i = *impl_;
    if (i.stopped) return;
    i.stopped = true;
    {
        // From here on, requests are answered 503 on the network threads.
        std::lock_guard lock(i.gate_mutex);
        // Set before the acceptor closes, so a connection accepted in between is answered 503
        // rather than reaching a handler.
        i.draining = true;
    }
    // Closing aborts the pending async_accept, which ends accept_loop.
    asio::post(i.accept_strand, [&i] {
        beast::error_code ec;
        i.acceptor.close(ec);
    });
    {
        // Let the requests that reached the worker pool finish and be answered.
        std::unique_lock lock(i.gate_mutex);
        // Waits for requests that passed enter_workers before draining was set; their coroutines
        // still need the network threads, which keep running, to resume and call leave_workers.
        i.gate_cv.wait(lock, [&i] { return i.in_workers == 0; });
    }
    // Nothing new can be posted any more, since enter_workers now refuses, so the pool only
    // finishes what it has.
    if (i.workers) i.workers->join();
    // Keep-alive connections still open may be sending a request right now: for a short
    // while they are answered 503 with Connection: close instead of being reset.
    const auto deadline = Clock::now() + std::chrono::milliseconds(i.options.drain_grace_ms);
    // With drain_grace_ms 500, this polls every 10 ms and gives up after about half a second even
    // if connections stay open; without network threads, as when start() never ran, it does not
    // wait.
    while (!i.io_threads.empty() && i.open_sessions.load() > 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Makes run() return on every network thread, which are then joined.
    i.ioc.stop();
    for (auto& t : i.io_threads)
        if (t.joinable()) t.join();
}

}  // namespace velmora::http
