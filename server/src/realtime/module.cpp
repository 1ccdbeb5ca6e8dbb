#include "realtime/module.hpp"

#include <utility>  // before Asio: Boost 1.74 + g++ 12

#include <spdlog/spdlog.h>

#include <array>
#include <atomic>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <chrono>
#include <deque>
#include <thread>

#include "db/error_class.hpp"
#include "db/transaction.hpp"
#include "http/message.hpp"
#include "http/upgrade.hpp"
#include "realtime/change_hub.hpp"
#include "realtime/ws_frame.hpp"
#include "security/jwt.hpp"

namespace velmora::realtime {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Client frames handled but not answered yet, per socket; beyond it the socket is not read
// until they are, so a flood of joins only slows the socket that sends it.
constexpr int kMaxFramesInFlight = 16;
// No frame at all (the client heartbeats every 25-30 s) for this long: the peer is gone.
constexpr auto kIdleTimeout = std::chrono::seconds(90);

// The io_context that the server runs its network threads on.
asio::io_context& network_of(tcp::socket& socket) {
    return static_cast<asio::io_context&>(socket.get_executor().context());
}

struct RealtimeModule {
    std::mutex catalog_db_mutex;
    std::unique_ptr<db::Connection> catalog_db;
    std::string conninfo;
    std::unique_ptr<TableCatalog> catalog;
    std::unique_ptr<ChangeHub> hub;
    const http::Services* services = nullptr;
    // Joins, token checks and catalogue reloads run here, never on a network thread.
    asio::thread_pool control{2};
    std::atomic<asio::io_context*> network{nullptr};  // known from the first upgrade

    // A change queued on many sockets wakes them in a few tasks on the network threads, each
    // flushing its share in turn, rather than in one task (and thread wake-up) per socket.
    void run_wakes(std::vector<std::function<void()>> wakes) {
        asio::io_context* net = network.load();
        if (!net) {
            for (auto& w : wakes) w();
            return;
        }
        static const std::size_t tasks = std::max(1u, std::thread::hardware_concurrency());
        const std::size_t per_task = (wakes.size() + tasks - 1) / tasks;
        auto shared = std::make_shared<std::vector<std::function<void()>>>(std::move(wakes));
        for (std::size_t begin = 0; begin < shared->size(); begin += per_task)
            asio::post(*net, [shared, begin, end = std::min(shared->size(), begin + per_task)] {
                for (std::size_t i = begin; i < end; ++i) (*shared)[i]();
            });
    }

    ~RealtimeModule() {
        control.join();
        if (hub) hub->stop();
    }

    Result<std::vector<TableInfo>> load_tables() {
        std::lock_guard lock(catalog_db_mutex);
        if (!catalog_db || !catalog_db->healthy()) {
            auto c = db::Connection::open(conninfo);
            if (!c) return c.error();
            catalog_db = std::move(*c);
        }
        return load_published_tables(*catalog_db);
    }

    // The token a channel presents: absent, the apikey or any non-JWT means anon. A token
    // issued for a sign-in session must name one that still exists, as for every HTTP request:
    // the identity statement checks it (a join is rare enough for the round trip).
    Result<Subscriber> resolve(std::string_view token) const {
        if (token.empty() || !security::looks_like_jwt(token)) return Subscriber{};
        auto claims = services->jwt.verify(token);
        if (!claims) return Error{claims.error().code, "Invalid or expired access token"};
        Subscriber who{db::Identity{(*claims)->role, (*claims)->json}, (*claims)->exp};
        if ((*claims)->payload.contains("session_id")) {
            auto conn = services->db.acquire();
            if (!conn)
                return Error{conn.error().code, "The change feed cannot check the session now"};
            auto checked = db::run_statement(**conn, who.identity, "select 1", {});
            if (!checked) {
                if (db::classify(checked.error()) == db::ErrorClass::session_ended)
                    return Error{"PT401", checked.error().message};
                return Error{checked.error().code, "The change feed cannot check the session now"};
            }
        }
        return who;
    }
};

// One WebSocket after the HTTP upgrade. Network work runs on the connection's strand (any
// of the server's network threads); client frames are handled in order on the module's
// control pool; the hub fills the outbox from its own thread and the strand writes
// everything queued in one go. Only the strand ever writes to the socket.
class WsConnection : public std::enable_shared_from_this<WsConnection> {
  public:
    WsConnection(tcp::socket socket, RealtimeModule& module, Vsn vsn)
        : socket_(std::move(socket)),
          strand_(asio::make_strand(network_of(socket_))),
          control_(asio::make_strand(module.control.get_executor())),
          idle_(strand_),
          module_(module),
          reader_(kMaxFrameBytes),
          live_(std::make_shared<LiveSocket>(new_session(module, vsn))) {}

