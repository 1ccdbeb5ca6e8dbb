// The one database layer against a real database: what every session and transaction is
// set up with, that a transaction left uncommitted is undone, that a dropped connection
// reads as an outage, and that the listener comes back after losing its connection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "db/availability.hpp"
#include "db/listener.hpp"
#include "db/transaction.hpp"
#include "live_test_cluster.hpp"

namespace velmora::db {
namespace {

using namespace std::chrono_literals;

// Runs against a live database; before each test the probe table exists, service_role may select
// from it and insert into it, and the table is empty.
class DbLayer : public testing::LiveDbTest {
  protected:
    void SetUp() override {
        LiveDbTest::SetUp();
        // If the base SetUp failed, admin() cannot be relied on, so the table setup is skipped.
        if (HasFatalFailure()) return;
        // The create-if-missing and the delete make setup repeatable across tests that share the
        // database, so the later row count starts from zero.
        auto setup = admin()->exec_script(
            "create table if not exists public.db_layer_probe (n int); "
            "grant select, insert on public.db_layer_probe to service_role; "
            "delete from public.db_layer_probe;");
        ASSERT_TRUE(setup.ok()) << setup.error().message;
    }
    static std::string one(Connection& c, const std::string& sql) {
        auto r = c.exec(sql);
        EXPECT_TRUE(r.ok()) << sql << ": " << (r ? "" : r.error().message);
        return r && !r->empty() ? std::string(r->get(0, 0)) : "<none>";
    }
    static bool wait_for(const std::function<bool()>& done) {
        // Polls up to 300 times, 20 ms apart, about 6 seconds, then checks once more, so a
        // condition that turns true during the last sleep still counts.
        for (int i = 0; i < 300 && !done(); ++i) std::this_thread::sleep_for(20ms);
        return done();
    }
};

TEST_F(DbLayer, EveryTransactionCarriesItsIdentityAndNothingOutlivesIt) {
    auto conn = connect();
    EXPECT_EQ(one(*conn, "show timezone"), "UTC") << "sessions run in UTC whatever the server's";

    Identity who = user("00000000-0000-0000-0000-0000000000aa");
    who.request = RequestSettings{"PATCH", "/rest/v1/notes", R"({"prefer":"return=minimal"})"};
    // concat_ws leaves out NULL arguments, so the service-role result below has four fields rather
    // than five.
    const std::string probe =
        "select concat_ws('|', current_user, auth.uid(), current_setting('request.method'), "
        "current_setting('request.path'), current_setting('request.headers'))";
    {
        // The transaction switches the session to the user's role and settings; leaving the block
        // ends it without a commit.
        auto tx = Transaction::begin(*conn, who);
        ASSERT_TRUE(tx.ok()) << tx.error().message;
        EXPECT_EQ(one(*conn, probe),
                  "authenticated|00000000-0000-0000-0000-0000000000aa|PATCH|/rest/v1/notes|"
                  R"({"prefer":"return=minimal"})");
    }
    // Without request settings the same names are set, empty, so a rule never reads the
    // previous user's request.
    auto statement = run_statement(*conn, Identity::service(), probe, {});
    // run_statement wraps the query in its own transaction, which sets the request names to empty
    // values for an identity that has none.
    ASSERT_TRUE(statement.ok()) << statement.error().message;
    EXPECT_EQ(statement->get(0, 0), "service_role|||{}");
    // The role switch lasts only for the transaction; afterwards the session is back on its login
    // role.
    EXPECT_EQ(one(*conn, "select current_user"), "authenticator");
    EXPECT_TRUE(conn->healthy()) << "no transaction left open";
}

TEST_F(DbLayer, OnlyACommittedTransactionKeepsItsWork) {
    auto conn = connect();
    const std::string insert = "insert into public.db_layer_probe values (1)";
    {
        // Of the four inserts below, only the explicitly committed one should remain, so the final
        // count is 1.
        auto tx = Transaction::begin(*conn, Identity::service());
        ASSERT_TRUE(tx.ok());
        ASSERT_TRUE(conn->exec(insert).ok());
    }  // an early return: rolled back
    {
        // run_statement_open hands the still-open transaction to the caller; dropping it without a
        // commit undoes the insert.
        auto open = run_statement_open(*conn, Identity::service(), insert, {});
        ASSERT_TRUE(open.ok()) << open.error().message;
    }  // the caller decided against it
    {
        auto open = run_statement_open(*conn, Identity::service(), insert, {});
        ASSERT_TRUE(open.ok());
        ASSERT_TRUE(open->transaction.commit().ok());
    }
    auto failed =
        in_transaction<int>(*conn, Identity::service(), [&](Connection& c) -> Result<int> {
            if (auto r = c.exec(insert); !r) return r.error();
            return Error{"P0001", "changed my mind"};
        });
    EXPECT_FALSE(failed.ok());
    EXPECT_TRUE(conn->healthy());
    // The count is read through the admin session, which sees only committed rows.
    EXPECT_EQ(one(*admin(), "select count(*) from public.db_layer_probe"), "1");

    // An identity with a role that does not exist makes BEGIN fail; the connection must stay
    // usable afterwards.
    auto refused = Transaction::begin(*conn, {"no_such_role", "{}"});
    EXPECT_FALSE(refused.ok());
    EXPECT_TRUE(conn->healthy()) << "a failed BEGIN leaves nothing open";
}

TEST_F(DbLayer, ADroppedConnectionIsAnOutage) {
    auto conn = connect();
    // The test kills its own backend through the admin connection; both a plain exec and
    // run_statement must then report an error that classifies as an outage.
    const std::string pid = one(*conn, "select pg_backend_pid()");
    ASSERT_TRUE(admin()->exec("select pg_terminate_backend($1::int)", {pid}).ok());
    for (auto attempt : {"plain", "identity"}) {
        Result<PgResult> r = std::string(attempt) == "plain"
                                 ? conn->exec("select 1")
                                 : run_statement(*conn, Identity::service(), "select 1", {});
        ASSERT_FALSE(r.ok()) << attempt;
        EXPECT_TRUE(is_unavailable(r.error())) << attempt << ": " << r.error().code;
    }
}

TEST_F(DbLayer, TheListenerComesBackAndItsHooksUseItsConnection) {
    std::mutex m;
    std::vector<std::string> seen;  // payload and what the hook read on the same connection
    std::atomic<int> listening{0}, lost{0}, again{0};
    // Short reconnect delays let the listener reconnect well within wait_for's roughly 6-second
    // window.
    Listener listener({.conninfo = testing::LiveTestCluster::get().conninfo(),
                       .channels = {"db_layer_test"},
                       .name = "velmora test listener",
                       .first_delay = 20ms,
                       .max_delay = 100ms},
                      {.on_notify =
                           [&](const Notification& n, Connection& c) {
                               // Hooks run on the listener's thread while the test reads seen, so
                               // both sides take m.
                               std::lock_guard lock(m);
                               seen.push_back(n.payload + "@" +
                                              one(c, "select current_setting('application_name')"));
                           },
                       .on_listening =
                           [&](Connection&, bool is_again) {
                               ++listening;
                               if (is_again) ++again;
                           },
                       .on_lost = [&] { ++lost; }});
    listener.start();
    ASSERT_TRUE(wait_for([&] { return listener.listening(); }));
    auto owner = admin();
    ASSERT_TRUE(owner->exec("select pg_notify('db_layer_test', 'one')").ok());
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard lock(m);
        return !seen.empty();
    }));

    // The listener's backend is found by the application_name taken from .name and terminated,
    // which forces a reconnect.
    ASSERT_TRUE(owner
                    ->exec("select pg_terminate_backend(pid) from pg_stat_activity "
                           "where application_name = 'velmora test listener'")
                    .ok());
    // Waits for exactly one re-listen; by then on_lost must have fired exactly once.
    ASSERT_TRUE(wait_for([&] { return again.load() == 1 && listener.listening(); }));
    EXPECT_EQ(lost.load(), 1);
    ASSERT_TRUE(owner->exec("select pg_notify('db_layer_test', 'two')").ok());
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard lock(m);
        return seen.size() == 2;
    }));
    listener.stop();
    EXPECT_FALSE(listener.listening());
    EXPECT_EQ(seen,
              (std::vector<std::string>{"one@velmora test listener", "two@velmora test listener"}));
    // Two listening calls in all: the first start and the one reconnect.
    EXPECT_EQ(listening.load(), 2);
}

}  // namespace
}  // namespace velmora::db
