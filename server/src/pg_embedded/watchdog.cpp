/*
 * Runs one background thread that polls a liveness hook and, when it says no, calls a restart
 * hook, backing off after failed restarts and calling give_up once after too many in a row, then
 * ending the loop. The constructor clamps the options and starts the thread; the destructor sets
 * stopping_ under the mutex, wakes the thread and joins it. The mutex guards stopping_ and the
 * restart count that restarts() reads from other threads.
 */
#include "pg_embedded/watchdog.hpp"

#include <pthread.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "pg_embedded/cluster.hpp"

namespace velmora::pg_embedded {

Watchdog::Watchdog(Hooks hooks, WatchdogOptions options)
    : hooks_(std::move(hooks)), options_(options) {
    // Keeps the loop from spinning (interval at least 10 ms) and guarantees give_up is reachable
    // (at least one allowed failure).
    options_.interval = std::max(options_.interval, std::chrono::milliseconds(10));
    options_.max_failed_restarts = std::max(options_.max_failed_restarts, 1);
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "db-watchdog");
        loop();
    });
}

// The alive hook reaps ended children first, so a dead postmaster is collected before it is
// checked; both hooks run on the watchdog's thread, which is also where restart runs pg_ctl.
Watchdog::Watchdog(Cluster& cluster, WatchdogOptions options,
                   std::function<void(const std::string&)> give_up)
    : Watchdog(Hooks{[&cluster] {
                         cluster.reap_children();
                         return cluster.postmaster_alive();
                     },
                     [&cluster] { return cluster.restart(); }, std::move(give_up)},
               options) {}

Watchdog::~Watchdog() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

int Watchdog::restarts() const {
    std::lock_guard lock(mutex_);
    return restarts_;
}

bool Watchdog::wait(std::chrono::milliseconds how_long) {
    std::unique_lock lock(mutex_);
    // wait_for returns true as soon as stopping_ is set (even if it already was), so this returns
    // true only when the full pause passed without a stop.
    return !wake_.wait_for(lock, how_long, [&] { return stopping_; });
}

void Watchdog::loop() {
    int failures = 0;
    std::string last_error;
    auto pause = options_.interval;
    while (wait(pause)) {
        if (hooks_.alive()) {
            failures = 0;
            pause = options_.interval;
            continue;
        }
        // Logged once per outage, not on every retry.
        if (failures == 0)
            spdlog::error(
                "embedded database: the postmaster is gone (killed or crashed); starting it again");
        auto started = hooks_.restart();
        if (started) {
            int count = 0;
            {
                std::lock_guard lock(mutex_);
                count = ++restarts_;
            }
            spdlog::warn(
                "embedded database: restarted after a crash (restart {} since start-up); "
                "PostgreSQL has replayed its log",
                count);
            failures = 0;
            pause = options_.interval;
            continue;
        }
        ++failures;
        last_error = started.error().message;
        spdlog::error("embedded database: restart attempt {} of {} failed: {}", failures,
                      options_.max_failed_restarts, last_error);
        if (failures >= options_.max_failed_restarts) {
            hooks_.give_up("the embedded database stopped and could not be restarted (" +
                           std::to_string(failures) +
                           " attempts in a row); the last attempt said: " + last_error);
            return;
        }
        // Wait longer after each failure: old backends may still hold the shared memory.
        auto longer = options_.interval * (1LL << std::min(failures, 20));
        pause = std::min<std::chrono::milliseconds>(longer,
                                                    std::max(options_.max_wait, options_.interval));
    }
}

}  // namespace velmora::pg_embedded
