#pragma once
// A small exposed schema for planning requests without a database: to-one, to-many and
// junction relationships, a table without a primary key, and functions of every return shape
// (scalar, void, set of rows, set of scalars, one row, a table of their own) and overloads.
#include "rest/rest.hpp"
#include "rest/schema_cache.hpp"

namespace velmora::rest::fixture {

inline constexpr const char* kSchema = R"json({
  "schema": "public",
  "tables": [
    {"name": "todos", "is_view": false, "primary_key": ["id"], "unique_keys": [["id"]], "columns": [
      {"name": "id", "type": "bigint", "nullable": false, "has_default": true, "default": "nextval('todos_id_seq'::regclass)", "position": 1},
      {"name": "title", "type": "text", "nullable": false, "has_default": false, "default": null, "position": 2},
      {"name": "done", "type": "boolean", "nullable": false, "has_default": true, "default": "false", "position": 3},
      {"name": "owner_id", "type": "uuid", "nullable": false, "has_default": true, "default": "auth.uid()", "position": 4},
      {"name": "editor_id", "type": "uuid", "nullable": true, "has_default": false, "default": null, "position": 5},
      {"name": "meta", "type": "jsonb", "nullable": true, "has_default": false, "default": null, "position": 6}]},
    {"name": "profiles", "is_view": false, "primary_key": ["id"], "unique_keys": [["id"]], "columns": [
      {"name": "id", "type": "uuid", "nullable": false, "has_default": false, "default": null, "position": 1},
      {"name": "name", "type": "text", "nullable": false, "has_default": false, "default": null, "position": 2}]},
    {"name": "tags", "is_view": false, "primary_key": ["id"], "unique_keys": [["id"]], "columns": [
      {"name": "id", "type": "integer", "nullable": false, "has_default": false, "default": null, "position": 1},
      {"name": "name", "type": "text", "nullable": false, "has_default": false, "default": null, "position": 2}]},
    {"name": "todo_tags", "is_view": false, "primary_key": ["todo_id", "tag_id"], "unique_keys": [["todo_id", "tag_id"]], "columns": [
      {"name": "todo_id", "type": "bigint", "nullable": false, "has_default": false, "default": null, "position": 1},
      {"name": "tag_id", "type": "integer", "nullable": false, "has_default": false, "default": null, "position": 2}]},
    {"name": "notes", "is_view": false, "primary_key": [], "unique_keys": [], "columns": [
      {"name": "body", "type": "text", "nullable": true, "has_default": false, "default": null, "position": 1},
      {"name": "pinned", "type": "boolean", "nullable": false, "has_default": true, "default": "false", "position": 2}]}
  ],
  "foreign_keys": [
    {"name": "todos_owner_fkey", "table": "todos", "columns": ["owner_id"], "ref_table": "profiles", "ref_columns": ["id"]},
    {"name": "todos_editor_fkey", "table": "todos", "columns": ["editor_id"], "ref_table": "profiles", "ref_columns": ["id"]},
    {"name": "todo_tags_todo_fkey", "table": "todo_tags", "columns": ["todo_id"], "ref_table": "todos", "ref_columns": ["id"]},
    {"name": "todo_tags_tag_fkey", "table": "todo_tags", "columns": ["tag_id"], "ref_table": "tags", "ref_columns": ["id"]}
  ],
  "functions": [
    {"name": "add", "args": [{"name": "a", "type": "integer", "mode": "i"}, {"name": "b", "type": "integer", "mode": "i"}],
     "defaults": 1, "return_type": "integer", "returns_set": false, "returns": "scalar", "return_table": null,
     "return_columns": [], "volatility": "i"},
    {"name": "open_todos", "args": [], "defaults": 0, "return_type": "todos", "returns_set": true, "returns": "composite",
     "return_table": "todos", "return_columns": [], "volatility": "s"},
    {"name": "touch", "args": [{"name": "id", "type": "bigint", "mode": "i"}], "defaults": 0, "return_type": "void",
     "returns_set": false, "returns": "void", "return_table": null, "return_columns": [], "volatility": "v"},
    {"name": "tag_names", "args": [], "defaults": 0, "return_type": "text", "returns_set": true, "returns": "scalar",
     "return_table": null, "return_columns": [], "volatility": "s"},
    {"name": "echo", "args": [{"name": "", "type": "json", "mode": "i"}], "defaults": 0, "return_type": "json",
     "returns_set": false, "returns": "scalar", "return_table": null, "return_columns": [], "volatility": "i"},
    {"name": "first_todo", "args": [], "defaults": 0, "return_type": "todos", "returns_set": false, "returns": "composite",
     "return_table": "todos", "return_columns": [], "volatility": "s"},
    {"name": "todo_stats", "args": [{"name": "since", "type": "date", "mode": "i"}, {"name": "done", "type": "boolean", "mode": "t"}, {"name": "n", "type": "bigint", "mode": "t"}],
     "defaults": 1, "return_type": "record", "returns_set": true, "returns": "composite", "return_table": null,
     "return_columns": [], "volatility": "s"},
    {"name": "search_todos", "args": [{"name": "q", "type": "text", "mode": "i"}], "defaults": 0, "return_type": "todos",
     "returns_set": true, "returns": "composite", "return_table": "todos", "return_columns": [], "volatility": "s"},
    {"name": "pick", "args": [{"name": "a", "type": "integer", "mode": "i"}], "defaults": 0, "return_type": "integer",
     "returns_set": false, "returns": "scalar", "return_table": null, "return_columns": [], "volatility": "i"},
    {"name": "pick", "args": [{"name": "a", "type": "integer", "mode": "i"}, {"name": "b", "type": "text", "mode": "i"}],
     "defaults": 0, "return_type": "text", "returns_set": false, "returns": "scalar", "return_table": null,
     "return_columns": [], "volatility": "i"}
  ]
})json";

inline const SchemaCache& schema_cache() {
    // A function-local static is initialised exactly once, even with concurrent first calls. The
    // returned reference stays valid for the whole test program.
    static const auto loaded = load_schema_cache(kSchema);
    return *loaded.value();
}

}  // namespace velmora::rest::fixture
