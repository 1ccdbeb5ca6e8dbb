#include "db/listener.hpp"

#include <libpq-fe.h>
#include <poll.h>
#include <spdlog/spdlog.h>

#include <chrono>

namespace velmora::db {

Listener::Listener(std::string conninfo, std::vector<std::string> channels, OnNotify on_notify,
                   std::function<void()> on_reconnect)
    : conninfo_(std::move(conninfo)),
      channels_(std::move(channels)),
      on_notify_(std::move(on_notify)),
      on_reconnect_(std::move(on_reconnect)),
      thread_([this] { run(); }) {}

Listener::~Listener() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void Listener::run() {
    bool first = true;
    int backoff_ms = 250;
    while (!stop_) {
        PGconn* conn = PQconnectdb(conninfo_.c_str());
        bool ok = PQstatus(conn) == CONNECTION_OK;
        for (const auto& channel : channels_) {
            if (!ok) break;
            char* quoted = PQescapeIdentifier(conn, channel.c_str(), channel.size());
            std::string sql = std::string("LISTEN ") + quoted;
            PQfreemem(quoted);
            PGresult* r = PQexec(conn, sql.c_str());
            ok = PQresultStatus(r) == PGRES_COMMAND_OK;
            PQclear(r);
        }
        if (!ok) {
            spdlog::warn("listener: cannot listen, retrying: {}", PQerrorMessage(conn));
            PQfinish(conn);
            for (int waited = 0; waited < backoff_ms && !stop_; waited += 50)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            backoff_ms = std::min(backoff_ms * 2, 5000);
            continue;
        }
        backoff_ms = 250;
        if (!first && on_reconnect_) on_reconnect_();
        first = false;

        while (!stop_ && PQstatus(conn) == CONNECTION_OK) {
            pollfd fd{PQsocket(conn), POLLIN, 0};
            int ready = ::poll(&fd, 1, 200);
            if (ready < 0) break;
            if (ready == 0) continue;
            if (PQconsumeInput(conn) != 1) break;
            while (PGnotify* n = PQnotifies(conn)) {
                std::string channel = n->relname, payload = n->extra;
                PQfreemem(n);
                on_notify_(channel, payload);
            }
        }
        PQfinish(conn);
    }
}

}  // namespace velmora::db
