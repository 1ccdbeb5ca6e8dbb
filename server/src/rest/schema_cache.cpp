/*
 * Holds the engine's view of the exposed schema: schema_cache_sql() is the one catalog query, and
 * load_schema_cache() parses its json into tables, foreign keys and functions, using read_column
 * and read_function for each entry. The cache is built in full before it is handed out as a shared
 * pointer to const, and any json error drops it and returns an Error instead. The lookup methods
 * on Table and SchemaCache only read, so many requests can use one cache.
 */
#include "rest/schema_cache.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace velmora::rest {

// Scans in column order for an exact, case-sensitive name and returns null when none matches. The
// pointer is valid only as long as the Table is.
const Column* Table::column(std::string_view wanted) const {
    for (const auto& c : columns)
        if (c.name == wanted) return &c;
    return nullptr;
}

// Compares sorted copies of both sides, so order does not matter but the match must be exact. With
// unique_keys [["id"], ["org","slug"]], cols ["slug","org"] sorts to ["org","slug"] and returns
// true, while ["id","org"] returns false even though it contains a key.
bool Table::is_unique(const std::vector<std::string>& cols) const {
    auto sorted = cols;
    std::sort(sorted.begin(), sorted.end());
    for (auto key : unique_keys) {
        std::sort(key.begin(), key.end());
        if (key == sorted) return true;
    }
    return false;
}

// std::less<> lets find take the string_view directly without building a std::string; an unknown
// name gives null.
const Table* SchemaCache::table(std::string_view name) const {
    auto it = tables.find(name);
    return it == tables.end() ? nullptr : &it->second;
}

