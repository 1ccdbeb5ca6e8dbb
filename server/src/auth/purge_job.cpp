#include "auth/purge_job.hpp"

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include <string>

#include "db/transaction.hpp"

namespace velmora::auth {

namespace {

std::string interval_text() {
    return std::to_string(std::chrono::seconds(kPurgeInterval).count()) + " seconds";
}

// The purge and the queueing of its successor commit together: if either fails, neither
// happens and the queue retries this run, so there is never a gap nor a second chain.
Result<void> run_purge(const jobs::ClaimedJob& job, db::Connection& db) {
    auto tx = db::Transaction::begin(db, db::Identity::service());
    if (!tx) return tx.error();
    auto purged = db.exec("select auth.purge_expired()::text");
    if (!purged) return purged.error();
    auto next = db.exec("select auth.schedule_purge(now() + $1::interval, $2::bigint)",
                        {interval_text(), std::to_string(job.id)});
    if (!next) return next.error();
    if (auto c = tx->commit(); !c) return c.error();

    // Committed by now: nothing below may fail the job, or the queue would run it again
    // beside the successor it has just queued.
    const auto counts = nlohmann::json::parse(purged->get(0, 0), nullptr, false);
    const auto count = [&](const char* table) {
        const auto it = counts.is_object() ? counts.find(table) : counts.end();
        return it != counts.end() && it->is_number_integer() ? it->get<long long>() : 0LL;
    };
    spdlog::info(
        "auth: purged {} expired sign-in records ({} links and codes, {} authorization codes, "
        "{} second-step challenges, {} sessions with {} refresh tokens)",
        count("total"), count("one_time_tokens"), count("flow_state"), count("mfa_challenges"),
        count("sessions"), count("refresh_tokens"));
    if (next->is_null(0, 0))
        spdlog::info("auth: another purge was already queued; this run queued none");
    return {};
}

}  // namespace

void register_purge_job(jobs::JobRegistry& registry) {
    registry.add(kPurgeJobKind, run_purge);
}

Result<void> schedule_first_purge(db::Pool& pool) {
    auto conn = pool.acquire();
    if (!conn) return conn.error();
    auto queued = db::in_transaction<bool>(
        **conn, db::Identity::service(), [](db::Connection& c) -> Result<bool> {
            auto r = c.exec("select auth.schedule_purge(now()) is not null");
            if (!r) return r.error();
            return r->get(0, 0) == "t";
        });
    if (!queued) return queued.error();
    spdlog::debug("auth: {}", *queued ? "first purge of expired sign-in records queued"
                                      : "a purge of expired sign-in records is already queued");
    return {};
}

}  // namespace velmora::auth
