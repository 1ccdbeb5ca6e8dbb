#pragma once
// Keeps the embedded cluster running while the server serves. A thread looks every interval
// whether the postmaster is still there (its postmaster.pid and the process it names); when it
// is gone (kill -9, the OOM killer, a crash) the watchdog starts it again with pg_ctl, and
// PostgreSQL replays its write-ahead log, so every committed write is back. Each restart is
// logged. After `max_failed_restarts` failed attempts in a row (waiting longer after each) the
// watchdog gives up: the server then exits non-zero so that an outer supervisor takes over.
//
// The pool and the change-feed listener reconnect on their own; meanwhile requests answer 503
// (db/availability.hpp) and /health says 503.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "common/result.hpp"

namespace velmora::pg_embedded {

class Cluster;

struct WatchdogOptions {
    std::chrono::milliseconds interval{1000};
    int max_failed_restarts = 5;
    std::chrono::milliseconds max_wait{30000};  // longest wait between failed attempts
};

class Watchdog {
  public:
    struct Hooks {
        std::function<bool()> alive;                          // is the postmaster there?
        std::function<Result<void>()> restart;                // start it again
        std::function<void(const std::string& why)> give_up;  // once, on the watchdog's thread
    };
    Watchdog(Hooks hooks, WatchdogOptions options);
    // Watches `cluster` (which must outlive the watchdog).
    Watchdog(Cluster& cluster, WatchdogOptions options,
             std::function<void(const std::string&)> give_up);
    ~Watchdog();  // stops the thread; returns at once even in the middle of a wait
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    int restarts() const;  // successful restarts so far

  private:
    void loop();
    bool wait(std::chrono::milliseconds how_long);  // false once stopping

    Hooks hooks_;
    WatchdogOptions options_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    int restarts_ = 0;
    std::thread thread_;
};

}  // namespace velmora::pg_embedded
