/*
 * Each call leases one pooled connection, runs one prepared statement in a transaction as the
 * given identity, and gives back the first column of the first row. A result with no rows or no
 * columns gives an empty optional. The lease lasts only for that call.
 */
#include "functions/pool_runner.hpp"

#include "db/transaction.hpp"

namespace velmora::functions {

SqlRunner pool_runner(db::Pool& pool) {
    return [&pool](const db::Identity& who, const std::string& sql,
                   const db::Params& params) -> Result<std::optional<std::string>> {
        auto lease = pool.acquire();
        if (!lease) return lease.error();
        return db::in_transaction<std::optional<std::string>>(
            **lease, who, [&](db::Connection& c) -> Result<std::optional<std::string>> {
                auto r = c.exec_prepared(sql, params);
                if (!r) return r.error();
                if (r->rows() == 0 || r->columns() == 0) return std::optional<std::string>{};
                return r->value(0, 0);
            });
    };
}

}  // namespace velmora::functions
