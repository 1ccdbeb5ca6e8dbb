#include "realtime/module.hpp"

#include <utility>  // before Asio: Boost 1.74 + g++ 12

#include <spdlog/spdlog.h>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "http/message.hpp"
#include "http/upgrade.hpp"
#include "realtime/change_hub.hpp"

namespace velmora::realtime {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

struct RealtimeModule {
    std::mutex catalog_db_mutex;
    std::unique_ptr<pg::Session> catalog_db;
    std::string conninfo;
    std::unique_ptr<TableCatalog> catalog;
    std::unique_ptr<ChangeHub> hub;
    const http::Services* services = nullptr;

    Result<std::vector<TableInfo>> load_tables() {
        std::lock_guard lock(catalog_db_mutex);
        if (!catalog_db || !catalog_db->healthy()) {
            auto s = pg::Session::connect(conninfo);
            if (!s) return s.error();
            catalog_db = std::make_unique<pg::Session>(std::move(*s));
        }
        return load_published_tables(*catalog_db);
    }

    // The token a channel presents: absent, the apikey or any non-JWT means anon.
    Result<Subscriber> resolve(std::string_view token) const {
        if (token.empty() || !security::looks_like_jwt(token)) return Subscriber{};
        auto claims = services->jwt.verify(token);
        if (!claims) return Error{claims.error().code, "Invalid or expired access token"};
        return Subscriber{pg::Identity{(*claims)->role, (*claims)->json}, (*claims)->exp};
    }
};

// One WebSocket. All of its handlers run on the socket's executor (the server's single
// network thread); the hub reaches it only through its outbox and a posted flush.
class WsSession : public std::enable_shared_from_this<WsSession> {
  public:
    WsSession(boost::asio::ip::tcp::socket socket, RealtimeModule& module, Vsn vsn)
        : ws_(std::move(socket)),
          module_(module),
          live_(std::make_shared<LiveSocket>(ClientSession(
              vsn, *module.catalog, [&module](std::string_view t) { return module.resolve(t); }))) {
    }

    void run(beast::http::request<beast::http::string_body> request, bool vsn_ok) {
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.read_message_max(kMaxFrameBytes);
        ws_.async_accept(request, [self = shared_from_this(), vsn_ok](beast::error_code ec) {
            if (ec) return;
            if (!vsn_ok) {
                self->ws_.async_close({websocket::close_code::policy_error, "unsupported vsn"},
                                      [self](beast::error_code) {});
                return;
            }
            std::weak_ptr<WsSession> weak = self;
            self->live_->outbox().set_waker([weak] {
                if (auto s = weak.lock())
                    boost::asio::post(s->ws_.get_executor(), [s] { s->flush(); });
            });
            self->module_.hub->add(self->live_);
            self->read();
        });
    }

  private:
    void read() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return self->finish();
            if (!self->ws_.got_text()) {
                self->live_->outbox().push(
                    encode_frame(Frame{std::nullopt,
                                       std::nullopt,
                                       "phoenix",
                                       "phx_error",
                                       {{"reason", "binary frames are not supported"}}},
                                 self->live_->visit_vsn()));
            } else {
                self->live_->on_text(beast::buffers_to_string(self->buffer_.data()));
            }
            self->buffer_.consume(self->buffer_.size());
            self->flush();
            self->read();
        });
    }

    void flush() {
        if (writing_ || closing_) return;
        if (live_->outbox().overflowed()) {
            // A subscriber this far behind is dropped so it cannot hold up the others; the
            // client reconnects and rejoins by itself.
            closing_ = true;
            ws_.async_close(
                {websocket::close_code::try_again_later, "too slow: outgoing queue full"},
                [self = shared_from_this()](beast::error_code) { self->finish(); });
            return;
        }
        auto frame = live_->outbox().pop();
        if (!frame) return;
        writing_ = true;
        current_ = std::move(*frame);
        ws_.text(true);
        ws_.async_write(boost::asio::buffer(current_),
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            self->writing_ = false;
                            if (ec) return self->finish();
                            self->flush();
                        });
    }

    void finish() {
        if (finished_) return;
        finished_ = true;
        module_.hub->remove(live_.get());
        live_->outbox().set_waker({});
    }

    websocket::stream<beast::tcp_stream> ws_;
    RealtimeModule& module_;
    std::shared_ptr<LiveSocket> live_;
    beast::flat_buffer buffer_;
    std::string current_;
    bool writing_ = false, closing_ = false, finished_ = false;
};

}  // namespace

std::shared_ptr<void> start(http::Router& router, const http::Services& services) {
    auto m = std::make_shared<RealtimeModule>();
    m->services = &services;
    m->conninfo = services.db.conninfo();
    m->catalog = std::make_unique<TableCatalog>([raw = m.get()] { return raw->load_tables(); });
    m->hub = std::make_unique<ChangeHub>(m->conninfo, *m->catalog);
    m->hub->start();
    router.add_upgrade("/realtime/v1/websocket", [raw = m.get()](http::Upgrade&& up) {
        auto vsn_text = up.http.query_param("vsn").value_or("");
        auto vsn = parse_vsn(vsn_text);
        auto session =
            std::make_shared<WsSession>(std::move(up.socket), *raw, vsn.value_or(Vsn::v1));
        session->run(std::move(up.request), vsn.has_value());
    });
    return m;
}

}  // namespace velmora::realtime
