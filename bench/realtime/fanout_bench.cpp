// Realtime fan-out on loopback: N WebSockets subscribed to one table's inserts (one
// process), inserts at a steady rate, latency from issuing each (auto-committed) insert
// to each delivery; against the raw LISTEN/NOTIFY round trip measured in
// the same run, which is the floor any delivery through the database has to pay.
// Two scenarios, one after the other:
//   broadcast  every socket subscribes to room=eq.1 and every insert goes to room 1
//   rooms      socket i subscribes to room=eq.(i mod R), inserts go round-robin over the
//              rooms, as conversations' feeds do (--rooms R, default 100)
// and, on its own (--scenario churn), the server's memory over sockets that come and go:
//   churn      --churn-sockets N (default 200) sockets open, join a channel and close, for
//              --rounds R (default 50); the server's RSS after the first and the last round
//              and the growth per round against --growth-limit-mb (default 0.1)
#include <utility>  // before Asio: Boost 1.74 + g++ 12

#include <libpq-fe.h>
#include <openssl/hmac.h>
#include <poll.h>

#include <unistd.h>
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;

// Command-line settings; each field keeps its default unless main sees its flag. port, apikey,
// jwt_secret and conninfo have no default and are required.
struct Args {
    std::string host = "127.0.0.1", port, apikey, jwt_secret, conninfo;
    int sockets = 1000, rate = 100, seconds = 10, users = 10, rooms = 100;
    int client_threads = 2;  // the subscribers' reading must not be what is measured
    // scenario is one of both, broadcast, rooms or churn; a server_pid of 0 means the server's
    // memory and CPU are never read.
    std::string scenario = "both";
    long server_pid = 0;
    int churn_sockets = 200, rounds = 50;
    double growth_limit_mb = 0.1;
};

// Unpadded base64url, as JWT segments use: bits gather in val and each full group of six leaves as
// one character, and a leftover 2 or 4 bits is shifted up into one final character. For example,
// "A" (0x41) gives 'Q' from its top six bits and 'Q' from the remaining 01 padded with zeros, so
// "QQ".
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

// Builds an HS256 token for the authenticated role, signed with the given secret. sub is a
// UUID-shaped string whose last 12 digits are the user number (user 7 gives ...-000000000007), and
// exp is two hours from now.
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

// Takes the vector by value and sorts the copy. The index is p times the count, clamped to the
// last element, so 200 samples at 0.99 give index 198; empty input gives 0.
double pct(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
}

