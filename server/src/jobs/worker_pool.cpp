#include "jobs/worker_pool.hpp"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <chrono>
#include <exception>

namespace velmora::jobs {

WorkerPool::WorkerPool(WorkerPoolOptions options, const JobRegistry& registry)
    : options_(std::move(options)), registry_(registry) {}

WorkerPool::~WorkerPool() {
    stop();
}

void WorkerPool::start() {
    if (!workers_.empty()) return;
    stopping_ = false;
    for (int i = 0; i < options_.threads; ++i) {
        workers_.push_back(worker(i));
        workers_.back()->start();
    }
}

void WorkerPool::stop() {
    stopping_ = true;  // a worker finishes the job in hand and takes no other
    for (auto& w : workers_) w->stop();
    workers_.clear();
}

Result<bool> WorkerPool::run_one(JobQueue& queue, db::Connection& db, const JobRegistry& registry) {
    auto claimed = queue.claim();
    if (!claimed) return claimed.error();
    if (!*claimed) return false;
    const ClaimedJob& job = **claimed;
    std::string failure;
    if (const JobHandler* handler = registry.find(job.kind)) {
        try {
            auto r = (*handler)(job, db);
            if (!r) failure = r.error().message.empty() ? r.error().code : r.error().message;
        } catch (const std::exception& e) {
            failure = std::string("handler threw: ") + e.what();
        } catch (...) {
            failure = "handler threw a non-standard exception";
        }
        // A handler that left its transaction open must not leak it into the bookkeeping.
        if (db.connected() && PQtransactionStatus(db.raw()) != PQTRANS_IDLE)
            (void)db.exec("ROLLBACK");
    } else {
        failure = "no handler for job kind '" + job.kind + "'";
    }
    if (failure.empty()) {
        if (auto r = queue.complete(job); !r) return r.error();
    } else {
        spdlog::warn("job {} ({}) attempt {}/{} failed: {}", job.id, job.kind, job.attempts,
                     job.max_attempts, failure);
        if (auto r = queue.fail(job, failure); !r) return r.error();
    }
    return true;
}

std::unique_ptr<db::Listener> WorkerPool::worker(int index) {
    std::string name =
        options_.instance_name + "/" + std::to_string(::getpid()) + "/" + std::to_string(index);
    db::ListenerOptions listen;
    listen.conninfo = options_.conninfo;
    listen.channels = {"velmora_jobs"};
    listen.name = "velmora job worker";
    listen.first_delay = std::chrono::milliseconds(1000);
    listen.idle_interval = std::chrono::milliseconds(options_.idle_poll_ms);
    auto last_reclaim = std::make_shared<std::chrono::steady_clock::time_point>(
        std::chrono::steady_clock::now() - std::chrono::hours(1));
    db::ListenerHooks hooks;
    hooks.on_listening = [name](db::Connection& conn, bool) {
        // The queue is the server's own bookkeeping, out of reach of the API roles: the
        // worker keeps it as service_role. Handlers pick their own identity per transaction.
        if (auto r = conn.exec("set role service_role"); !r)
            spdlog::error("job worker {}: {}", name, r.error().message);
    };
    // Notifications only wake the worker: it runs whatever is due before it waits again.
    hooks.before_wait = [this, name, last_reclaim](db::Connection& conn) {
        JobQueue queue(conn, name);
        auto now = std::chrono::steady_clock::now();
        if (now - *last_reclaim > std::chrono::milliseconds(options_.reclaim_every_ms)) {
            *last_reclaim = now;
            if (auto n = queue.reclaim_abandoned(); !n)
                spdlog::warn("job reclaim: {}", n.error().message);
            else if (*n > 0)
                spdlog::info("job worker {} took back {} abandoned job(s)", name, *n);
        }
        while (!stopping_) {
            auto ran = run_one(queue, conn, registry_);
            if (!ran) {
                spdlog::error("job worker {}: {}", name, ran.error().message);
                return false;  // a new session: this one may still hold the job's lock
            }
            if (!*ran) break;
        }
        return true;
    };
    return std::make_unique<db::Listener>(std::move(listen), std::move(hooks));
}

}  // namespace velmora::jobs
