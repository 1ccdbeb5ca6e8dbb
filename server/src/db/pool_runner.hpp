#pragma once
// A SqlRunner on the server's connection pool: one pooled connection per statement, in a
// transaction that runs as the given identity, the statement prepared once per connection.
#include "db/pool.hpp"
#include "db/sql_runner.hpp"

namespace velmora::db {

SqlRunner pool_runner(Pool& pool);

}  // namespace velmora::db
