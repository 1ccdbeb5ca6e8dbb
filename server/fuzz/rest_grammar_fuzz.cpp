// Feeds arbitrary bytes to the query-grammar parsers and to the planner.
// The first byte picks the entry point; the rest is the input. Beyond not
// crashing, a plan must never carry input text outside its parameters: every
// name in the SQL came from the schema, so a marker in the input never shows up
// outside a quoted identifier.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rest/parser.hpp"
#include "rest/rest.hpp"
#include "rest/schema_cache.hpp"

namespace {

using namespace velmora::rest;

constexpr const char* kSchema = R"json({"schema":"public","tables":[
 {"name":"todos","is_view":false,"primary_key":["id"],"unique_keys":[["id"]],"columns":[
  {"name":"id","type":"bigint","has_default":true,"default":"1"},
  {"name":"title","type":"text"},{"name":"meta","type":"jsonb"},{"name":"owner_id","type":"uuid"},
  {"name":"labels","type":"text[]"},{"name":"search","type":"tsvector"}]},
 {"name":"profiles","is_view":false,"primary_key":["id"],"unique_keys":[["id"]],"columns":[
  {"name":"id","type":"uuid"},{"name":"name","type":"text"}]},
 {"name":"tags","is_view":false,"primary_key":["id"],"unique_keys":[["id"]],"columns":[
  {"name":"id","type":"integer"},{"name":"name","type":"text"}]},
 {"name":"todo_tags","is_view":false,"primary_key":["todo_id","tag_id"],"unique_keys":[],"columns":[
  {"name":"todo_id","type":"bigint"},{"name":"tag_id","type":"integer"}]}],
"foreign_keys":[
 {"name":"todos_owner_fkey","table":"todos","columns":["owner_id"],"ref_table":"profiles","ref_columns":["id"]},
 {"name":"tt_todo","table":"todo_tags","columns":["todo_id"],"ref_table":"todos","ref_columns":["id"]},
 {"name":"tt_tag","table":"todo_tags","columns":["tag_id"],"ref_table":"tags","ref_columns":["id"]}],
"functions":[
 {"name":"fn","args":[{"name":"a","type":"integer","mode":"i"}],"defaults":1,"return_type":"todos",
  "returns_set":true,"returns":"composite","return_table":"todos","return_columns":[],"volatility":"s"}]})json";

const SchemaCache& cache() {
    static const auto loaded = load_schema_cache(kSchema);
    if (!loaded) std::abort();
    return *loaded.value();
}

// Input text that must never be pasted into SQL.
constexpr std::string_view kMarker = "zq";

void check_plan(const Request& request) {
    auto p = plan(request, cache());
    if (!p) {
        (void)error_response(p.error(), true);
        return;
    }
    // Output aliases are the one piece of input that appears in SQL, always as a
    // quoted identifier; outside those, the marker must not occur.
    std::string outside;
    for (std::size_t i = 0; i < p->sql.size(); ++i) {
        if (p->sql[i] != '"') {
            outside += p->sql[i];
            continue;
        }
        for (++i;; ++i) {
            if (i >= p->sql.size()) std::abort();  // unterminated identifier
            if (p->sql[i] == '"') {
                if (i + 1 < p->sql.size() && p->sql[i + 1] == '"')
                    ++i;
                else
                    break;
            }
        }
        outside += ' ';
    }
    if (outside.find(kMarker) != std::string::npos) std::abort();
    (void)respond(*p, {std::string("[]"), std::string("0"), std::string("0")});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 8) {
        case 0:
            (void)parse_select(input);
            break;
        case 1: {
            auto eq = input.find('=');
            auto field = parse_field(input.substr(0, eq));
            if (field && eq != std::string::npos) (void)parse_filter(*field, input.substr(eq + 1));
            break;
        }
        case 2:
            (void)parse_logic(true, false, input);
            break;
        case 3:
            (void)parse_order(input);
            break;
        case 4:
            (void)parse_query_string(input);
            break;
        case 5: {
            Request r;
            r.method = "GET";
            r.path = "todos";
            r.query = input;
            check_plan(r);
            break;
        }
        case 6: {
            Request r;
            r.method = "POST";
            r.path = "rpc/fn";
            auto split = input.find('\n');
            r.query = input.substr(0, split);
            r.body = split == std::string::npos ? "" : input.substr(split + 1);
            check_plan(r);
            break;
        }
        default: {
            Request r;
            r.method = (data[0] & 8) ? "PATCH" : "POST";
            r.path = "todos";
            r.prefer = "return=representation, missing=default";
            auto split = input.find('\n');
            r.query = input.substr(0, split);
            r.body = split == std::string::npos ? "" : input.substr(split + 1);
            check_plan(r);
            break;
        }
    }
    return 0;
}