    // Answers the upgrade; `early` holds bytes the client sent after its request, if any.
    void start(const http::Request& request, std::string early, bool vsn_ok) {
        asio::dispatch(strand_,
                       [self = shared_from_this(), request, early = std::move(early),
                        vsn_ok]() mutable { self->handshake(request, std::move(early), vsn_ok); });
    }

  private:
    void handshake(const http::Request& request, std::string early, bool vsn_ok) {
        boost::system::error_code ec;
        socket_.non_blocking(true, ec);  // flush writes directly and waits only when it must
        if (ec) return finish();
        auto key = request.header("sec-websocket-key");
        if (key.empty() || request.header("sec-websocket-version") != "13") {
            control_frames_.push_back(
                "HTTP/1.1 426 Upgrade Required\r\nSec-WebSocket-Version: 13\r\n"
                "Content-Length: 0\r\nConnection: close\r\n\r\n");
            closing_ = true;
            return flush();
        }
        control_frames_.push_back(
            "HTTP/1.1 101 Switching Protocols\r\nServer: velmora\r\nUpgrade: websocket\r\n"
            "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
            ws::accept_key(key) + "\r\n\r\n");
        if (!vsn_ok) return close(ws::close_code::policy, "unsupported vsn");

        std::weak_ptr<WsConnection> weak = shared_from_this();
        live_->outbox().set_waker([weak] {
            // On a network thread (see the hub's wake runner) this flushes at once.
            if (auto s = weak.lock()) asio::dispatch(s->strand_, [s] { s->flush(); });
        });
        module_.hub->add(live_);
        flush();
        if (!early.empty()) on_bytes(early);
        arm_idle_timer();
        read();
    }

    static ClientSession new_session(RealtimeModule& module, Vsn vsn) {
        ClientSession session(vsn, *module.catalog,
                              [&module](std::string_view t) { return module.resolve(t); });
        // Joins wait for the database listener: a client told SUBSCRIBED gets every change.
        session.set_feed_check([hub = module.hub.get()] { return hub->listening(); });
        return session;
    }

    void read() {
        if (closing_ || reading_) return;
        if (in_flight_ >= kMaxFramesInFlight) return;  // resumed once the control pool caught up
        reading_ = true;
        socket_.async_read_some(
            asio::buffer(read_buffer_),
            asio::bind_executor(
                strand_, [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                    self->reading_ = false;
                    if (ec) return self->finish();
                    self->last_read_ = Clock::now();
                    self->on_bytes(std::string_view(self->read_buffer_.data(), n));
                    self->read();
                }));
    }

    void on_bytes(std::string_view bytes) {
        std::vector<ws::Message> messages;
        auto violation = reader_.feed(bytes, messages);
        for (auto& m : messages) {
            if (closing_) return;
            on_message(std::move(m));
        }
        if (violation) close(violation->code, violation->reason);
    }

    void on_message(ws::Message m) {
        switch (m.op) {
            case ws::Opcode::text:
                return handle_text(std::move(m.payload));
            case ws::Opcode::binary:
                control_frames_.push_back(
                    text_frame(encode_frame(Frame{std::nullopt,
                                                  std::nullopt,
                                                  "phoenix",
                                                  "phx_error",
                                                  {{"reason", "binary frames are not supported"}}},
                                            live_->visit_vsn())));
                return flush();
            case ws::Opcode::ping:
                control_frames_.push_back(ws::pong_frame(m.payload));
                return flush();
            case ws::Opcode::close: {
                std::uint16_t code = ws::close_code::normal;
                if (m.payload.size() >= 2)
                    code =
                        static_cast<std::uint16_t>((static_cast<unsigned char>(m.payload[0]) << 8) |
                                                   static_cast<unsigned char>(m.payload[1]));
                return close(code, "");
            }
            default:
                return;  // pongs need no answer
        }
    }

    // Handled in arrival order on the control pool; the replies come back through the outbox.
    void handle_text(std::string text) {
        ++in_flight_;
        asio::post(control_, [self = shared_from_this(), text = std::move(text)] {
            self->live_->on_text(text);
            asio::post(self->strand_, [self] {
                --self->in_flight_;
                self->read();
            });
        });
    }

    static std::string text_frame(const std::string& text) {
        return ws::frame_header(ws::Opcode::text, text.size()) + text;
    }

