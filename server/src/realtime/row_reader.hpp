#pragma once
// Re-reads a changed row as each of several identities in one round trip to the database
// (libpq pipeline mode): per identity, its settings are applied for a transaction of its
// own, then the row is selected, so the table's row rules decide what each may see.
// Both statements are prepared once per connection.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/identity.hpp"
#include "realtime/table_catalog.hpp"

namespace velmora::realtime {

enum class ChangeType { insert, update, remove };
const char* change_type_name(ChangeType t);

// Per identity, in order: the row's JSON, nullopt when the rules hide it (or it is gone
// already), or the error of that identity's read alone. For a delete the row is gone: its
// key is returned to identities that may read the table at all.
std::vector<Result<std::optional<std::string>>> reread_as(db::Connection& db,
                                                          const TableInfo& table, ChangeType type,
                                                          const nlohmann::json& key,
                                                          const std::vector<db::Identity>& who);

}  // namespace velmora::realtime
