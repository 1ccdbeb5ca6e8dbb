#pragma once
// The tables that publish changes (velmora.published_tables), with what a subscription
// and a re-read need: key columns and their types, filterable columns, column types for
// the `columns` list the client uses to convert values.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/connection.hpp"

namespace velmora::realtime {

struct TableInfo {
    std::string schema, table;
    std::vector<std::string> key_columns;
    std::vector<std::string> key_types;  // format_type() of each key column
    std::vector<std::string> filter_columns;
    nlohmann::json columns =
        nlohmann::json::array();  // [{name, type}] with udt names ("int8", "_text")

    bool filterable(const std::string& column) const;
};

// Reads the catalogue (as service_role: the server's login role has no rights of its own).
Result<std::vector<TableInfo>> load_published_tables(db::Connection& db);

class TableCatalog {
  public:
    using Loader = std::function<Result<std::vector<TableInfo>>()>;
    explicit TableCatalog(Loader loader) : loader_(std::move(loader)) {}

    // Reloads once when the table is unknown (it may have been published since).
    std::shared_ptr<const TableInfo> find(const std::string& schema, const std::string& table);
    std::vector<std::shared_ptr<const TableInfo>> in_schema(const std::string& schema);
    Result<void> reload();

  private:
    std::shared_ptr<const TableInfo> lookup(const std::string& schema,
                                            const std::string& table) const;
    Loader loader_;
    std::mutex reload_mutex_;  // one reload at a time; the others wait for its outcome
    std::uint64_t reloads_ = 0;
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::shared_ptr<const TableInfo>> tables_;
    bool loaded_ = false;
    std::chrono::steady_clock::time_point last_reload_{};
};

}  // namespace velmora::realtime
