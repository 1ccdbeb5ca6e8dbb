// Realtime fan-out on loopback: N WebSockets subscribed to one table's inserts (one
// process), inserts at a steady rate, latency from issuing each (auto-committed) insert
// to each delivery; against the raw LISTEN/NOTIFY round trip measured in
// the same run, which is the floor any delivery through the database has to pay.
#include <utility>  // before Asio: Boost 1.74 + g++ 12

#include <libpq-fe.h>
#include <openssl/hmac.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;

struct Args {
    std::string host = "127.0.0.1", port, apikey, jwt_secret, conninfo;
    int sockets = 1000, rate = 100, seconds = 10, users = 10;
    long server_pid = 0;
};

std::string b64url(const std::string& in) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    int val = 0, bits = -6;
    for (unsigned char c : in) {
        val = (val << 8) + c;
        bits += 8;
        while (bits >= 0) out.push_back(k[(val >> bits) & 0x3f]), bits -= 6;
    }
    if (bits > -6) out.push_back(k[((val << 8) >> (bits + 8)) & 0x3f]);
    return out;
}

std::string jwt(const std::string& secret, int user) {
    char sub[64];
    std::snprintf(sub, sizeof sub, "00000000-0000-4000-8000-%012d", user);
    long exp = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count() +
               7200;
    std::string head = b64url(R"({"alg":"HS256","typ":"JWT"})");
    std::string body =
        b64url(std::string(R"({"role":"authenticated","aud":"authenticated","sub":")") + sub +
               R"(","exp":)" + std::to_string(exp) + "}");
    std::string input = head + "." + body;
    unsigned char mac[32];
    unsigned int len = 0;
    HMAC(EVP_sha256(), secret.data(), secret.size(),
         reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &len);
    return input + "." + b64url(std::string(reinterpret_cast<char*>(mac), len));
}

double pct(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
}

long rss_kb(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

PGconn* connect_pg(const std::string& conninfo) {
    PGconn* c = PQconnectdb(conninfo.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
        std::fprintf(stderr, "database: %s", PQerrorMessage(c));
        std::exit(1);
    }
    return c;
}

void exec(PGconn* c, const std::string& sql) {
    PGresult* r = PQexec(c, sql.c_str());
    auto st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
        std::fprintf(stderr, "%s: %s", sql.c_str(), PQerrorMessage(c));
        std::exit(1);
    }
    PQclear(r);
}

// LISTEN/NOTIFY round trip: notify on one connection, wait for it on another.
std::vector<double> measure_floor(const Args& a, int count) {
    PGconn* listener = connect_pg(a.conninfo);
    PGconn* sender = connect_pg(a.conninfo);
    exec(listener, "listen bench_floor");
    std::vector<double> out;
    auto next = Clock::now();
    for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_until(next);
        next += std::chrono::microseconds(1'000'000 / a.rate);
        auto t0 = Clock::now();
        exec(sender, "notify bench_floor, '" + std::to_string(i) + "'");
        for (bool got = false; !got;) {
            pollfd fd{PQsocket(listener), POLLIN, 0};
            ::poll(&fd, 1, 1000);
            PQconsumeInput(listener);
            while (PGnotify* n = PQnotifies(listener)) {
                got = true;
                PQfreemem(n);
            }
        }
        out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    PQfinish(listener);
    PQfinish(sender);
    return out;
}

struct Bench {
    Args args;
    asio::io_context io;
    std::vector<Clock::time_point> sent;  // by seq
    std::mutex sent_mutex;
    std::vector<double> latencies;
    std::atomic<int> joined{0}, failed{0};
    std::atomic<long> delivered{0};
};

class Sub : public std::enable_shared_from_this<Sub> {
  public:
    Sub(Bench& b, int index) : b_(b), index_(index), ws_(asio::make_strand(b.io)) {}
    void start(const asio::ip::tcp::resolver::results_type& addr) {
        beast::get_lowest_layer(ws_).async_connect(
            addr, [self = shared_from_this()](beast::error_code ec, auto) {
                if (ec) return self->fail("connect");
                self->ws_.async_handshake(
                    self->b_.args.host + ":" + self->b_.args.port,
                    "/realtime/v1/websocket?apikey=" + self->b_.args.apikey + "&vsn=2.0.0",
                    [self](beast::error_code ec) {
                        if (ec) return self->fail("handshake");
                        self->join();
                    });
            });
    }

  private:
    void fail(const char*) { b_.failed++; }
    void join() {
        msg_ =
            std::string(R"(["1","1","realtime:bench:)") + std::to_string(index_) +
            R"(","phx_join",{"config":{"postgres_changes":[{"event":"INSERT","schema":"public","table":"bench_events","filter":"room=eq.1"}]},"access_token":")" +
            jwt(b_.args.jwt_secret, index_ % b_.args.users) + "\"}]";
        ws_.async_write(asio::buffer(msg_),
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            if (ec) return self->fail("join");
                            self->read();
                        });
    }
    void read() {
        ws_.async_read(buf_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return self->fail("read");
            auto now = Clock::now();
            std::string text = beast::buffers_to_string(self->buf_.data());
            self->buf_.consume(self->buf_.size());
            if (text.find("\"phx_reply\"") != std::string::npos &&
                text.find("\"1\",\"1\"") != std::string::npos) {
                if (text.find("\"ok\"") != std::string::npos)
                    self->b_.joined++;
                else
                    self->b_.failed++;
            } else if (auto p = text.find("\"seq\":"); p != std::string::npos) {
                int seq = std::atoi(text.c_str() + p + 6);
                std::lock_guard lock(self->b_.sent_mutex);
                if (seq >= 0 && seq < static_cast<int>(self->b_.sent.size()))
                    self->b_.latencies.push_back(
                        std::chrono::duration<double, std::micro>(now - self->b_.sent[seq])
                            .count());
                self->b_.delivered++;
            }
            self->read();
        });
    }
    Bench& b_;
    int index_;
    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buf_;
    std::string msg_;
};

