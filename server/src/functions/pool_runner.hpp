#pragma once
// A SqlRunner on the server's connection pool: one pooled connection per statement, in
// a transaction that runs as the given identity.
#include "db/pool.hpp"
#include "functions/registry.hpp"

namespace velmora::functions {

SqlRunner pool_runner(db::Pool& pool);

}  // namespace velmora::functions
