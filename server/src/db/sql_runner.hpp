#pragma once
// What the storage and function services need of the database: one statement as an identity,
// in a transaction of its own, answering the first column of its first row (nullopt for no
// rows or NULL). Where the connection comes from is the runner's business: the pool while
// serving (db/pool_runner.hpp), one dedicated connection in job handlers and tests.
#include <functional>
#include <optional>
#include <string>

#include "db/connection.hpp"
#include "db/identity.hpp"

namespace velmora::db {

using SqlRunner = std::function<Result<std::optional<std::string>>(
    const Identity& who, const std::string& sql, const Params& params)>;

// A runner on one connection, used by one thread at a time.
SqlRunner session_runner(Connection& conn);

}  // namespace velmora::db
