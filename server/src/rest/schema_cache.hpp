#pragma once
// What the REST engine knows about the exposed schema: tables and views with
// their columns and keys, foreign keys, and functions. Loaded once from the
// json that schema_cache_sql() returns and shared read-only between requests.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "rest/rest.hpp"

namespace velmora::rest {

struct Column {
    std::string name;
    std::string type;  // castable type name, without modifiers: "integer", "text[]", "public.mood"
    bool nullable = true;
    bool has_default = false;
    std::string default_expr;  // the catalog's default expression, empty when none
    bool generated = false;    // GENERATED ALWAYS AS (...) STORED: never written
    int position = 0;
};

struct Table {
    std::string name;
    bool is_view = false;
    std::vector<Column> columns;
    std::vector<std::string> primary_key;
    std::vector<std::vector<std::string>> unique_keys;  // primary key included

    const Column* column(std::string_view name) const;
    bool is_unique(const std::vector<std::string>& columns) const;
};

struct ForeignKey {
    std::string name;
    std::string table;
    std::vector<std::string> columns;
    std::string ref_table;
    std::vector<std::string> ref_columns;
};

struct FunctionArg {
    std::string name;
    std::string type;
    char mode = 'i';  // i o b v t, as in pg_proc.proargmodes
    bool has_default = false;
    bool is_input() const { return mode == 'i' || mode == 'b' || mode == 'v'; }
};

struct Function {
    enum class Returns { scalar, composite, void_ };
    std::string name;
    std::vector<FunctionArg> args;
    std::string return_type;
    bool returns_set = false;
    Returns returns = Returns::scalar;
    std::string return_table;            // the table whose row type it returns, if any
    std::vector<Column> return_columns;  // columns of a composite result
    char volatility = 'v';               // i s v
};

struct SchemaCache {
    std::string schema = "public";
    std::map<std::string, Table, std::less<>> tables;
    std::vector<ForeignKey> foreign_keys;
    std::multimap<std::string, Function, std::less<>> functions;

    const Table* table(std::string_view name) const;
};

}  // namespace velmora::rest