// Resident set size in kB, taken from the VmRSS line; returns -1 when the file cannot be read or
// has no such line.
long rss_kb(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// CPU time (user + system) the process has used so far, in seconds.
double cpu_seconds(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields are counted from after the command name, whose parentheses could break a plain split;
    // close + 2 skips the ')' and its space, so the stream starts at field 3.
    auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
    long utime = 0, stime = 0;
    fields >> utime >> stime;
    // utime and stime (fields 14 and 15) are in clock ticks; dividing by the tick rate gives
    // seconds.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Any connection failure ends the whole program with status 1 after printing the server's message.
PGconn* connect_pg(const std::string& conninfo) {
    PGconn* c = PQconnectdb(conninfo.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
        std::fprintf(stderr, "database: %s", PQerrorMessage(c));
        std::exit(1);
    }
    return c;
}

// Ends the program with status 1 on any result status other than command ok or tuples ok, printing
// the statement and the message.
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
    // Notifications are paced at the insert rate, so the floor sees the same spacing as the feed.
    auto next = Clock::now();
    for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_until(next);
        // The step is 1,000,000 / rate microseconds, so at 100/s one notification goes every 10
        // ms. Deadlines add up from the first one, so a slow round trip is caught up instead of
        // shifting every later send.
        next += std::chrono::microseconds(1'000'000 / a.rate);
        auto t0 = Clock::now();
        exec(sender, "notify bench_floor, '" + std::to_string(i) + "'");
        // Waits until at least one notification has arrived; poll wakes on data or after 1 s, and
        // the loop then polls again.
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

// State shared by all subscribers of one scenario and by the inserting thread.
struct Bench {
    Args args;
    int rooms = 1;  // sockets and inserts are spread over this many rooms
    asio::io_context io;
    // Issue time of each insert, indexed by its seq and written before the insert is sent; sent
    // and latencies are guarded together by sent_mutex.
    std::vector<Clock::time_point> sent;  // by seq
    std::mutex sent_mutex;
    std::vector<double> latencies;
    std::atomic<int> joined{0}, failed{0};
    // One counter per room, sized rooms + 1 by run_scenario so that room 1 in the broadcast case
    // (rooms == 1) has a slot.
    std::vector<std::atomic<int>> joined_in_room;
    std::atomic<long> delivered{0};

    // With one room, every socket and insert uses room 1; otherwise socket i and insert seq go to
    // room i % rooms, so with 100 rooms, socket 250 and insert 50 both use room 50.
    int room_of_socket(int i) const { return rooms == 1 ? 1 : i % rooms; }
    int room_of_insert(int seq) const { return rooms == 1 ? 1 : seq % rooms; }
};

// One subscriber runs connect, the WebSocket handshake, phx_join and then an endless read loop,
// each step started from the previous step's completion handler. Each handler holds a shared_ptr
// to the Sub, which keeps it alive while any operation is pending.
class Sub : public std::enable_shared_from_this<Sub> {
  public:
    // Each socket gets its own strand, so its handlers never run at the same time, even with
    // several client threads.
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
    void fail(const char* what) {
        // Every failure is counted, but only the first five are printed.
        if (b_.failed++ < 5) std::fprintf(stderr, "socket %d: %s failed\n", index_, what);
    }
    void join() {
        const std::string room = std::to_string(b_.room_of_socket(index_));
        // The join frame uses the Phoenix v2 array form: join ref and ref are both "1", the topic
        // is realtime:room-N, the subscription is to inserts on bench_events filtered to
        // room=eq.N, and the token is for user index % users.
        msg_ =
            std::string(R"(["1","1","realtime:room-)") + room +
            R"(","phx_join",{"config":{"postgres_changes":[{"event":"INSERT","schema":"public","table":"bench_events","filter":"room=eq.)" +
            room + R"("}]},"access_token":")" + jwt(b_.args.jwt_secret, index_ % b_.args.users) +
            "\"}]";
        // msg_ is a member, so the buffer stays valid until the asynchronous write completes.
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
            // The whole frame is taken and the buffer emptied before the next read.
            self->buf_.consume(self->buf_.size());
            // The join reply carries ref "1","1". An "ok" status counts the socket as joined, both
            // in total and in its room; run_scenario uses the room count to know how many
            // deliveries each insert should reach.
            if (text.find("\"phx_reply\"") != std::string::npos &&
                text.find("\"1\",\"1\"") != std::string::npos) {
                if (text.find("\"ok\"") != std::string::npos) {
                    self->b_.joined++;
                    self->b_.joined_in_room[self->b_.room_of_socket(self->index_) %
                                            self->b_.joined_in_room.size()]++;
                } else {
                    self->fail(("join refused: " + text).c_str());
                }
            } else if (auto p = text.find("\"seq\":"); p != std::string::npos) {
                int seq = std::atoi(text.c_str() + p + 6);
                std::lock_guard lock(self->b_.sent_mutex);
                if (seq >= 0 && seq < static_cast<int>(self->b_.sent.size()))
                    self->b_.latencies.push_back(
                        std::chrono::duration<double, std::micro>(now - self->b_.sent[seq])
                            .count());
                self->b_.delivered++;
            }
            // After an error the loop is not restarted, so the last handler's reference is the
            // final one.
            self->read();
        });
    }
    Bench& b_;
    int index_;
    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buf_;
    std::string msg_;
};

// Results of one scenario: latencies in microseconds, memory in kB, and -1 for memory and CPU when
// no server pid was given.
struct Outcome {
    std::string name;
    int joined = 0, sockets = 0;
    long delivered = 0, expected = 0;
    double f50 = 0, f99 = 0, d50 = 0, d99 = 0;
    long rss_open = -1, rss_end = -1;
    double server_cpu = -1;   // seconds over the inserts and the deliveries
    double i50 = 0, i99 = 0;  // the insert statement's own round trip
};

Outcome run_scenario(const Args& a, const std::string& name, int rooms) {
    Bench b;
    b.args = a;
    b.rooms = rooms;
    // Every room returned by room_of_socket and room_of_insert, from 0 to rooms, needs a slot; the
    // extra one covers room 1 when rooms is 1.
    b.joined_in_room = std::vector<std::atomic<int>>(static_cast<std::size_t>(rooms + 1));
    Outcome out;
    out.name = name;
    out.sockets = a.sockets;

    asio::ip::tcp::resolver resolver(b.io);
    auto addr = resolver.resolve(a.host, a.port);
    std::vector<std::shared_ptr<Sub>> subs;
    // All connects are queued before any thread runs the io_context, so the sockets start together
    // once the threads below begin.
    for (int i = 0; i < a.sockets; ++i) {
        subs.push_back(std::make_shared<Sub>(b, i));
        subs.back()->start(addr);
    }
    // The work guard keeps run() from returning while the sockets are idle between messages.
    auto work = asio::make_work_guard(b.io);
    std::vector<std::thread> net;
    for (int t = 0; t < a.client_threads; ++t) net.emplace_back([&] { b.io.run(); });
    auto deadline = Clock::now() + std::chrono::seconds(60);
    // Waits until every socket has joined or failed, or for 60 s; sockets still pending then are
    // not counted as joined and add no expected deliveries.
    while (b.joined + b.failed < a.sockets && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    out.joined = b.joined;
    std::printf("[%s] sockets joined: %d of %d (%d failed)\n", name.c_str(), b.joined.load(),
                a.sockets, b.failed.load());
    // Memory is read with all sockets joined and idle, before the floor and the inserts.
    out.rss_open = a.server_pid ? rss_kb(a.server_pid) : -1;

    // Sends twice the rate in notifications, about two seconds at the configured pace, while the
    // sockets sit joined but idle.
    auto floor = measure_floor(a, a.rate * 2);

    PGconn* db = connect_pg(a.conninfo);
    // The disk flush of each commit is the machine's, not the feed's: leave it out of both
    // sides (the floor's NOTIFY-only transactions write nothing either).
    exec(db, "set synchronous_commit = off");
    // For example, 100/s for 10 s gives 1,000 inserts with seq 0 to 999.
    int total = a.rate * a.seconds;
    b.sent.resize(total);
    long expected = 0;
    // Server CPU is sampled only around the inserts and the wait for their deliveries, not around
    // the joins or the floor.
    const double cpu_before = a.server_pid ? cpu_seconds(a.server_pid) : -1;
    std::vector<double> inserts;
    auto next = Clock::now();
    for (int seq = 0; seq < total; ++seq) {
        std::this_thread::sleep_until(next);
        next += std::chrono::microseconds(1'000'000 / a.rate);
        const int room = b.room_of_insert(seq);
        // Deliveries expected for this insert equal the sockets joined in its room at this moment.
        // For example, 1,000 joined sockets in broadcast expect 1,000 per insert; with 100 rooms
        // and 1,000 sockets, each room expects 10.
        expected += b.joined_in_room[static_cast<std::size_t>(room)];
        {
            // Both this and the floor count from issuing the committing statement.
            std::lock_guard lock(b.sent_mutex);
            b.sent[seq] = Clock::now();
        }
        exec(db, "insert into public.bench_events (room, seq) values (" + std::to_string(room) +
                     ", " + std::to_string(seq) + ")");
        // Time from issue until the statement returns, auto-commit included, reported beside the
        // delivery latency.
        inserts.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - b.sent[seq]).count());
    }
    // Deliveries get up to 30 s after the last insert; the counters are read once all expected
    // deliveries have arrived or the time runs out.
    deadline = Clock::now() + std::chrono::seconds(30);
    while (b.delivered < expected && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    out.rss_end = a.server_pid ? rss_kb(a.server_pid) : -1;
    if (a.server_pid) out.server_cpu = cpu_seconds(a.server_pid) - cpu_before;
    PQfinish(db);

    std::vector<double> lat;
    {
        std::lock_guard lock(b.sent_mutex);
        // Copied under the lock because reader threads may still be appending.
        lat = b.latencies;
    }
    out.delivered = b.delivered;
    out.expected = expected;
    out.f50 = pct(floor, 0.5);
    out.f99 = pct(floor, 0.99);
    out.d50 = pct(lat, 0.5);
    out.d99 = pct(lat, 0.99);
    out.i50 = pct(inserts, 0.5);
    out.i99 = pct(inserts, 0.99);
    // The guard is dropped and the context stopped so that run() returns in each client thread
    // before they are joined; the subscribers are destroyed with subs when the function returns.
    work.reset();
    b.io.stop();
    for (auto& t : net) t.join();
    return out;
}

// One socket of the churn scenario: connects, joins a channel, reads until told to close.
class ChurnSocket : public std::enable_shared_from_this<ChurnSocket> {
  public:
    // Counters for one round, shared by all its sockets; joined and closed both reach
    // churn_sockets even when sockets fail.
    struct Counters {
        std::atomic<int> joined{0}, closed{0}, failed{0};
    };
    ChurnSocket(asio::io_context& io, const Args& a, int index, Counters& counters)
        : a_(a), index_(index), counters_(counters), ws_(asio::make_strand(io)) {}

    void start(const asio::ip::tcp::resolver::results_type& addr) {
        beast::get_lowest_layer(ws_).async_connect(
            addr, [self = shared_from_this()](beast::error_code ec, auto) {
                if (ec) return self->fail();
                self->ws_.async_handshake(
                    self->a_.host + ":" + self->a_.port,
                    "/realtime/v1/websocket?apikey=" + self->a_.apikey + "&vsn=2.0.0",
                    [self](beast::error_code ec) {
                        if (ec) return self->fail();
                        self->join();
                    });
            });
    }
    // Posted onto the socket's strand so its flags are only touched there. A socket that is
    // already done is skipped, and the close handshake's result, success or not, finishes it.
    void close() {
        asio::post(ws_.get_executor(), [self = shared_from_this()] {
            if (self->done_) return;
            self->closing_ = true;
            self->ws_.async_close(websocket::close_code::normal,
                                  [self](beast::error_code) { self->finish(); });
        });
    }

  private:
    void join() {
        // Sockets are spread over ten channels, churn-0 to churn-9, by index % 10, and every round
        // reuses the same ten.
        const std::string room = std::to_string(index_ % 10);
        msg_ =
            std::string(R"(["1","1","realtime:churn-)") + room +
            R"(","phx_join",{"config":{"postgres_changes":[{"event":"INSERT","schema":"public","table":"bench_events","filter":"room=eq.)" +
            room + R"("}]},"access_token":")" + jwt(a_.jwt_secret, index_ % a_.users) + "\"}]";
        ws_.async_write(asio::buffer(msg_),
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            if (ec) return self->fail();
                            self->read();
                        });
    }
    void read() {
        ws_.async_read(buf_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) {
                // An error after close has begun is the expected end of the read loop, not a
                // failure.
                if (!self->closing_) self->fail();
                return;
            }
            std::string text = beast::buffers_to_string(self->buf_.data());
            self->buf_.consume(self->buf_.size());
            // Only the join reply matters here; every other frame is read and dropped.
            if (text.find("\"phx_reply\"") != std::string::npos &&
                text.find("\"1\",\"1\"") != std::string::npos) {
                if (text.find("\"ok\"") != std::string::npos)
                    self->count_join();
                else
                    self->fail();
            }
            self->read();
        });
    }
    // A socket that failed counts as joined and closed, so that a round never waits for it.
    void fail() {
        // A socket that has already finished is not counted again.
        if (done_) return;
        if (counters_.failed++ < 5) std::fprintf(stderr, "churn socket %d failed\n", index_);
        count_join();
        finish();
    }
    // join_counted_ makes each socket count once, whether through its reply or through failing.
    void count_join() {
        if (!join_counted_) counters_.joined++;
        join_counted_ = true;
    }
    void finish() {
        if (done_) return;
        done_ = true;
        counters_.closed++;
    }
    const Args& a_;
    int index_;
    Counters& counters_;
    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buf_;
    std::string msg_;
    bool closing_ = false, done_ = false, join_counted_ = false;  // only on the socket's strand
};

