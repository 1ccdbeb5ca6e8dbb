/*
 * Each call leases one pooled connection, runs the statement with exec_prepared inside
 * in_transaction as the given identity, and the lease returns the connection when the call ends.
 */
#include "db/pool_runner.hpp"

#include "db/transaction.hpp"

namespace velmora::db {

SqlRunner pool_runner(Pool& pool) {
    return [&pool](const Identity& who, const std::string& sql,
                   const Params& params) -> Result<std::optional<std::string>> {
        auto lease = pool.acquire();
        if (!lease) return lease.error();
        return in_transaction<std::optional<std::string>>(
            **lease, who, [&](Connection& c) -> Result<std::optional<std::string>> {
                auto r = c.exec_prepared(sql, params);
                if (!r) return r.error();
                // No rows or no columns give nullopt; otherwise the first cell of the first row is
                // the answer.
                if (r->empty() || r->columns() == 0) return std::optional<std::string>{};
                return r->value(0, 0);
            });
    };
}

}  // namespace velmora::db
