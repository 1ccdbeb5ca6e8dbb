/*
 * Implements the job queue over velmora.jobs in SQL. enqueue calls a database function. claim and
 * claim_ids pick queued rows under row locks, take a session advisory lock keyed from each job id
 * and mark the rows running before committing. complete, complete_all and fail update the state
 * and then release that lock, and reclaim_abandoned requeues running rows whose lock is free.
 * Every statement folds the id into the key the same way, so each unlock matches its lock.
 */
#include "jobs/job_queue.hpp"

#include <algorithm>

#include "db/identity.hpp"
#include "db/transaction.hpp"

namespace velmora::jobs {
namespace {

// Advisory lock keys are (kLockClass, job id folded into int4).
constexpr const char* kLockKey = "22122, (($1::bigint) % 2147483647)::int";

// Places the shared key expression between the two halves of a call, so the job id is always bound
// as $1.
std::string sql_with_key(const std::string& before, const std::string& after) {
    return before + kLockKey + after;
}

}  // namespace

// For example, attempts 1 gives shift 0 and 10 s, and attempts 3 gives 10 << 2 = 40 s. Attempts 10
// gives 5120 s, which is capped to 3600 s. Values of zero or below clamp to 10 s.
std::chrono::seconds retry_delay(int attempts) {
    int shift = std::clamp(attempts - 1, 0, 12);
    return std::min(std::chrono::seconds(10LL << shift), std::chrono::seconds(3600));
}

Result<std::int64_t> enqueue(db::Connection& db, const JobSpec& job) {
    auto r = db.exec(
        "select velmora.enqueue_job($1, $2::jsonb, coalesce($3::timestamptz, now()), $4::int)",
        {job.kind, job.payload_json, job.run_at, std::to_string(job.max_attempts)});
    if (!r) return r.error();
    // The function's result is the new job id, and a null result becomes 0.
    return std::stoll(r->value(0, 0).value_or("0"));
}

Result<std::optional<ClaimedJob>> JobQueue::claim() {
    auto tx = db::Transaction::begin(db_, db::Identity::service());
    if (!tx) return tx.error();
    // SKIP LOCKED makes concurrent claimers pass over a row another transaction is claiming
    // instead of waiting. attempts + 1 is read so the returned job already counts this run, as the
    // update below does.
    auto next = db_.exec(
        "select id, kind, payload::text, attempts + 1, max_attempts from velmora.jobs "
        "where state = 'queued' and run_at <= now() order by run_at, id limit 1 for update skip "
        "locked");
    if (!next) return next.error();
    // When nothing is due, the transaction is committed and an empty optional is returned rather
    // than an error.
    if (next->empty()) {
        if (auto c = tx->commit(); !c) return c.error();
        return std::optional<ClaimedJob>{};
    }
    ClaimedJob job{std::stoll(std::string(next->get(0, 0))), std::string(next->get(0, 1)),
                   std::string(next->get(0, 2)), std::stoi(std::string(next->get(0, 3))),
                   std::stoi(std::string(next->get(0, 4)))};
    auto id = std::to_string(job.id);
    // Taken before commit: once other sessions see 'running', the lock is already held.
    auto locked = db_.exec(sql_with_key("select pg_try_advisory_lock(", ")"), {id});
    if (!locked) return locked.error();
    // The key is the id modulo 2147483647, so ids 5 and 2147483652 share key 5. If another session
    // holds that key, this job stays queued.
    if (locked->get(0, 0) != "t")
        return std::optional<ClaimedJob>{};  // a folded-key clash; try later
    auto upd = db_.exec(
        "update velmora.jobs set state = 'running', attempts = attempts + 1, locked_by = $2, "
        "updated_at = now() "
        "where id = $1",
        {id, worker_});
    if (!upd) {
        tx->rollback();  // an aborted transaction cannot run the unlock
        (void)release(job.id);
        return upd.error();
    }
    // If the commit fails, the row is not marked running, so the lock taken above is given back.
    if (auto c = tx->commit(); !c) {
        (void)release(job.id);
        return c.error();
    }
    return std::optional<ClaimedJob>{std::move(job)};
}

// The ids become an array literal, so {3, 7} is sent as "{3,7}". Empty input returns without
// touching the database. Rows whose advisory lock cannot be taken are dropped by the locked step
// and stay queued.
Result<std::vector<ClaimedJob>> JobQueue::claim_ids(const std::vector<std::int64_t>& ids) {
    std::vector<ClaimedJob> out;
    if (ids.empty()) return out;
    std::string list = "{";
    for (auto id : ids) {
        if (list.size() > 1) list.push_back(',');
        list += std::to_string(id);
    }
    list.push_back('}');
    auto tx = db::Transaction::begin(db_, db::Identity::service());
    if (!tx) return tx.error();
    // Locked here as claim() locks one job: the advisory lock before commit, the state after.
    auto rows = db_.exec(
        "with picked as (select id from velmora.jobs where id = any($1::bigint[]) and state = "
        "'queued' order by id for update skip locked), "
        "locked as (select id from picked where pg_try_advisory_lock(22122, (id % "
        "2147483647)::int)) "
        "update velmora.jobs j set state = 'running', attempts = j.attempts + 1, locked_by = $2, "
        "updated_at = now() from locked l where j.id = l.id "
        "returning j.id, j.kind, j.payload::text, j.attempts, j.max_attempts",
        {list, worker_});
    if (!rows) {
        tx->rollback();
        (void)db_.exec("select pg_advisory_unlock_all()");
        return rows.error();
    }
    for (int i = 0; i < rows->rows(); ++i)
        out.push_back(ClaimedJob{std::stoll(std::string(rows->get(i, 0))),
                                 std::string(rows->get(i, 1)), std::string(rows->get(i, 2)),
                                 std::stoi(std::string(rows->get(i, 3))),
                                 std::stoi(std::string(rows->get(i, 4)))});
    // If the commit fails, the rows are not marked running, so each lock taken for them is
    // released.
    if (auto c = tx->commit(); !c) {
        for (const auto& job : out) (void)release(job.id);
        return c.error();
    }
    return out;
}

Result<void> JobQueue::release(std::int64_t id) {
    auto r = db_.exec(sql_with_key("select pg_advisory_unlock(", ")"), {std::to_string(id)});
    if (!r) return r.error();
    return {};
}

Result<void> JobQueue::complete(const ClaimedJob& job) {
    auto r = db_.exec(
        "update velmora.jobs set state = 'done', locked_by = null, last_error = null, updated_at = "
        "now() "
        "where id = $1 and state = 'running'",
        {std::to_string(job.id)});
    // The lock is released even when the update failed, and the update's error is reported first.
    // The state = 'running' filter turns a repeated call into an update of no rows.
    auto unlocked = release(job.id);
    if (!r) return r.error();
    return unlocked;
}

Result<void> JobQueue::complete_all(const std::vector<ClaimedJob>& jobs) {
    if (jobs.empty()) return {};
    std::string list = "{";
    for (const auto& job : jobs) {
        if (list.size() > 1) list.push_back(',');
        list += std::to_string(job.id);
    }
    list.push_back('}');
    auto r = db_.exec(
        "update velmora.jobs set state = 'done', locked_by = null, last_error = null, updated_at = "
        "now() where id = any($1::bigint[]) and state = 'running'",
        {list});
    // This runs whether or not the update succeeded, so no claimed job keeps its lock.
    auto unlocked = db_.exec(
        "select pg_advisory_unlock(22122, (id % 2147483647)::int) from unnest($1::bigint[]) id",
        {list});
    if (!r) return r.error();
    if (!unlocked) return unlocked.error();
    return {};
}

// For example, with max_attempts 5, the fifth failure marks the job dead and leaves run_at alone.
// The third failure requeues it retry_delay(3) = 40 s from now.
Result<void> JobQueue::fail(const ClaimedJob& job, std::string_view error) {
    auto r = db_.exec(
        "update velmora.jobs set "
        "  state = case when attempts >= max_attempts then 'dead' else 'queued' end, "
        "  run_at = case when attempts >= max_attempts then run_at else now() + make_interval(secs "
        "=> $2::int) end, "
        "  last_error = $3, locked_by = null, updated_at = now() "
        "where id = $1 and state = 'running'",
        {std::to_string(job.id), std::to_string(retry_delay(job.attempts).count()),
         std::string(error)});
    auto unlocked = release(job.id);
    if (!r) return r.error();
    return unlocked;
}

// pg_try_advisory_xact_lock succeeds only when no other session holds the key, and it lasts only
// until this transaction ends, so nothing needs unlocking. If the purge fails, the function
// returns without committing.
Result<int> JobQueue::reclaim_abandoned(std::chrono::hours keep_done) {
    auto tx = db::Transaction::begin(db_, db::Identity::service());
    if (!tx) return tx.error();
    // Row locks (SKIP LOCKED) keep this away from a claim in progress; the advisory
    // lock test tells a live worker (lock held) from a dead one.
    auto r = db_.exec(
        "with running as (select id from velmora.jobs where state = 'running' for update skip "
        "locked), "
        "orphans as (select id from running where pg_try_advisory_xact_lock(22122, (id % "
        "2147483647)::int)) "
        "update velmora.jobs j set "
        "  state = case when j.attempts >= j.max_attempts then 'dead' else 'queued' end, "
        "  last_error = 'the worker running this job stopped before finishing it', "
        "  locked_by = null, updated_at = now() "
        "from orphans o where j.id = o.id returning j.id");
    if (!r) return r.error();
    int reclaimed = r->rows();
    auto purge = db_.exec(
        "delete from velmora.jobs where state = 'done' and updated_at < now() - "
        "make_interval(hours => $1::int)",
        {std::to_string(keep_done.count())});
    if (!purge) return purge.error();
    if (auto c = tx->commit(); !c) return c.error();
    return reclaimed;
}

}  // namespace velmora::jobs
