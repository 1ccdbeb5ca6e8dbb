#include "functions/pool_runner.hpp"

#include "db/transaction.hpp"

namespace velmora::functions {

SqlRunner pool_runner(db::Pool& pool) {
    return [&pool](const pg::Identity& who, const std::string& sql,
                   const std::vector<pg::Param>& params) -> Result<std::optional<std::string>> {
        auto lease = pool.acquire();
        if (!lease) return lease.error();
        db::Identity id;
        id.role = who.role;
        id.claims_json = who.claims_json;
        return db::in_transaction<std::optional<std::string>>(
            **lease, id, [&](db::Connection& c) -> Result<std::optional<std::string>> {
                auto r = c.exec_prepared(sql, db::Params(params.begin(), params.end()));
                if (!r) return r.error();
                if (r->rows() == 0 || r->columns() == 0) return std::optional<std::string>{};
                return r->value(0, 0);
            });
    };
}

}  // namespace velmora::functions