// Type names are printed without modifiers (a varchar(3) cast would silently
// truncate a filter value); bpchar keeps its own name because "character"
// alone means char(1).
std::string_view schema_cache_sql() {
    // Only relations in public of kind table, partitioned table, view, materialized view or
    // foreign table are listed, and a foreign key appears only when both of its ends are among
    // them. Identity and generated columns count as having a default: an identity column's default
    // becomes nextval on its sequence, and a generated column's default stays NULL. Unique keys
    // skip partial indexes but include the primary key. Only plain functions are listed; their
    // argument types come from proallargtypes when present, so OUT arguments appear too.
    return R"SQL(
WITH type_names AS (
  SELECT t.oid,
         CASE WHEN t.oid = 'bpchar'::regtype THEN 'bpchar'
              WHEN t.oid = 'bpchar[]'::regtype THEN 'bpchar[]'
              ELSE format_type(t.oid, NULL) END AS name
  FROM pg_type t
),
rels AS (
  SELECT c.oid, c.relname, c.relkind FROM pg_class c
  WHERE c.relnamespace = 'public'::regnamespace AND c.relkind IN ('r', 'p', 'v', 'm', 'f')
)
SELECT json_build_object(
  'schema', 'public',
  'tables', coalesce((SELECT json_agg(json_build_object(
      'name', r.relname,
      'is_view', r.relkind IN ('v', 'm'),
      'columns', (SELECT coalesce(json_agg(json_build_object(
            'name', a.attname, 'type', tn.name, 'nullable', NOT a.attnotnull,
            'has_default', d.adbin IS NOT NULL OR a.attidentity <> '' OR a.attgenerated <> '',
            'default', CASE WHEN a.attidentity <> '' THEN format('nextval(%L::regclass)',
                  pg_get_serial_sequence(format('%I.%I', 'public', r.relname), a.attname))
                WHEN a.attgenerated = '' THEN pg_get_expr(d.adbin, d.adrelid) END,
            'generated', a.attgenerated <> '', 'position', a.attnum) ORDER BY a.attnum), '[]')
          FROM pg_attribute a
          JOIN type_names tn ON tn.oid = a.atttypid
          LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum
          WHERE a.attrelid = r.oid AND a.attnum > 0 AND NOT a.attisdropped),
      'primary_key', (SELECT coalesce(json_agg(a.attname ORDER BY k.ord), '[]')
          FROM pg_index i, unnest(i.indkey) WITH ORDINALITY k(attnum, ord), pg_attribute a
          WHERE i.indrelid = r.oid AND i.indisprimary AND a.attrelid = r.oid AND a.attnum = k.attnum),
      'unique_keys', (SELECT coalesce(json_agg(u.cols), '[]') FROM (
          SELECT json_agg(a.attname ORDER BY k.ord) AS cols
          FROM pg_index i, unnest(i.indkey) WITH ORDINALITY k(attnum, ord), pg_attribute a
          WHERE i.indrelid = r.oid AND i.indisunique AND i.indpred IS NULL
            AND a.attrelid = r.oid AND a.attnum = k.attnum
          GROUP BY i.indexrelid) u)
    ) ORDER BY r.relname) FROM rels r), '[]'),
  'foreign_keys', coalesce((SELECT json_agg(json_build_object(
      'name', con.conname, 'table', src.relname, 'ref_table', dst.relname,
      'columns', (SELECT json_agg(a.attname ORDER BY k.ord)
          FROM unnest(con.conkey) WITH ORDINALITY k(attnum, ord)
          JOIN pg_attribute a ON a.attrelid = con.conrelid AND a.attnum = k.attnum),
      'ref_columns', (SELECT json_agg(a.attname ORDER BY k.ord)
          FROM unnest(con.confkey) WITH ORDINALITY k(attnum, ord)
          JOIN pg_attribute a ON a.attrelid = con.confrelid AND a.attnum = k.attnum)
    ) ORDER BY src.relname, con.conname)
    FROM pg_constraint con
    JOIN rels src ON src.oid = con.conrelid
    JOIN rels dst ON dst.oid = con.confrelid
    WHERE con.contype = 'f'), '[]'),
  'functions', coalesce((SELECT json_agg(json_build_object(
      'name', p.proname,
      'args', (SELECT coalesce(json_agg(json_build_object(
            'name', coalesce(p.proargnames[i], ''),
            'type', (SELECT tn.name FROM type_names tn WHERE tn.oid = all_types.t[i]),
            'mode', coalesce(p.proargmodes[i]::text, 'i')) ORDER BY i), '[]')
          FROM generate_subscripts(all_types.t, 1) i),
      'defaults', p.pronargdefaults,
      'return_type', (SELECT tn.name FROM type_names tn WHERE tn.oid = p.prorettype),
      'returns_set', p.proretset,
      'returns', CASE WHEN p.prorettype = 'void'::regtype THEN 'void'
                      WHEN rt.typrelid <> 0 OR p.prorettype = 'record'::regtype THEN 'composite'
                      ELSE 'scalar' END,
      'return_table', (SELECT rr.relname FROM rels rr WHERE rr.oid = rt.typrelid),
      'return_columns', (SELECT coalesce(json_agg(json_build_object(
            'name', a.attname, 'type', tn.name, 'position', a.attnum) ORDER BY a.attnum), '[]')
          FROM pg_attribute a JOIN type_names tn ON tn.oid = a.atttypid
          WHERE rt.typrelid <> 0 AND a.attrelid = rt.typrelid AND a.attnum > 0 AND NOT a.attisdropped),
      'volatility', p.provolatile
    ) ORDER BY p.proname, p.oid)
    FROM pg_proc p
    JOIN pg_type rt ON rt.oid = p.prorettype
    CROSS JOIN LATERAL (SELECT coalesce(p.proallargtypes,
        string_to_array(nullif(p.proargtypes::text, ''), ' ')::oid[], '{}'::oid[]) AS t) all_types
    WHERE p.pronamespace = 'public'::regnamespace AND p.prokind = 'f'), '[]')
)::text
)SQL";
}

