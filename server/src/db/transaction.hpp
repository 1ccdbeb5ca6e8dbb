#pragma once
// Transactions that run as an identity (db/identity.hpp). A Transaction rolls back when it goes
// out of scope without commit(), so an early return never leaves one open on a pooled
// connection, whichever module holds it.
//
//   auto tx = db::Transaction::begin(conn, db::Identity::service());
//   if (!tx) return tx.error();
//   auto r = conn.exec("select 1");
//   if (!r) return r.error();  // rolled back here
//   if (auto c = tx->commit(); !c) return c.error();
#include <string>
#include <utility>

#include "db/connection.hpp"
#include "db/identity.hpp"

namespace velmora::db {

class [[nodiscard]] Transaction {
  public:
    // BEGIN and the identity's settings, in one round trip.
    static Result<Transaction> begin(Connection& conn, const Identity& identity);
    // BEGIN as the login role itself, without an identity: migrations and seeds only.
    static Result<Transaction> begin_as_owner(Connection& conn);

    Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    ~Transaction() { rollback(); }

    Connection& connection() const { return *conn_; }
    // After a failed COMMIT nothing stays open either.
    Result<void> commit();
    void rollback() noexcept;

  private:
    friend struct Pipeline;
    explicit Transaction(Connection* conn) : conn_(conn) {}
    Connection* conn_;  // null once committed or rolled back
};

template <typename T, typename F>
Result<T> in_transaction(Connection& conn, const Identity& identity, F&& body) {
    auto tx = Transaction::begin(conn, identity);
    if (!tx) return tx.error();
    Result<T> result = body(conn);
    if (!result) return result;
    if (auto commit = tx->commit(); !commit) return commit.error();
    return result;
}

// The fast path of a request with one statement: BEGIN, the identity, the statement (named,
// prepared once per connection) and COMMIT go out in one libpq pipeline, one round trip.
Result<PgResult> run_statement(Connection& conn, const Identity& identity, const std::string& sql,
                               const Params& params);

// The same without the COMMIT, for a caller that decides from the rows whether the change may
// stand: it commits the transaction, or lets it go to roll back. On failure nothing stays open.
struct OpenStatement {
    PgResult rows;
    Transaction transaction;
};
Result<OpenStatement> run_statement_open(Connection& conn, const Identity& identity,
                                         const std::string& sql, const Params& params);

}  // namespace velmora::db
