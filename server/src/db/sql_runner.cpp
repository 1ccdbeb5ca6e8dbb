/*
 * Builds a runner that holds the connection by reference, so the connection must outlive it; each
 * call runs the statement unprepared with exec inside in_transaction as the identity.
 */
#include "db/sql_runner.hpp"

#include "db/transaction.hpp"

namespace velmora::db {

SqlRunner session_runner(Connection& conn) {
    return [&conn](const Identity& who, const std::string& sql,
                   const Params& params) -> Result<std::optional<std::string>> {
        return in_transaction<std::optional<std::string>>(
            conn, who, [&](Connection& c) -> Result<std::optional<std::string>> {
                auto r = c.exec(sql, params);
                if (!r) return r.error();
                // No rows or no columns give nullopt; otherwise the first cell of the first row.
                if (r->empty() || r->columns() == 0) return std::optional<std::string>{};
                return r->value(0, 0);
            });
    };
}

}  // namespace velmora::db