namespace {

// A non-array value such as json null gives an empty list. A non-string element throws, and
// load_schema_cache turns that into an Error.
std::vector<std::string> string_list(const nlohmann::json& j) {
    std::vector<std::string> out;
    if (j.is_array())
        for (const auto& v : j) out.push_back(v.get<std::string>());
    return out;
}

// A missing key and json null both give an empty string, since the query emits null for things
// like a column without a default or a return type that is not a table's row.
std::string text_or_empty(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    return it == j.end() || it->is_null() ? std::string() : it->get<std::string>();
}

// Only name is required, and at() throws when it is absent; the other fields fall back to
// nullable, no default, not generated and position 0.
Column read_column(const nlohmann::json& j) {
    Column c;
    c.name = j.at("name").get<std::string>();
    c.type = text_or_empty(j, "type");
    c.nullable = j.value("nullable", true);
    c.has_default = j.value("has_default", false);
    c.default_expr = text_or_empty(j, "default");
    c.generated = j.value("generated", false);
    c.position = j.value("position", 0);
    return c;
}

Function read_function(const nlohmann::json& j) {
    Function f;
    f.name = j.at("name").get<std::string>();
    for (const auto& a : j.at("args")) {
        FunctionArg arg;
        arg.name = text_or_empty(a, "name");
        arg.type = text_or_empty(a, "type");
        auto mode = text_or_empty(a, "mode");
        // An empty mode falls back to 'i', which matches the query's coalesce for functions
        // without proargmodes.
        arg.mode = mode.empty() ? 'i' : mode[0];
        f.args.push_back(std::move(arg));
    }
    // The last `defaults` input arguments have defaults.
    int defaults = j.value("defaults", 0);
    // Walks back from the last argument and skips non-input ones, because defaults count input
    // arguments only. For (a in, b in, c out) with defaults 1, c is skipped and b is marked.
    for (auto it = f.args.rbegin(); it != f.args.rend() && defaults > 0; ++it) {
        if (!it->is_input()) continue;
        it->has_default = true;
        --defaults;
    }
    f.return_type = text_or_empty(j, "return_type");
    f.returns_set = j.value("returns_set", false);
    auto returns = text_or_empty(j, "returns");
    f.returns = returns == "void"        ? Function::Returns::void_
                : returns == "composite" ? Function::Returns::composite
                                         : Function::Returns::scalar;
    f.return_table = text_or_empty(j, "return_table");
    for (const auto& c : j.at("return_columns")) f.return_columns.push_back(read_column(c));
    if (f.return_columns.empty()) {
        // RETURNS TABLE(...) / OUT parameters describe the row instead.
        int position = 0;
        // Columns follow argument order with 1-based positions. For f(x int, OUT id int, OUT name
        // text) they are id at 1 and name at 2.
        for (const auto& a : f.args)
            if (a.mode == 'o' || a.mode == 'b' || a.mode == 't') {
                Column c;
                c.name = a.name;
                c.type = a.type;
                c.position = ++position;
                f.return_columns.push_back(std::move(c));
            }
    }
    auto vol = text_or_empty(j, "volatility");
    f.volatility = vol.empty() ? 'v' : vol[0];
    return f;
}

}  // namespace

// The tables, foreign_keys and functions keys are required; a missing key or a wrong type throws,
// and the half-filled cache is discarded.
Result<std::shared_ptr<const SchemaCache>> load_schema_cache(std::string_view text) {
    auto cache = std::make_shared<SchemaCache>();
    try {
        auto j = nlohmann::json::parse(text);
        cache->schema = j.value("schema", std::string("public"));
        for (const auto& t : j.at("tables")) {
            Table table;
            table.name = t.at("name").get<std::string>();
            table.is_view = t.value("is_view", false);
            for (const auto& c : t.at("columns")) table.columns.push_back(read_column(c));
            table.primary_key = string_list(t.at("primary_key"));
            for (const auto& u : t.at("unique_keys")) table.unique_keys.push_back(string_list(u));
            // When a name repeats, emplace keeps the first table.
            cache->tables.emplace(table.name, std::move(table));
        }
        for (const auto& f : j.at("foreign_keys")) {
            cache->foreign_keys.push_back(
                ForeignKey{f.at("name").get<std::string>(), f.at("table").get<std::string>(),
                           string_list(f.at("columns")), f.at("ref_table").get<std::string>(),
                           string_list(f.at("ref_columns"))});
        }
        for (const auto& f : j.at("functions")) {
            auto fn = read_function(f);
            // The multimap keeps overloads that share a name side by side, in the order the query
            // sorted them.
            cache->functions.emplace(fn.name, std::move(fn));
        }
    } catch (const nlohmann::json::exception& e) {
        return Error{"schema_cache", "the schema description could not be read", e.what(), ""};
    }
    return std::shared_ptr<const SchemaCache>(std::move(cache));
}

}  // namespace velmora::rest
