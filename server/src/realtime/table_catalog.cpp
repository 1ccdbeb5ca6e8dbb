/*
 * Loads the published tables from the database and caches them by schema and table name.
 * load_published_tables reads keys, key types, filter columns and column types in one query under
 * the service identity. TableCatalog keeps immutable shared entries behind mutex_ and replaces the
 * whole map on each reload. find reloads on a miss, with concurrent misses sharing one reload and
 * misses throttled to one reload a second.
 */
#include "realtime/table_catalog.hpp"

#include <algorithm>

#include "db/transaction.hpp"

namespace velmora::realtime {

bool TableInfo::filterable(const std::string& column) const {
    return std::find(filter_columns.begin(), filter_columns.end(), column) != filter_columns.end();
}

Result<std::vector<TableInfo>> load_published_tables(db::Connection& db) {
    auto tx = db::Transaction::begin(db, db::Identity::service());
    if (!tx) return tx.error();
    auto rows = db.exec(R"sql(
        select p.schema_name, p.table_name,
               (select json_agg(json_build_object('name', k.col, 'type',
                        format_type(a.atttypid, a.atttypmod)) order by k.ord)::text
                  from unnest(p.key_columns) with ordinality k(col, ord)
                  join pg_attribute a on a.attrelid = p.relation and a.attname = k.col),
               to_json(p.filter_columns)::text,
               (select json_agg(json_build_object('name', a.attname, 'type', t.typname) order by a.attnum)::text
                  from pg_attribute a join pg_type t on t.oid = a.atttypid
                 where a.attrelid = p.relation and a.attnum > 0 and not a.attisdropped)
          from velmora.published_tables p)sql");
    if (!rows) return rows.error();
    std::vector<TableInfo> out;
    for (int i = 0; i < rows->rows(); ++i) {
        TableInfo t;
        t.schema = rows->get(i, 0);
        t.table = rows->get(i, 1);
        // Key columns come in their order in key_columns, so key_types[i] is the type of
        // key_columns[i], with type modifiers kept.
        for (const auto& k : nlohmann::json::parse(rows->get(i, 2))) {
            t.key_columns.push_back(k["name"].get<std::string>());
            t.key_types.push_back(k["type"].get<std::string>());
        }
        t.filter_columns = nlohmann::json::parse(rows->get(i, 3)).get<std::vector<std::string>>();
        t.columns = nlohmann::json::parse(rows->get(i, 4));
        out.push_back(std::move(t));
    }
    // A failed commit discards the rows read.
    if (auto c = tx->commit(); !c) return c.error();
    return out;
}

Result<void> TableCatalog::reload() {
    // The loader runs outside mutex_, so lookups proceed during a slow read; on failure the old
    // map, loaded_ and reloads_ stay as they were.
    auto tables = loader_();
    if (!tables) return tables.error();
    std::lock_guard lock(mutex_);
    // Clearing first drops tables no longer published; holders of an old shared_ptr keep their
    // TableInfo.
    tables_.clear();
    for (auto& t : *tables) {
        auto key = std::make_pair(t.schema, t.table);
        tables_[key] = std::make_shared<const TableInfo>(std::move(t));
    }
    loaded_ = true;
    ++reloads_;
    return {};
}

std::shared_ptr<const TableInfo> TableCatalog::lookup(const std::string& schema,
                                                      const std::string& table) const {
    std::lock_guard lock(mutex_);
    auto it = tables_.find({schema, table});
    return it == tables_.end() ? nullptr : it->second;
}

std::shared_ptr<const TableInfo> TableCatalog::find(const std::string& schema,
                                                    const std::string& table) {
    std::uint64_t seen = 0;
    {
        std::lock_guard lock(mutex_);
        auto it = tables_.find({schema, table});
        if (it != tables_.end()) return it->second;
        // seen records the reload count at the miss, so after waiting on reload_mutex_ a changed
        // count shows another thread has just reloaded.
        seen = reloads_;
    }
    // Joins that miss at the same time share one reload: a table published a moment ago is
    // found by all of them, and a flood of joins to unknown tables is one read a second.
    std::lock_guard reloading(reload_mutex_);
    {
        std::lock_guard lock(mutex_);
        if (reloads_ != seen) {
            auto it = tables_.find({schema, table});
            return it == tables_.end() ? nullptr : it->second;
        }
        auto now = std::chrono::steady_clock::now();
        // last_reload_ is set before the reload runs, so a failed reload also holds back the next
        // one for a second.
        if (loaded_ && now - last_reload_ < std::chrono::seconds(1)) return nullptr;
        last_reload_ = now;
    }
    (void)reload();
    return lookup(schema, table);
}

std::vector<std::shared_ptr<const TableInfo>> TableCatalog::in_schema(const std::string& schema) {
    bool loaded = false;
    {
        std::lock_guard lock(mutex_);
        loaded = loaded_;
    }
    // Only before the first successful load does this read the database; after that, new tables
    // appear once find or reload reloads.
    if (!loaded) (void)reload();
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<const TableInfo>> out;
    for (const auto& [key, t] : tables_)
        if (key.first == schema) out.push_back(t);
    return out;
}

}  // namespace velmora::realtime
