/*
 * Runs a background thread that holds one connection LISTENing on the configured channels and
 * hands each notification to on_notify. When the connection is lost, it reconnects with a doubling
 * back-off. A self-pipe lets stop wake the thread from either poll, so stopping never waits out an
 * idle interval or a retry delay. All hooks run on the listener thread with its connection:
 * on_listening after each successful LISTEN, before_wait before each idle wait, and on_lost when
 * delivery ends while not stopping.
 */
#include "db/listener.hpp"

#include <poll.h>
#include <pthread.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace velmora::db {

Listener::Listener(ListenerOptions options, ListenerHooks hooks)
    : options_(std::move(options)), hooks_(std::move(hooks)) {}

Listener::~Listener() {
    stop();
}

void Listener::start() {
    // A second start while the thread is running does nothing.
    if (thread_.joinable()) return;
    if (::pipe(wake_pipe_) != 0)
        throw std::runtime_error(options_.name + ": cannot create a wake-up pipe");
    stopping_ = false;
    thread_ = std::thread([this] {
        // Linux keeps thread names to 15 characters.
        pthread_setname_np(pthread_self(), options_.name.substr(0, 15).c_str());
        run();
    });
}

void Listener::stop() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    char byte = 1;
    (void)!::write(wake_pipe_[1], &byte, 1);
    thread_.join();
    ::close(wake_pipe_[0]);
    ::close(wake_pipe_[1]);
    wake_pipe_[0] = wake_pipe_[1] = -1;
}

void Listener::deliver_until_lost(Connection& conn) {
    while (!stopping_ && conn.connected()) {
        // A failing PQconsumeInput ends delivery, and run then reconnects.
        if (!PQconsumeInput(conn.raw())) break;
        // Collect first: statements a hook runs would interleave with the notifications.
        std::vector<Notification> batch;
        while (PGnotify* n = PQnotifies(conn.raw())) {
            batch.push_back({n->relname, n->extra});
            PQfreemem(n);
        }
        for (const auto& n : batch) {
            if (stopping_) return;
            if (hooks_.on_notify) hooks_.on_notify(n, conn);
        }
        // Notifications that arrived during the hooks are already buffered by libpq.
        if (!batch.empty()) continue;
        // before_wait returning false ends delivery even on a working connection, and run then
        // reconnects as it would after a loss.
        if (hooks_.before_wait && !hooks_.before_wait(conn)) return;
        if (stopping_) return;
        // The stop pipe is polled alongside the socket, and idle_interval's count is used as
        // poll's timeout.
        pollfd fds[2] = {{PQsocket(conn.raw()), POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        ::poll(fds, 2, static_cast<int>(options_.idle_interval.count()));
    }
}

void Listener::run() {
    auto delay = options_.first_delay;
    bool again = false;
    while (!stopping_) {
        auto conn = Connection::open(options_.conninfo, options_.name);
        std::string listen;
        for (const auto& channel : options_.channels) {
            if (!conn) break;
            // Each channel name is quoted as an identifier, so any text becomes a valid LISTEN
            // target.
            char* quoted = PQescapeIdentifier((*conn)->raw(), channel.c_str(), channel.size());
            listen += std::string("LISTEN ") + quoted + ";";
            PQfreemem(quoted);
        }
        // A failed open and a failed LISTEN both lead to the retry wait below.
        Result<void> ok = conn ? (*conn)->exec_script(listen) : Result<void>(conn.error());
        if (!ok) {
            spdlog::warn("{}: cannot listen, retrying: {}", options_.name, ok.error().message);
        } else {
            // again is false only for the first successful LISTEN, so the hook can tell a
            // reconnect from the start.
            if (hooks_.on_listening) hooks_.on_listening(**conn, again);
            again = true;
            listening_ = true;
            // A successful LISTEN resets the back-off, so after a lost connection the first retry
            // waits first_delay.
            delay = options_.first_delay;
            deliver_until_lost(**conn);
            listening_ = false;
            if (stopping_) break;
            if (!(*conn)->connected())
                spdlog::warn("{}: lost its database connection; reconnecting", options_.name);
            if (hooks_.on_lost) hooks_.on_lost();
        }
        if (stopping_) break;
        pollfd wake{wake_pipe_[0], POLLIN, 0};
        ::poll(&wake, 1, static_cast<int>(delay.count()));
        // For example, first_delay 1s and max_delay 30s give waits of 1, 2, 4, 8, 16, 30, 30
        // seconds between failed attempts.
        delay = std::min(delay * 2, options_.max_delay);
    }
}

}  // namespace velmora::db
