#include "jobs/worker_pool.hpp"

#include <poll.h>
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
    if (!threads_.empty()) return;
    if (::pipe(wake_pipe_) != 0) throw std::runtime_error("job workers: cannot create wake pipe");
    stopping_ = false;
    for (int i = 0; i < options_.threads; ++i) threads_.emplace_back([this, i] { work(i); });
}

void WorkerPool::stop() {
    if (threads_.empty()) return;
    stopping_ = true;
    char byte = 1;
    (void)!::write(wake_pipe_[1], &byte, 1);
    for (auto& t : threads_) t.join();
    threads_.clear();
    ::close(wake_pipe_[0]);
    ::close(wake_pipe_[1]);
    wake_pipe_[0] = wake_pipe_[1] = -1;
}

Result<bool> WorkerPool::run_one(JobQueue& queue, pg::Session& db, const JobRegistry& registry) {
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
        if (PQtransactionStatus(db.raw()) != PQTRANS_IDLE) db.rollback();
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

void WorkerPool::work(int index) {
    std::string name =
        options_.instance_name + "/" + std::to_string(::getpid()) + "/" + std::to_string(index);
    auto last_reclaim = std::chrono::steady_clock::now() - std::chrono::hours(1);
    while (!stopping_) {
        auto session = pg::Session::connect(options_.conninfo);
        if (!session) {
            spdlog::error("job worker {}: {}", name, session.error().message);
        } else if (auto l = session->exec_script("set role service_role; listen velmora_jobs");
                   !l) {
            // The queue is the server's own bookkeeping, out of reach of the API roles: the
            // worker keeps it as service_role. Handlers pick their own identity per transaction.
            spdlog::error("job worker {}: {}", name, l.error().message);
        } else {
            JobQueue queue(*session, name);
            while (!stopping_ && session->healthy()) {
                auto now = std::chrono::steady_clock::now();
                if (now - last_reclaim > std::chrono::milliseconds(options_.reclaim_every_ms)) {
                    last_reclaim = now;
                    if (auto n = queue.reclaim_abandoned(); !n)
                        spdlog::warn("job reclaim: {}", n.error().message);
                    else if (*n > 0)
                        spdlog::info("job worker {} took back {} abandoned job(s)", name, *n);
                }
                auto ran = run_one(queue, *session, registry_);
                if (!ran) {
                    spdlog::error("job worker {}: {}", name, ran.error().message);
                    break;  // reconnect
                }
                if (*ran) continue;
                pollfd fds[2] = {{PQsocket(session->raw()), POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
                ::poll(fds, 2, options_.idle_poll_ms);
                PQconsumeInput(session->raw());
                while (PGnotify* n = PQnotifies(session->raw())) PQfreemem(n);
            }
        }
        if (!stopping_) {
            pollfd wake{wake_pipe_[0], POLLIN, 0};
            ::poll(&wake, 1, 1000);  // back off before reconnecting
        }
    }
}

}  // namespace velmora::jobs
