/*
 * Runs the retention job and keeps it recurring. Each run clears expired data and queues its
 * successor in one transaction under the service identity. Start-up queues the first run in a
 * transaction of its own.
 */
#include "admin/retention_job.hpp"

#include <spdlog/spdlog.h>

#include <string>

#include "db/transaction.hpp"

namespace velmora::admin {
namespace {

// The run and the queueing of its successor commit together, as the sign-in purge does:
// if either fails, neither happens and the queue retries this run.
Result<void> run_retention(const jobs::ClaimedJob& job, db::Connection& db) {
    auto tx = db::Transaction::begin(db, db::Identity::service());
    if (!tx) return tx.error();
    auto cleared = db.exec("select private.apply_retention_everywhere()::text");
    if (!cleared) return cleared.error();
    auto next =
        db.exec("select private.schedule_retention(now() + $1::interval, $2::bigint)",
                {std::to_string(std::chrono::seconds(kRetentionInterval).count()) + " seconds",
                 std::to_string(job.id)});
    if (!next) return next.error();
    if (auto c = tx->commit(); !c) return c.error();
    // The summary is read only after the commit, so only runs that committed are logged. A result
    // of "{}" is not logged.
    const std::string what(cleared->get(0, 0));
    if (what != "{}") spdlog::info("retention: cleared {}", what);
    return {};
}

}  // namespace

void register_retention_job(jobs::JobRegistry& registry) {
    registry.add(kRetentionJobKind, run_retention);
}

Result<void> schedule_first_retention(db::Pool& pool) {
    auto conn = pool.acquire();
    if (!conn) return conn.error();
    // Takes its own pooled connection, so it can run at start before any worker exists.
    return db::in_transaction<void>(**conn, db::Identity::service(),
                                    [](db::Connection& c) -> Result<void> {
                                        auto r = c.exec("select private.schedule_retention(now())");
                                        if (!r) return r.error();
                                        return {};
                                    });
}

}  // namespace velmora::admin