int main(int argc, char** argv) {
    Bench b;
    Args& a = b.args;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i], v = argv[i + 1];
        if (k == "--port")
            a.port = v;
        else if (k == "--apikey")
            a.apikey = v;
        else if (k == "--jwt-secret")
            a.jwt_secret = v;
        else if (k == "--db")
            a.conninfo = v;
        else if (k == "--sockets")
            a.sockets = std::stoi(v);
        else if (k == "--rate")
            a.rate = std::stoi(v);
        else if (k == "--seconds")
            a.seconds = std::stoi(v);
        else if (k == "--users")
            a.users = std::stoi(v);
        else if (k == "--server-pid")
            a.server_pid = std::stol(v);
    }
    if (a.port.empty() || a.apikey.empty() || a.jwt_secret.empty() || a.conninfo.empty()) {
        std::fprintf(stderr,
                     "usage: fanout_bench --port P --apikey K --jwt-secret S --db CONNINFO "
                     "[--sockets N --rate R --seconds T --users U --server-pid PID]\n");
        return 2;
    }
    PGconn* db = connect_pg(a.conninfo);
    exec(
        db,
        "create table if not exists public.bench_events (id bigserial primary key, room int not "
        "null, seq int not null, "
        "payload text not null default 'hello'); alter table public.bench_events enable row level "
        "security; "
        "drop policy if exists bench_read on public.bench_events; "
        "create policy bench_read on public.bench_events for select to authenticated using (true); "
        "grant select on public.bench_events to authenticated; "
        "select velmora.publish_changes('public.bench_events', array['room'])");

    long rss_before = a.server_pid ? rss_kb(a.server_pid) : -1;
    asio::ip::tcp::resolver resolver(b.io);
    auto addr = resolver.resolve(a.host, a.port);
    std::vector<std::shared_ptr<Sub>> subs;
    for (int i = 0; i < a.sockets; ++i) {
        subs.push_back(std::make_shared<Sub>(b, i));
        subs.back()->start(addr);
    }
    std::thread net([&] { b.io.run(); });
    auto work = asio::make_work_guard(b.io);
    auto deadline = Clock::now() + std::chrono::seconds(60);
    while (b.joined + b.failed < a.sockets && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::printf("sockets joined: %d of %d (%d failed)\n", b.joined.load(), a.sockets,
                b.failed.load());
    long rss_open = a.server_pid ? rss_kb(a.server_pid) : -1;

    auto floor = measure_floor(a, a.rate * 2);

    int total = a.rate * a.seconds;
    b.sent.resize(total);
    auto next = Clock::now();
    for (int seq = 0; seq < total; ++seq) {
        std::this_thread::sleep_until(next);
        next += std::chrono::microseconds(1'000'000 / a.rate);
        {
            // Both this and the floor count from issuing the committing statement.
            std::lock_guard lock(b.sent_mutex);
            b.sent[seq] = Clock::now();
        }
        exec(db,
             "insert into public.bench_events (room, seq) values (1, " + std::to_string(seq) + ")");
    }
    long expected = static_cast<long>(total) * b.joined;
    deadline = Clock::now() + std::chrono::seconds(30);
    while (b.delivered < expected && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    long rss_end = a.server_pid ? rss_kb(a.server_pid) : -1;

    std::vector<double> lat;
    {
        std::lock_guard lock(b.sent_mutex);
        lat = b.latencies;
    }
    double f50 = pct(floor, 0.5), f99 = pct(floor, 0.99), d50 = pct(lat, 0.5), d99 = pct(lat, 0.99);
    std::printf("inserts: %d at %d/s, deliveries: %ld of %ld\n", total, a.rate, b.delivered.load(),
                expected);
    std::printf("floor (LISTEN/NOTIFY round trip): p50 %.0f us, p99 %.0f us\n", f50, f99);
    std::printf("commit to delivery:              p50 %.0f us, p99 %.0f us\n", d50, d99);
    std::printf("ratio to floor:                  p50 %.2fx, p99 %.2fx (target p99 <= 2x)\n",
                d50 / f50, d99 / f99);
    if (a.server_pid)
        std::printf(
            "server RSS: %.1f MB before, %.1f MB with sockets open, %.1f MB after the run (target "
            "< 150 MB)\n",
            rss_before / 1024.0, rss_open / 1024.0, rss_end / 1024.0);
    work.reset();
    b.io.stop();
    net.join();
    PQfinish(db);
    return 0;
}