// Opens, joins and closes --churn-sockets sockets --rounds times; the server's memory must
// come back to the same level after every round.
int run_churn(const Args& a) {
    // Without a pid the function returns 2, the same status as a usage error.
    if (!a.server_pid) {
        std::fprintf(stderr, "churn needs --server-pid to read the server's memory\n");
        return 2;
    }
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    std::vector<std::thread> net;
    for (int t = 0; t < a.client_threads; ++t) net.emplace_back([&] { io.run(); });
    asio::ip::tcp::resolver resolver(io);
    auto addr = resolver.resolve(a.host, a.port);
    // Polls every 10 ms for up to 60 s and returns false if the count fell short.
    auto wait_for = [](const std::atomic<int>& n, int want) {
        auto deadline = Clock::now() + std::chrono::seconds(60);
        while (n < want && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return n >= want;
    };

    std::printf("churn: %d sockets open, join and close, %d rounds; server RSS before: %.1f MB\n",
                a.churn_sockets, a.rounds, rss_kb(a.server_pid) / 1024.0);
    long first = -1, last = -1;
    int failed = 0;
    const auto started = Clock::now();
    for (int round = 1; round <= a.rounds; ++round) {
        ChurnSocket::Counters counters;
        std::vector<std::shared_ptr<ChurnSocket>> sockets;
        for (int i = 0; i < a.churn_sockets; ++i) {
            sockets.push_back(std::make_shared<ChurnSocket>(io, a, i, counters));
            sockets.back()->start(addr);
        }
        // A short count is reported, but the round still goes on to closing.
        if (!wait_for(counters.joined, a.churn_sockets))
            std::fprintf(stderr, "round %d: only %d sockets joined\n", round,
                         counters.joined.load());
        // Close requests go out only after the joins, so every round holds all its sockets open at
        // once on the server.
        for (auto& s : sockets) s->close();
        if (!wait_for(counters.closed, a.churn_sockets))
            std::fprintf(stderr, "round %d: only %d sockets closed\n", round,
                         counters.closed.load());
        sockets.clear();
        failed += counters.failed;
        // The server finishes a socket after its close handshake: give it a moment.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // The first round's reading is the baseline, not the reading before any socket, so growth
        // compares rounds that each opened and closed the same number of sockets.
        last = rss_kb(a.server_pid);
        if (round == 1) first = last;
        // Printed after round 1, after every tenth round, and after the last.
        if (round == 1 || round % 10 == 0 || round == a.rounds)
            std::printf("  after round %3d: server RSS %.1f MB\n", round, last / 1024.0);
    }
    work.reset();
    io.stop();
    for (auto& t : net) t.join();

    // Average growth in MB per round between the first and last rounds. For example, 80,000 kB
    // after round 1 and 84,096 kB after round 50 give 4 MB over 49 rounds, about 0.082 MB per
    // round; with a single round the growth is 0.
    const double growth = a.rounds > 1 ? (last - first) / 1024.0 / (a.rounds - 1) : 0.0;
    std::printf("\n== churn: %d rounds of %d sockets in %.1f s, %d sockets failed ==\n", a.rounds,
                a.churn_sockets, std::chrono::duration<double>(Clock::now() - started).count(),
                failed);
    std::printf("server RSS: %.1f MB after the first round, %.1f MB after the last\n",
                first / 1024.0, last / 1024.0);
    std::printf("growth per round: %.3f MB (limit %.3f MB, ratio %.2f)\n", growth,
                a.growth_limit_mb, growth / a.growth_limit_mb);
    // The status is 0 whatever the ratio; the limit appears only in the printed ratio.
    return 0;
}

// The delivery percentage is of expected deliveries and shows 0 when none were expected; the ratio
// lines divide each delivery percentile by the floor's.
void print(const Args& a, const Outcome& o) {
    std::printf("\n== %s: %d sockets, %d inserts at %d/s ==\n", o.name.c_str(), o.joined,
                a.rate * a.seconds, a.rate);
    std::printf("deliveries: %ld of %ld (%.1f%%)\n", o.delivered, o.expected,
                o.expected ? 100.0 * o.delivered / o.expected : 0.0);
    std::printf("floor (LISTEN/NOTIFY round trip): p50 %.0f us, p99 %.0f us\n", o.f50, o.f99);
    std::printf("commit to delivery:              p50 %.0f us, p99 %.0f us\n", o.d50, o.d99);
    std::printf("  (of which the insert statement:  p50 %.0f us, p99 %.0f us)\n", o.i50, o.i99);
    std::printf("ratio to floor:                  p50 %.2fx, p99 %.2fx (target p99 <= 2x)\n",
                o.d50 / o.f50, o.d99 / o.f99);
    if (a.server_pid) {
        std::printf(
            "server RSS: %.1f MB with the sockets open, %.1f MB after the run (target "
            "< 150 MB)\n",
            o.rss_open / 1024.0, o.rss_end / 1024.0);
        // CPU per delivery is in microseconds, and 0 when nothing was delivered.
        std::printf("server CPU: %.2f s, %.1f us per delivery\n", o.server_cpu,
                    o.delivered ? o.server_cpu * 1e6 / static_cast<double>(o.delivered) : 0.0);
    }
}

int main(int argc, char** argv) {
    Args a;
    // Flags are read in pairs: an unknown flag is skipped along with its value, and a final flag
    // with no value is ignored.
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
        else if (k == "--rooms")
            a.rooms = std::max(1, std::stoi(v));
        else if (k == "--client-threads")
            a.client_threads = std::max(1, std::stoi(v));
        else if (k == "--scenario")
            a.scenario = v;
        else if (k == "--server-pid")
            a.server_pid = std::stol(v);
        else if (k == "--churn-sockets")
            a.churn_sockets = std::max(1, std::stoi(v));
        else if (k == "--rounds")
            a.rounds = std::max(1, std::stoi(v));
        else if (k == "--growth-limit-mb")
            a.growth_limit_mb = std::stod(v);
    }
    // Missing required settings or an unknown scenario print the usage line and exit with 2.
    if (a.port.empty() || a.apikey.empty() || a.jwt_secret.empty() || a.conninfo.empty() ||
        (a.scenario != "both" && a.scenario != "broadcast" && a.scenario != "rooms" &&
         a.scenario != "churn")) {
        std::fprintf(stderr,
                     "usage: fanout_bench --port P --apikey K --jwt-secret S --db CONNINFO "
                     "[--sockets N --rate R --seconds T --users U --rooms R "
                     "--scenario both|broadcast|rooms|churn --client-threads N --server-pid PID "
                     "--churn-sockets N --rounds R --growth-limit-mb MB]\n");
        return 2;
    }
    // Setup runs once before any scenario, churn included: the table is created if absent,
    // row-level security is enabled with a policy letting the authenticated role read every row,
    // select is granted, and publish_changes is called on the table with the room column.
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
    PQfinish(db);

    // Churn runs on its own and returns its own status.
    if (a.scenario == "churn") return run_churn(a);
    // Read before any socket opens, as the baseline for both scenarios' memory figures.
    long rss_before = a.server_pid ? rss_kb(a.server_pid) : -1;
    std::vector<Outcome> outcomes;
    if (a.scenario != "rooms") outcomes.push_back(run_scenario(a, "broadcast", 1));
    if (a.scenario != "broadcast") {
        // A 2 s pause separates the scenarios when both run.
        if (!outcomes.empty()) std::this_thread::sleep_for(std::chrono::seconds(2));
        outcomes.push_back(
            run_scenario(a, "rooms (" + std::to_string(a.rooms) + " rooms)", a.rooms));
    }
    if (a.server_pid) std::printf("\nserver RSS before any socket: %.1f MB\n", rss_before / 1024.0);
    for (const auto& o : outcomes) print(a, o);
    // The status is 0 even when deliveries or ratios miss their printed targets.
    return 0;
}
