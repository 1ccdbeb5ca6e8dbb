#pragma once
// Threads that run queued jobs. Each worker is a db::Listener on velmora_jobs: its own
// database session, woken by a notification or a short poll (for jobs that become due later),
// that runs due jobs on that session and, while idle, reclaims jobs abandoned by dead workers
// of any server instance.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/listener.hpp"
#include "jobs/job_queue.hpp"

namespace velmora::jobs {

// A handler gets the job and its worker's session (it may open transactions on it; it
// decides which identity each one runs as). An error or exception means "retry later".
using JobHandler = std::function<Result<void>(const ClaimedJob&, db::Connection&)>;

class JobRegistry {
  public:
    void add(std::string kind, JobHandler handler) {
        handlers_[std::move(kind)] = std::move(handler);
    }
    const JobHandler* find(const std::string& kind) const {
        auto it = handlers_.find(kind);
        return it == handlers_.end() ? nullptr : &it->second;
    }

  private:
    std::map<std::string, JobHandler> handlers_;
};

struct WorkerPoolOptions {
    std::string conninfo;
    std::string instance_name = "velmora";  // shown in velmora.jobs.locked_by
    int threads = 2;
    int idle_poll_ms = 1000;  // upper bound on the delay for jobs scheduled in the future
    int reclaim_every_ms = 15000;
};

class WorkerPool {
  public:
    WorkerPool(WorkerPoolOptions options, const JobRegistry& registry);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void start();
    void stop();  // waits for running jobs to finish

    // Runs one job if one is due; the building block of the worker loop.
    static Result<bool> run_one(JobQueue& queue, db::Connection& db, const JobRegistry& registry);

  private:
    std::unique_ptr<db::Listener> worker(int index);
    WorkerPoolOptions options_;
    const JobRegistry& registry_;
    std::atomic<bool> stopping_{false};
    std::vector<std::unique_ptr<db::Listener>> workers_;
};

}  // namespace velmora::jobs
