#pragma once
// The job queue table (velmora.jobs) seen from C++: enqueue, claim, finish, and hand
// back jobs whose worker died.
//
// A claimed job is held by a session-level advisory lock of the claiming connection for
// as long as it runs. Nobody else can claim it (its state is 'running'), and the reaper
// only takes back running jobs whose lock it can acquire, i.e. whose worker's database
// session has ended. So a job is never run twice at the same time, and a worker that
// crashes mid-job loses nothing: the job is retried (or marked dead once out of attempts).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.hpp"

namespace velmora::jobs {

struct JobSpec {
    std::string kind;  // [a-z0-9][a-z0-9_.-]*
    std::string payload_json = "{}";
    std::optional<std::string> run_at;  // timestamptz text; nullopt = now
    int max_attempts = 5;
};

struct ClaimedJob {
    std::int64_t id = 0;
    std::string kind;
    std::string payload_json;
    int attempts = 0;  // including this run
    int max_attempts = 0;
};

// Enqueues through velmora.enqueue_job, inside whatever transaction `db` is in, so a job
// can be committed atomically with the row that caused it.
Result<std::int64_t> enqueue(db::Connection& db, const JobSpec& job);

// Delay before the next attempt after `attempts` failed runs: 10 s, 20 s, 40 s, ... capped at 1 h.
std::chrono::seconds retry_delay(int attempts);

class JobQueue {
  public:
    // `db` must be a session used by one worker at a time; it holds the running job's lock.
    JobQueue(db::Connection& db, std::string worker_name)
        : db_(db), worker_(std::move(worker_name)) {}

    // The next due job, now marked running and locked by this session; nullopt if none.
    Result<std::optional<ClaimedJob>> claim();
    // These queued jobs, due or not, marked running and locked by this session: for work that
    // queued its own jobs and does them at once (the queue keeps whatever it does not finish).
    // Jobs already taken or finished are left out.
    Result<std::vector<ClaimedJob>> claim_ids(const std::vector<std::int64_t>& ids);
    Result<void> complete(const ClaimedJob& job);
    // complete() for many jobs in one statement.
    Result<void> complete_all(const std::vector<ClaimedJob>& jobs);
    // Schedules a retry after retry_delay(), or marks the job dead when out of attempts.
    Result<void> fail(const ClaimedJob& job, std::string_view error);

    // Returns running jobs whose worker session is gone to the queue; call only while this
    // session holds no job (its own locks would look free to itself). Also forgets
    // finished jobs older than `keep_done`.
    Result<int> reclaim_abandoned(std::chrono::hours keep_done = std::chrono::hours(24 * 7));

  private:
    Result<void> release(std::int64_t id);
    db::Connection& db_;
    std::string worker_;
};

}  // namespace velmora::jobs
