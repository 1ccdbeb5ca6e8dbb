// The job queue against a real database: due order, retries with back-off, dead jobs,
// exclusive claims across sessions, and recovery of jobs whose worker died.
#include <gtest/gtest.h>

#include <stdexcept>

#include "db/transaction.hpp"
#include "jobs/job_queue.hpp"
#include "jobs/worker_pool.hpp"
#include "live_test_cluster.hpp"

namespace velmora::jobs {
namespace {

// Builds a JobSpec with the defaults most tests want: an empty JSON object as payload, no run_at
// and five attempts. A job enqueued without run_at is run by the very next run_one in the tests
// below.
JobSpec job_spec(std::string kind, std::string payload = "{}",
                 std::optional<std::string> run_at = std::nullopt, int max_attempts = 5) {
    return JobSpec{std::move(kind), std::move(payload), std::move(run_at), max_attempts};
}

// Each test starts with velmora.jobs emptied by the database owner, so "nothing due" results and
// claim counts see only that test's jobs.
class JobsQueue : public testing::LiveDbTest {
  protected:
    void SetUp() override {
        LiveDbTest::SetUp();
        // When the shared cluster failed to start, the base SetUp has already failed the test;
        // returning here keeps the delete from running against a cluster that does not exist.
        if (HasFatalFailure()) return;
        auto db = admin();
        ASSERT_TRUE(db->exec("delete from velmora.jobs").ok());
    }
    // Packs a job into one "state/attempts/last_error" string, e.g. "queued/1/handler threw:
    // boom". A null last_error becomes empty, giving "done/1/". A failed query or an unknown id
    // gives "<missing>".
    static std::string state_of(db::Connection& db, std::int64_t id) {
        auto r = db.exec(
            "select state || '/' || attempts || '/' || coalesce(last_error, '') from velmora.jobs "
            "where id = $1",
            {std::to_string(id)});
        return r && !r->empty() ? std::string(r->get(0, 0)) : "<missing>";
    }
};

// Switches a fresh session to service_role before it is used for queue work. It uses EXPECT rather
// than ASSERT because gtest's fatal assertions only compile in functions returning void.
std::unique_ptr<db::Connection> worker_session(std::unique_ptr<db::Connection> db) {
    EXPECT_TRUE(db->exec("set role service_role").ok());
    return db;
}

TEST_F(JobsQueue, RunsDueJobsInOrderAndRetriesFailuresUntilDead) {
    auto session = worker_session(connect());
    db::Connection& db = *session;
    // Enqueued first but due far in the future, so it must stay untouched while the other two jobs
    // run.
    auto later = enqueue(db, job_spec("mail", R"({"n":3})", "2999-01-01"));
    auto first = enqueue(db, job_spec("mail", R"({"n":1})"));
    // Only two attempts, so one retry is enough to use them up and reach the dead state.
    auto flaky = enqueue(db, job_spec("flaky", "{}", std::nullopt, 2));
    ASSERT_TRUE(later && first && flaky);

    JobRegistry registry;
    std::vector<std::string> seen;
    registry.add("mail", [&](const ClaimedJob& j, db::Connection&) -> Result<void> {
        seen.push_back(j.payload_json);
        return {};
    });
    // Throws instead of returning an error, so the queue must catch the exception and record its
    // text as the job's last error.
    registry.add("flaky", [](const ClaimedJob&, db::Connection&) -> Result<void> {
        throw std::runtime_error("boom");
    });

    JobQueue queue(db, "test");
    // Two jobs are due, first and flaky, so the first two calls each settle one. The third call
    // finds later still in the future and flaky pushed back by its back-off.
    ASSERT_EQ(*WorkerPool::run_one(queue, db, registry), true);
    ASSERT_EQ(*WorkerPool::run_one(queue, db, registry), true);
    EXPECT_EQ(*WorkerPool::run_one(queue, db, registry), false)
        << "the future job and the backed-off one wait";
    // The payload comes back as {"n": 1}, with a space the enqueued text lacks. The handler
    // receives the stored form of the JSON, not the string passed to enqueue.
    EXPECT_EQ(seen, std::vector<std::string>{R"({"n": 1})"});
    EXPECT_EQ(state_of(db, *first), "done/1/");
    EXPECT_EQ(state_of(db, *flaky), "queued/1/handler threw: boom");
    // Reads the database's own clock, so the back-off is checked as more than five seconds from
    // now whatever the client's time is.
    auto delay =
        db.exec("select run_at > now() + interval '5 seconds' from velmora.jobs where id = $1",
                {std::to_string(*flaky)});
    EXPECT_EQ(delay->get(0, 0), "t") << "a failed job is retried after a back-off";

    // Makes the retry due at once instead of waiting out the back-off.
    ASSERT_TRUE(
        db.exec("update velmora.jobs set run_at = now() where id = $1", {std::to_string(*flaky)})
            .ok());
    // The second failure reaches max_attempts of 2, so the job goes dead rather than back to
    // queued, with attempts and last error kept.
    ASSERT_EQ(*WorkerPool::run_one(queue, db, registry), true);
    EXPECT_EQ(state_of(db, *flaky), "dead/2/handler threw: boom")
        << "out of attempts, kept with its last error";

    auto unknown = enqueue(db, job_spec("nobody-handles-this", "{}", std::nullopt, 1));
    // A kind with no registered handler still counts as handled work: run_one returns true and the
    // job, allowed one attempt, is dead with a message naming the kind.
    ASSERT_EQ(*WorkerPool::run_one(queue, db, registry), true);
    EXPECT_EQ(state_of(db, *unknown), "dead/1/no handler for job kind 'nobody-handles-this'");
}

TEST_F(JobsQueue, AClaimedJobBelongsToOneWorkerUntilItsSessionEnds) {
    auto owner = worker_session(connect());
    db::Connection& admin = *owner;
    auto id = enqueue(admin, job_spec("k"));
    ASSERT_TRUE(id);

    auto crashing = worker_session(connect());
    JobQueue crashing_queue(*crashing, "a");
    // claim returns a Result holding an optional job. Both layers are checked: the call worked and
    // a job was actually taken.
    auto claimed = crashing_queue.claim();
    ASSERT_TRUE(claimed && *claimed);

    auto other = worker_session(connect());
    JobQueue other_queue(*other, "b");
    // While the first session holds the job, a second session's claim finds nothing, even though
    // the job is the only one in the table.
    EXPECT_FALSE(*other_queue.claim()) << "claimed twice";
    // reclaim_abandoned returns how many jobs it took back. Here it is 0 because the claiming
    // session is still open.
    EXPECT_EQ(*other_queue.reclaim_abandoned(), 0) << "taken from a live worker";
    // The claim alone moved the job to running and counted attempt 1.
    EXPECT_EQ(state_of(admin, *id), "running/1/");

    crashing.reset();  // the worker dies mid-job: its session and lock go away
    int reclaimed = 0;
    // Retries up to 50 times with 20 ms pauses, about one second in all, stopping at the first
    // reclaim.
    for (int i = 0; i < 50 && reclaimed == 0; ++i) {
        reclaimed = *other_queue.reclaim_abandoned();
        if (reclaimed == 0) usleep(20000);  // the backend notices the closed socket asynchronously
    }
    EXPECT_EQ(reclaimed, 1);
    auto again = other_queue.claim();
    ASSERT_TRUE(again && *again);
    // Reclaiming does not reset the count: claiming again makes this the second attempt.
    EXPECT_EQ((*again)->attempts, 2);
    ASSERT_TRUE(other_queue.complete(**again).ok());
    EXPECT_EQ(state_of(admin, *id), "done/2/");
}

// The checks run in the database. An authenticated identity is refused with SQLSTATE 42501,
// insufficient privilege, while the service identity may enqueue.
TEST_F(JobsQueue, EnqueueingNeedsTheServiceRole) {
    auto db = connect();
    // Starts as an error so the result can be assigned inside the transaction's block and checked
    // after the block ends.
    Result<std::int64_t> r = Error{};
    {
        auto tx = db::Transaction::begin(*db, {"authenticated", R"({"role":"authenticated"})"});
        ASSERT_TRUE(tx.ok());
        r = enqueue(*db, job_spec("x"));
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, "42501");
    {
        auto tx = db::Transaction::begin(*db, db::Identity::service());
        ASSERT_TRUE(tx.ok());
        EXPECT_TRUE(enqueue(*db, job_spec("x")).ok());
    }
    {
        auto tx = db::Transaction::begin(*db, db::Identity::service());
        ASSERT_TRUE(tx.ok());
        // Refused even with the service identity, so the kind's form is checked apart from the
        // role.
        EXPECT_FALSE(enqueue(*db, job_spec("Bad Kind")).ok());
    }
}

}  // namespace
}  // namespace velmora::jobs