    // Writes everything waiting (control frames first, then the outbox) in one write.
    void flush() {
        if (writing_ || finished_) return;
        if (!closing_ && live_->outbox().overflowed()) {
            // A subscriber this far behind is dropped so it cannot hold up the others; the
            // client reconnects and rejoins by itself.
            return close(ws::close_code::try_again_later, "too slow: outgoing queue full");
        }
        batch_control_.clear();
        batch_headers_.clear();
        batch_.clear();
        std::swap(batch_control_, control_frames_);
        if (!closing_) batch_ = live_->outbox().take_all();
        if (batch_control_.empty() && batch_.empty()) {
            if (closing_) shutdown();
            return;
        }
        buffers_.clear();
        for (const auto& c : batch_control_) buffers_.push_back(asio::buffer(c));
        batch_headers_.reserve(batch_.size());
        for (const auto& m : batch_) {
            batch_headers_.push_back(ws::frame_header(ws::Opcode::text, m.size()));
            buffers_.push_back(asio::buffer(batch_headers_.back()));
            if (!m.text.empty()) buffers_.push_back(asio::buffer(m.text));
            if (m.head && !m.head->empty()) buffers_.push_back(asio::buffer(*m.head));
            if (m.body && !m.body->empty()) buffers_.push_back(asio::buffer(*m.body));
            if (!m.tail.empty()) buffers_.push_back(asio::buffer(m.tail.data(), m.tail.size()));
        }
        // Most of the time the kernel takes everything at once: write now, on this thread,
        // and only wait for the socket when it is full.
        boost::system::error_code ec;
        while (!buffers_.empty()) {
            std::size_t n = socket_.write_some(buffers_, ec);
            if (ec == asio::error::would_block || ec == asio::error::try_again) break;
            if (ec) return finish();
            consume(buffers_, n);
        }
        if (buffers_.empty()) return flush();  // more may have been queued meanwhile
        writing_ = true;
        asio::async_write(
            socket_, buffers_,
            asio::bind_executor(
                strand_, [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                    self->writing_ = false;
                    if (ec) return self->finish();
                    self->flush();
                }));
    }

    static void consume(std::vector<asio::const_buffer>& buffers, std::size_t n) {
        std::size_t done = 0;
        while (done < buffers.size() && n >= buffers[done].size()) n -= buffers[done++].size();
        if (done < buffers.size()) buffers[done] += n;
        buffers.erase(buffers.begin(), buffers.begin() + static_cast<std::ptrdiff_t>(done));
    }

    // Sends a close frame after what is already queued for writing, then ends the connection.
    void close(std::uint16_t code, std::string_view reason) {
        if (closing_) return;
        closing_ = true;
        control_frames_.push_back(ws::close_frame(code, reason));
        flush();
    }

    void shutdown() {
        boost::system::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        finish();
    }

    void arm_idle_timer() {
        idle_.expires_after(std::chrono::seconds(15));
        idle_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
            if (ec || self->finished_) return;
            if (Clock::now() - self->last_read_ > kIdleTimeout) return self->shutdown();
            self->arm_idle_timer();
        });
    }

    void finish() {
        if (finished_) return;
        finished_ = true;
        idle_.cancel();
        module_.hub->remove(live_.get());
        live_->outbox().set_waker({});
        boost::system::error_code ignored;
        socket_.close(ignored);
    }

    tcp::socket socket_;
    asio::strand<asio::io_context::executor_type> strand_;
    asio::strand<asio::thread_pool::executor_type> control_;
    asio::steady_timer idle_;
    RealtimeModule& module_;
    ws::Reader reader_;
    std::shared_ptr<LiveSocket> live_;
    std::array<char, 16384> read_buffer_{};
    Clock::time_point last_read_ = Clock::now();
    int in_flight_ = 0;

    std::deque<std::string> control_frames_;  // upgrade answer, pongs, errors, close
    // What the write in progress points into.
    std::deque<std::string> batch_control_;
    std::vector<std::string> batch_headers_;
    std::vector<OutMessage> batch_;
    std::vector<asio::const_buffer> buffers_;
    bool reading_ = false, writing_ = false, closing_ = false, finished_ = false;
};

}  // namespace

Result<std::shared_ptr<void>> start(http::Router& router, const http::Services& services) {
    auto m = std::make_shared<RealtimeModule>();
    m->services = &services;
    m->conninfo = services.db.conninfo();
    m->catalog = std::make_unique<TableCatalog>([raw = m.get()] { return raw->load_tables(); });
    m->hub = std::make_unique<ChangeHub>(m->conninfo, *m->catalog);
    m->hub->start();
    m->hub->set_wake_runner([raw = m.get()](std::vector<std::function<void()>> wakes) {
        raw->run_wakes(std::move(wakes));
    });
    router.add_upgrade("/realtime/v1/websocket", [raw = m.get()](http::Upgrade&& up) {
        raw->network = &network_of(up.socket);
        auto vsn = parse_vsn(up.http.query_param("vsn").value_or(""));
        auto early = boost::beast::buffers_to_string(up.buffer.data());
        auto connection =
            std::make_shared<WsConnection>(std::move(up.socket), *raw, vsn.value_or(Vsn::v1));
        connection->start(up.http, std::move(early), vsn.has_value());
    });
    return std::shared_ptr<void>(m);
}

}  // namespace velmora::realtime
