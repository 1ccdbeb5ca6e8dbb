#pragma once
// LISTEN on a connection of its own, on a thread of its own: the one loop the server uses for
// notifications. When the connection is lost it reconnects with back-off (doubling from
// first_delay up to max_delay) and says so through the hooks, since notifications sent while
// it was away are gone. Notifications that arrive together are collected first and then
// handed over one by one, so a hook may run statements on the listening connection (re-reading
// rows, running queued jobs) without mixing its results with the notifications.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "db/connection.hpp"

namespace velmora::db {

struct Notification {
    std::string channel, payload;
};

struct ListenerOptions {
    std::string conninfo;
    std::vector<std::string> channels;
    std::string name = "velmora listener";  // application_name, and the log's prefix
    std::chrono::milliseconds first_delay{250};
    std::chrono::milliseconds max_delay{5000};
    // Longest wait for a notification before before_wait runs again.
    std::chrono::milliseconds idle_interval{1000};
};

struct ListenerHooks {
    // Each notification, on the listener's thread; `conn` is the listening connection, idle
    // and free for statements until the hook returns.
    std::function<void(const Notification&, Connection& conn)> on_notify = {};
    // After each successful LISTEN, before the first notification is handed over; `again` is
    // false the first time (reload here whatever the missed notifications would have changed).
    std::function<void(Connection& conn, bool again)> on_listening = {};
    // Each time the listener is about to wait (after listening, after each batch of
    // notifications, and at least every idle_interval): work that notifications only announce.
    // False drops the connection (and what the session holds) and opens a new one.
    std::function<bool(Connection& conn)> before_wait = {};
    // The connection was lost (or dropped by before_wait) after listening.
    std::function<void()> on_lost = {};
};

class Listener {
  public:
    Listener(ListenerOptions options, ListenerHooks hooks);
    ~Listener();  // stops and joins
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    void start();
    void stop();
    // True while notifications are being received.
    bool listening() const { return listening_; }

  private:
    void run();
    void deliver_until_lost(Connection& conn);
    ListenerOptions options_;
    ListenerHooks hooks_;
    std::atomic<bool> stopping_{false}, listening_{false};
    int wake_pipe_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace velmora::db
