// plan(): from a request to one SQL statement whose single row is
// (body text, rows in this page, total rows or NULL).
#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "rest/parser.hpp"
#include "rest/request_model.hpp"
#include "rest/sql_writer.hpp"

namespace velmora::rest {
namespace {

constexpr std::string_view kSource = "pgrst_source";

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        auto end = s.find(sep, start);
        out.push_back(
            s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return out;
        start = end + 1;
    }
}

std::optional<std::int64_t> to_int(std::string_view s) {
    std::int64_t v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size() || v < 0) return std::nullopt;
    return v;
}

Result<std::int64_t> parse_count(std::string_view what, std::string_view value) {
    if (auto v = to_int(value)) return *v;
    return Error{"PGRST100",
                 "failed to parse " + std::string(what) + " parameter (" + std::string(value) + ")",
                 "expecting a non-negative integer", ""};
}

Error not_embedded(std::string_view name) {
    return Error{
        "PGRST108", "'" + std::string(name) + "' is not an embedded resource in this request", "",
        "Verify that '" + std::string(name) + "' is included in the 'select' query parameter."};
}

Error invalid_body(std::string details) {
    return Error{"PGRST102", "Empty or invalid json", std::move(details), ""};
}

struct AcceptChoice {
    BodyShape shape = BodyShape::array;
    bool strip_nulls = false;
};

Result<AcceptChoice> parse_accept(std::string_view header) {
    if (trim(header).empty()) return AcceptChoice{};
    for (auto part : split(header, ',')) {
        auto params = split(part, ';');
        auto type = trim(params[0]);
        bool stripped = false;
        for (std::size_t i = 1; i < params.size(); ++i)
            if (trim(params[i]) == "nulls=stripped") stripped = true;
        if (type == "application/json" || type == "*/*" || type == "application/*" ||
            type == "application/vnd.pgrst.array+json" || type == "application/vnd.pgrst.array")
            return AcceptChoice{BodyShape::array, stripped};
        if (type == "application/vnd.pgrst.object+json" || type == "application/vnd.pgrst.object")
            return AcceptChoice{BodyShape::object, stripped};
        if (type == "text/csv") return AcceptChoice{BodyShape::csv, false};
    }
    return Error{"PGRST107", "None of these media types are available: " + std::string(header), "",
                 ""};
}

Result<std::optional<std::pair<std::int64_t, std::optional<std::int64_t>>>> parse_range(
    std::string_view header) {
    header = trim(header);
    if (header.empty())
        return std::optional<std::pair<std::int64_t, std::optional<std::int64_t>>>{};
    if (header.starts_with("items=")) header.remove_prefix(6);
    auto dash = header.find('-');
    auto first = to_int(header.substr(0, dash));
    if (dash == std::string_view::npos || !first)
        return Error{"PGRST103", "Requested range not satisfiable", "", ""};
    auto rest = header.substr(dash + 1);
    if (rest.empty()) return std::optional{std::pair{*first, std::optional<std::int64_t>{}}};
    auto last = to_int(rest);
    if (!last || *last < *first)
        return Error{"PGRST103", "Requested range not satisfiable", "", ""};
    return std::optional{std::pair{*first, std::optional<std::int64_t>{*last - *first + 1}}};
}

// Everything in the query string, sorted by what it addresses.
struct QueryParts {
    std::string select;
    bool has_select = false;
    std::optional<std::vector<std::string>> columns;
    std::optional<std::vector<std::string>> on_conflict;
    struct Addressed {
        std::vector<std::string> path;  // embed names from the root
        std::string key;                // order | limit | offset | or | and | a filter's field
        bool negate = false;            // not.or / not.and
        std::string value;
    };
    std::vector<Addressed> items;
    std::vector<std::pair<std::string, std::string>> rpc_args;  // GET rpc candidates
};

Result<QueryParts> split_query(std::string_view query) {
    auto pairs = parse_query_string(query);
    if (!pairs) return pairs.error();
    QueryParts parts;
    for (auto& [key, value] : *pairs) {
        if (key == "select") {
            // The client strips whitespace itself; do the same for hand-written URLs.
            std::string compact;
            bool quoted = false;
            for (char c : value) {
                if (c == '"') quoted = !quoted;
                if (!quoted && (c == ' ' || c == '\n' || c == '\t')) continue;
                compact += c;
            }
            parts.select = std::move(compact);
            parts.has_select = true;
            continue;
        }
        if (key == "columns" || key == "on_conflict") {
            auto list = parse_columns(value);
            if (!list) return list.error();
            (key == "columns" ? parts.columns : parts.on_conflict) = std::move(*list);
            continue;
        }
        auto arrow = key.find("->");
        std::string_view head = std::string_view(key).substr(0, arrow);
        std::string tail = arrow == std::string::npos ? "" : key.substr(arrow);
        auto segments = split(head, '.');
        QueryParts::Addressed item;
        item.value = value;
        std::string last(segments.back());
        segments.pop_back();
        if (tail.empty() && (last == "or" || last == "and") && !segments.empty() &&
            segments.back() == "not") {
            item.negate = true;
            segments.pop_back();
        }
        for (auto s : segments) item.path.emplace_back(s);
        item.key = last + tail;
        if (item.path.empty() && tail.empty()) parts.rpc_args.emplace_back(key, value);
        parts.items.push_back(std::move(item));
    }
    return parts;
}

Preferences parse_prefer_impl(std::string_view header) {
    Preferences p;
    for (auto token : split(header, ',')) {
        token = trim(token);
        auto eq = token.find('=');
        if (eq == std::string_view::npos) continue;
        auto key = trim(token.substr(0, eq));
        auto value = trim(token.substr(eq + 1));
        if (key == "return")
            p.return_ = value;
        else if (key == "count")
            p.count = value;
        else if (key == "resolution")
            p.resolution = value;
        else if (key == "missing")
            p.missing_default = value == "default";
        else if (key == "tx")
            p.rollback = value == "rollback";
        else if (key == "handling")
            p.strict = value == "strict";
        else if (key == "max-affected")
            p.max_affected = to_int(value);
    }
    return p;
}

class Planner {
  public:
    Planner(const Request& request, const SchemaCache& cache)
        : req_(request), cache_(cache), sql_(params_) {}

    Result<Plan> run();

  private:
    Result<std::unique_ptr<Node>> build_node(const Table& table, std::string from,
                                             std::string alias,
                                             const std::vector<SelectItem>& items);
    Result<void> apply_query(Node& root, bool is_rpc_get, const Function* fn);
    Result<std::string> outer_select(const Node& root, BodyShape shape, std::string_view from,
                                     bool filtered, std::string_view total_from);
    std::string body_expression(BodyShape shape, bool strip) const;

    Result<Plan> plan_read(const Table& table);
    Result<Plan> plan_write(const Table& table);
    Result<Plan> plan_rpc(std::string_view name);

    Result<std::string> insert_statement(const Table& table, const nlohmann::json& body);
    Result<std::string> update_statement(const Table& table, const nlohmann::json& body,
                                         const Node& root);

    const Request& req_;
    const SchemaCache& cache_;
    Params params_;
    SqlWriter sql_;
    QueryParts query_;
    Preferences prefer_;
    AcceptChoice accept_;
    int alias_counter_ = 0;
    std::vector<std::unique_ptr<Table>> synthetic_;
};

std::string qualified(const SchemaCache& cache, std::string_view name) {
    return quote_ident(cache.schema) + "." + quote_ident(name);
}

Result<std::unique_ptr<Node>> Planner::build_node(const Table& table, std::string from,
                                                  std::string alias,
                                                  const std::vector<SelectItem>& items) {
    auto node = std::make_unique<Node>();
    node->table = &table;
    node->from = std::move(from);
    node->alias = std::move(alias);
    for (const auto& item : items) {
        if (item.kind == SelectItem::Kind::count)
            return Error{"PGRST123", "Use of aggregate functions is not allowed", "", ""};
        if (item.kind != SelectItem::Kind::embed) {
            node->entries.push_back({item, 0});
            continue;
        }
        auto rel = find_relationship(cache_, table, item.relation, item.hint);
        if (!rel) return rel.error();
        auto child = build_node(*rel->target, qualified(cache_, rel->target->name),
                                "_" + std::to_string(++alias_counter_), {});
        if (!child) return child.error();
        Node& c = **child;
        c.rel = *rel;
        c.inner = item.inner;
        c.spread = item.spread;
        c.name = item.alias.empty() ? item.relation : item.alias;
        c.output_name = c.name;
        // `rel(count)` counts the related rows unless the table has a column of that name.
        if (item.children.size() == 1 && item.children[0].kind == SelectItem::Kind::column &&
            item.children[0].field.name == "count" && item.children[0].field.path.empty() &&
            item.children[0].alias.empty() && !rel->target->column("count")) {
            c.count_only = true;
        } else {
            auto filled = build_node(*rel->target, c.from, c.alias, item.children);
            if (!filled) return filled.error();
            c.entries = std::move((*filled)->entries);
            c.embeds = std::move((*filled)->embeds);
        }
        if (c.spread && !rel->to_one)
            return Error{"PGRST119",
                         "A spread operation on '" + item.relation + "' is not possible",
                         "'" + table.name + "' and '" + item.relation +
                             "' do not form a many-to-one or one-to-one relationship",
                         ""};
        if (c.spread && !c.embeds.empty())
            return Error{"PGRST100", "failed to parse select parameter (" + query_.select + ")",
                         "a spread relation may hold columns only", ""};
        if (node->child(c.name))
            return Error{"PGRST100", "failed to parse select parameter (" + query_.select + ")",
                         "'" + c.name + "' is embedded twice; give one of them an alias", ""};
        node->entries.push_back({item, node->embeds.size()});
        node->embeds.push_back(std::move(*child));
    }
    return node;
}

Result<void> Planner::apply_query(Node& root, bool is_rpc_get, const Function* fn) {
    for (const auto& item : query_.items) {
        if (is_rpc_get && item.path.empty() && fn &&
            std::any_of(fn->args.begin(), fn->args.end(),
                        [&](const FunctionArg& a) { return a.is_input() && a.name == item.key; }))
            continue;
        Node* node = &root;
        for (const auto& name : item.path) {
            node = node->child(name);
            if (!node) return not_embedded(name);
        }
        if (item.key == "order") {
            auto terms = parse_order(item.value);
            if (!terms) return terms.error();
            node->order.insert(node->order.end(), terms->begin(), terms->end());
        } else if (item.key == "limit") {
            auto v = parse_count("limit", item.value);
            if (!v) return v.error();
            node->limit = *v;
        } else if (item.key == "offset") {
            auto v = parse_count("offset", item.value);
            if (!v) return v.error();
            node->offset = *v;
        } else if (item.key == "or" || item.key == "and") {
            auto tree = parse_logic(item.key == "or", item.negate, item.value);
            if (!tree) return tree.error();
            node->conditions.emplace_back(std::move(*tree));
        } else {
            auto field = parse_field(item.key);
            if (!field) return field.error();
            auto filter = parse_filter(std::move(*field), item.value);
            if (!filter) return filter.error();
            // `rel=not.is.null` / `rel=is.null` test whether related rows exist.
            if (filter->field.path.empty() && filter->op == "is" && filter->value == "null") {
                if (Node* child = node->child(filter->field.name)) {
                    child->must_exist = filter->negate;
                    continue;
                }
            }
            node->conditions.emplace_back(std::move(*filter));
        }
    }
    return {};
}

std::string Planner::body_expression(BodyShape shape, bool strip) const {
    std::string agg;
    switch (shape) {
        case BodyShape::array:
            agg = "coalesce(json_agg(_t), '[]')";
            break;
        case BodyShape::object:
            agg = "(json_agg(_t)->0)";
            break;
        default:
            return "NULL::text";
    }
    if (strip) agg = "json_strip_nulls(" + agg + ")";
    return agg + "::text";
}

// SELECT body, page count, total FROM (SELECT list FROM from WHERE … ORDER … LIMIT …) AS _t
Result<std::string> Planner::outer_select(const Node& root, BodyShape shape, std::string_view from,
                                          bool filtered, std::string_view total_from) {
    auto list = sql_.select_list(root);
    if (!list) return list.error();
    std::string where;
    if (filtered) {
        auto w = sql_.where(root);
        if (!w) return w.error();
        if (!w->empty()) where = " WHERE " + *w;
    }
    auto tail = sql_.order_and_paging(root);
    if (!tail) return tail.error();
    std::string total = "NULL::bigint";
    if (!prefer_.count.empty() && !total_from.empty())
        total = "(SELECT count(*) FROM " + std::string(total_from) + where + ")";
    std::string body = body_expression(shape, accept_.strip_nulls);
    if (shape == BodyShape::csv) {
        return Error{"PGRST107", "None of these media types are available: text/csv", "", ""};
    }
    return "SELECT " + body + ", count(*), " + total + " FROM (SELECT " + *list + " FROM " +
           std::string(from) + where + *tail + ") AS _t";
}

Result<Plan> Planner::plan_read(const Table& table) {
    auto items = parse_select(query_.select);
    if (!items) return items.error();
    auto root = build_node(table, qualified(cache_, table.name), table.name, *items);
    if (!root) return root.error();
    if (auto applied = apply_query(**root, false, nullptr); !applied) return applied.error();
    auto range = parse_range(req_.range);
    if (!range) return range.error();
    if (*range && !(*root)->offset && !(*root)->limit) {
        if ((*range)->first) (*root)->offset = (*range)->first;
        (*root)->limit = (*range)->second;
    }
    if (req_.method == "HEAD") accept_.shape = BodyShape::none;
    const std::string from = (*root)->from;  // the table's own name is its alias
    auto sql = outer_select(**root, accept_.shape, from, true, from);
    if (!sql) return sql.error();
    Plan p;
    p.sql = std::move(*sql);
    p.read_only = true;
    p.offset = (*root)->offset.value_or(0);
    p.limit = (*root)->limit;
    p.shape = accept_.shape;
    return p;
}

Result<std::string> Planner::insert_statement(const Table& table, const nlohmann::json& body) {
    std::vector<std::string> columns;
    if (query_.columns) {
        columns = *query_.columns;
    } else {
        auto add_keys = [&](const nlohmann::json& obj) {
            for (auto it = obj.begin(); it != obj.end(); ++it)
                if (std::find(columns.begin(), columns.end(), it.key()) == columns.end())
                    columns.push_back(it.key());
        };
        if (body.is_object())
            add_keys(body);
        else
            for (const auto& row : body) add_keys(row);
    }
    for (const auto& c : columns)
        if (!table.column(c))
            return Error{
                "PGRST204",
                "Could not find the '" + c + "' column of '" + table.name + "' in the schema cache",
                "", ""};

    const std::string target = qualified(cache_, table.name);
    if (columns.empty()) {
        if (body.is_object()) return "INSERT INTO " + target + " DEFAULT VALUES";
        if (body.empty())
            return "SELECT " + quote_ident(table.name) + ".* FROM " + target + " WHERE false";
        return invalid_body("every row to insert needs at least one column");
    }
    std::string payload = body.is_object() ? "[" + req_.body + "]" : req_.body;
    std::string list, values;
    for (const auto& c : columns) list += (list.empty() ? "" : ", ") + quote_ident(c);
    std::string sql = "INSERT INTO " + target + " (" + list + ") SELECT ";
    if (prefer_.missing_default) {
        // Keys absent from a row take the column's default rather than NULL.
        for (const auto& name : columns) {
            const Column& c = *table.column(name);
            std::string value = "_r." + quote_ident(name);
            if (!c.default_expr.empty())
                value = "CASE WHEN _j.e ? " + quote_literal(name) + " THEN " + value + " ELSE " +
                        c.default_expr + " END";
            values += (values.empty() ? "" : ", ") + value;
        }
        sql += values + " FROM jsonb_array_elements(" + params_.add(payload, "jsonb") +
               ") AS _j(e), jsonb_populate_record(NULL::" + target + ", _j.e) AS _r";
    } else {
        sql += list + " FROM json_populate_recordset(NULL::" + target + ", " +
               params_.add(payload, "json") + ")";
    }
    if (!prefer_.resolution.empty() || req_.method == "PUT") {
        std::vector<std::string> conflict = query_.on_conflict.value_or(table.primary_key);
        if (conflict.empty())
            return Error{"PGRST100", "failed to parse on_conflict parameter",
                         "'" + table.name +
                             "' has no primary key; name the conflict columns with on_conflict",
                         ""};
        std::string target_cols;
        for (const auto& c : conflict) {
            if (!table.column(c)) return unknown_column(table, c);
            target_cols += (target_cols.empty() ? "" : ", ") + quote_ident(c);
        }
        sql += " ON CONFLICT (" + target_cols + ") ";
        if (prefer_.resolution == "ignore-duplicates") {
            sql += "DO NOTHING";
        } else {
            // The conflict columns already match; updating them would only re-check keys.
            std::string set;
            for (const auto& c : columns)
                if (std::find(conflict.begin(), conflict.end(), c) == conflict.end())
                    set += (set.empty() ? "" : ", ") + quote_ident(c) + " = EXCLUDED." +
                           quote_ident(c);
            if (set.empty())
                set =
                    quote_ident(conflict.front()) + " = EXCLUDED." + quote_ident(conflict.front());
            sql += "DO UPDATE SET " + set;
        }
    }
    return sql;
}

Result<std::string> Planner::update_statement(const Table& table, const nlohmann::json& body,
                                              const Node& root) {
    if (!body.is_object()) return invalid_body("an update takes one JSON object");
    const std::string target = qualified(cache_, table.name);
    auto where = sql_.where(root);
    if (!where) return where.error();
    const std::string where_sql = where->empty() ? "" : " WHERE " + *where;
    if (body.empty())
        return "SELECT " + quote_ident(table.name) + ".* FROM " + target + " WHERE false";
    std::string set;
    for (auto it = body.begin(); it != body.end(); ++it) {
        if (!table.column(it.key()))
            return Error{"PGRST204",
                         "Could not find the '" + it.key() + "' column of '" + table.name +
                             "' in the schema cache",
                         "", ""};
        set += (set.empty() ? "" : ", ") + quote_ident(it.key()) + " = _r." + quote_ident(it.key());
    }
    return "UPDATE " + target + " SET " + set + " FROM json_populate_record(NULL::" + target +
           ", " + params_.add(req_.body, "json") + ") AS _r" + where_sql;
}

Result<Plan> Planner::plan_write(const Table& table) {
    const std::string& method = req_.method;
    nlohmann::json body;
    if (method != "DELETE") {
        body = nlohmann::json::parse(req_.body, nullptr, false);
        if (body.is_discarded()) return invalid_body("the request body is not valid JSON");
        if (!body.is_object() && !body.is_array())
            return invalid_body("expecting a JSON object or an array of objects");
        if (body.is_array())
            for (const auto& row : body)
                if (!row.is_object()) return invalid_body("expecting an array of JSON objects");
        if (method == "PUT" && !body.is_object()) return invalid_body("PUT takes one JSON object");
    }
    auto items = parse_select(query_.select);
    if (!items) return items.error();
    auto root = build_node(table, std::string(kSource), table.name, *items);
    if (!root) return root.error();
    if (auto applied = apply_query(**root, false, nullptr); !applied) return applied.error();
    if ((*root)->limit || (*root)->offset)
        return Error{"PGRST100", "failed to parse limit parameter",
                     "limit and offset apply to reads only", ""};

    Result<std::string> dml = std::string();
    if (method == "POST" || method == "PUT")
        dml = insert_statement(table, body);
    else if (method == "PATCH")
        dml = update_statement(table, body, **root);
    else {
        auto where = sql_.where(**root);
        if (!where) return where.error();
        dml = "DELETE FROM " + qualified(cache_, table.name) +
              (where->empty() ? "" : " WHERE " + *where);
    }
    if (!dml) return dml.error();

    const bool representation = prefer_.return_ == "representation";
    const BodyShape shape = representation ? accept_.shape : BodyShape::none;
    const bool needs_rows =
        representation || !prefer_.count.empty() || prefer_.max_affected.has_value();
    const bool plain_dml = !dml->starts_with("SELECT");
    Plan p;
    if (!needs_rows && plain_dml) {
        // No RETURNING: inserting or changing rows the user may not read back stays allowed.
        p.sql = "WITH pgrst_source AS (" + *dml + ") SELECT NULL::text, NULL::bigint, NULL::bigint";
    } else {
        std::string source =
            *dml + (plain_dml ? " RETURNING " + quote_ident(table.name) + ".*" : "");
        auto outer = outer_select(
            **root, shape, std::string(kSource) + " AS " + quote_ident(table.name), false, kSource);
        if (!outer) return outer.error();
        p.sql = "WITH pgrst_source AS (" + source + ") " + *outer;
    }
    p.is_write = true;
    p.shape = shape;
    p.success_status = method == "POST" ? 201 : (representation ? 200 : 204);
    return p;
}

Result<Plan> Planner::plan_rpc(std::string_view name) {
    const bool is_get = req_.method == "GET" || req_.method == "HEAD";
    nlohmann::json body = nlohmann::json::object();
    if (!is_get && !trim(req_.body).empty()) {
        body = nlohmann::json::parse(req_.body, nullptr, false);
        if (body.is_discarded()) return invalid_body("the request body is not valid JSON");
    }
    std::vector<std::string> given;
    if (is_get) {
        for (const auto& [k, v] : query_.rpc_args) given.push_back(k);
    } else if (body.is_object()) {
        for (auto it = body.begin(); it != body.end(); ++it) given.push_back(it.key());
    }

    // Pick the overload whose named inputs cover the arguments given.
    const Function* fn = nullptr;
    bool single_json = false;
    auto [lo, hi] = cache_.functions.equal_range(name);
    for (auto it = lo; it != hi && !fn; ++it) {
        const Function& f = it->second;
        std::vector<const FunctionArg*> inputs;
        for (const auto& a : f.args)
            if (a.is_input()) inputs.push_back(&a);
        if (!is_get && inputs.size() == 1 && inputs[0]->name.empty() &&
            (inputs[0]->type == "json" || inputs[0]->type == "jsonb")) {
            fn = &f;
            single_json = true;
            break;
        }
        bool ok = std::all_of(inputs.begin(), inputs.end(), [&](const FunctionArg* a) {
            return a->has_default || std::find(given.begin(), given.end(), a->name) != given.end();
        });
        if (!is_get)
            ok = ok && std::all_of(given.begin(), given.end(), [&](const std::string& g) {
                     return std::any_of(inputs.begin(), inputs.end(),
                                        [&](const FunctionArg* a) { return a->name == g; });
                 });
        if (ok) fn = &f;
    }
    if (!is_get && !single_json && !body.is_object())
        return invalid_body("expecting a JSON object of named arguments");
    if (!fn) {
        std::string list;
        for (const auto& g : given) list += (list.empty() ? "" : ", ") + g;
        return Error{"PGRST202",
                     "Could not find the function " + cache_.schema + "." + std::string(name) +
                         "(" + list + ") in the schema cache",
                     "Searched for the function " + cache_.schema + "." + std::string(name) +
                         (given.empty() ? " without parameters" : " with parameters " + list) +
                         " or with a single unnamed json/jsonb parameter, but no matches were "
                         "found in the schema cache.",
                     ""};
    }

    // The call, with arguments typed by the function's own signature.
    std::string from_args, call_args;
    if (single_json) {
        call_args = params_.add(req_.body.empty() ? "{}" : req_.body, fn->args.front().type);
    } else if (is_get) {
        for (const auto& a : fn->args) {
            if (!a.is_input()) continue;
            auto it = std::find_if(query_.rpc_args.begin(), query_.rpc_args.end(),
                                   [&](const auto& kv) { return kv.first == a.name; });
            if (it == query_.rpc_args.end()) continue;
            call_args += (call_args.empty() ? "" : ", ") + quote_ident(a.name) +
                         " := " + params_.add(it->second, a.type);
        }
    } else {
        std::string record;
        for (const auto& a : fn->args) {
            if (!a.is_input() || std::find(given.begin(), given.end(), a.name) == given.end())
                continue;
            record += (record.empty() ? "" : ", ") + quote_ident(a.name) + " " + a.type;
            call_args += (call_args.empty() ? "" : ", ") + quote_ident(a.name) + " := _a." +
                         quote_ident(a.name);
        }
        if (!record.empty())
            from_args =
                "json_to_record(" + params_.add(req_.body, "json") + ") AS _a(" + record + "), ";
    }
    const std::string alias = quote_ident(fn->name);
    const std::string call =
        from_args + qualified(cache_, fn->name) + "(" + call_args + ") AS " + alias;

    Plan p;
    p.read_only = is_get;
    const bool head = req_.method == "HEAD" || prefer_.return_ == "minimal";
    if (fn->returns == Function::Returns::void_ ||
        (!fn->returns_set && fn->returns == Function::Returns::scalar)) {
        const bool is_void = fn->returns == Function::Returns::void_;
        p.sql = "SELECT " +
                std::string(is_void || head ? "NULL::text"
                                            : "to_json(" + alias + "." + alias + ")::text") +
                ", 1::bigint, 1::bigint FROM " + call;
        p.shape = is_void || head ? BodyShape::none : BodyShape::scalar;
        p.success_status = is_void ? 204 : 200;
        return p;
    }

    // Rows: the call runs once in a CTE; filters, order and paging apply to its result.
    const Table* table = fn->return_table.empty() ? nullptr : cache_.table(fn->return_table);
    if (!table) {
        auto synthetic = std::make_unique<Table>();
        synthetic->name = fn->name;
        if (fn->returns == Function::Returns::scalar) {
            Column value;
            value.name = fn->name;
            value.type = fn->return_type;
            synthetic->columns.push_back(std::move(value));
        } else {
            synthetic->columns = fn->return_columns;
        }
        table = synthetic.get();
        synthetic_.push_back(std::move(synthetic));
    }
    const bool scalar_rows = fn->returns == Function::Returns::scalar;
    std::vector<SelectItem> items;
    if (scalar_rows) {
        SelectItem value;
        value.field.name = fn->name;
        items.push_back(std::move(value));
    } else {
        auto parsed = parse_select(query_.select);
        if (!parsed) return parsed.error();
        items = std::move(*parsed);
    }
    auto root = build_node(*table, std::string(kSource), fn->name, items);
    if (!root) return root.error();
    if (auto applied = apply_query(**root, is_get, fn); !applied) return applied.error();

    if (head)
        accept_.shape = BodyShape::none;
    else if (!fn->returns_set && accept_.shape == BodyShape::array)
        accept_.shape = BodyShape::object;
    const std::string source = std::string(kSource) + " AS " + alias;
    auto outer = outer_select(**root, accept_.shape, source, true, source);
    if (!outer) return outer.error();
    std::string sql = std::move(*outer);
    if (scalar_rows && accept_.shape == BodyShape::array) {
        // setof scalar: an array of bare values rather than one-key objects.
        const std::string agg = "coalesce(json_agg(_t)";
        sql.replace(sql.find(agg), agg.size(), "coalesce(json_agg(_t." + alias + ")");
    }
    p.sql = "WITH pgrst_source AS (SELECT " + alias + ".* FROM " + call + ") " + sql;
    p.offset = (*root)->offset.value_or(0);
    p.limit = (*root)->limit;
    p.shape = accept_.shape;
    // A single composite value is the body as is, without the one-row check.
    if (!fn->returns_set && p.shape == BodyShape::object &&
        req_.accept.find("vnd.pgrst.object") == std::string::npos)
        p.shape = BodyShape::scalar;
    return p;
}

Result<Plan> Planner::run() {
    const std::string& method = req_.method;
    if (method != "GET" && method != "HEAD" && method != "POST" && method != "PATCH" &&
        method != "PUT" && method != "DELETE")
        return Error{"PGRST117", "Unsupported HTTP method: " + method, "", ""};
    const std::string& profile =
        (method == "GET" || method == "HEAD") ? req_.accept_profile : req_.content_profile;
    if (!profile.empty() && profile != cache_.schema)
        return Error{"PGRST106", "The schema must be one of the following: " + cache_.schema, "",
                     ""};

    auto query = split_query(req_.query);
    if (!query) return query.error();
    query_ = std::move(*query);
    prefer_ = parse_prefer_impl(req_.prefer);
    if (!prefer_.count.empty() && prefer_.count != "exact" && prefer_.count != "planned" &&
        prefer_.count != "estimated")
        prefer_.count.clear();
    auto accept = parse_accept(req_.accept);
    if (!accept) return accept.error();
    accept_ = *accept;

    auto path = percent_decode(req_.path, false);
    if (!path) return path.error();
    std::string_view target = *path;
    while (target.ends_with('/')) target.remove_suffix(1);

    Result<Plan> result = Error{};
    if (target.starts_with("rpc/")) {
        if (method != "GET" && method != "HEAD" && method != "POST")
            return Error{"PGRST101", "Only GET and POST are allowed for functions", "", ""};
        result = plan_rpc(target.substr(4));
    } else {
        const Table* table = target.empty() ? nullptr : cache_.table(target);
        if (!table)
            return Error{
                "42P01",
                "relation \"" + cache_.schema + "." + std::string(target) + "\" does not exist", "",
                ""};
        result = (method == "GET" || method == "HEAD") ? plan_read(*table) : plan_write(*table);
    }
    if (!result) return result;
    Plan& p = result.value();
    p.params = std::move(params_.values());
    p.rollback = prefer_.rollback;
    p.count_requested = !prefer_.count.empty();
    if (p.count_requested) p.preference_applied.push_back("count=" + prefer_.count);
    if (!prefer_.return_.empty() && p.is_write)
        p.preference_applied.push_back("return=" + prefer_.return_);
    if (!prefer_.resolution.empty() && p.is_write)
        p.preference_applied.push_back("resolution=" + prefer_.resolution);
    if (prefer_.missing_default && p.is_write) p.preference_applied.push_back("missing=default");
    if (prefer_.rollback) p.preference_applied.push_back("tx=rollback");
    if (prefer_.strict && prefer_.max_affected) {
        p.max_affected = prefer_.max_affected;
        p.preference_applied.push_back("handling=strict");
        p.preference_applied.push_back("max-affected=" + std::to_string(*prefer_.max_affected));
    }
    if (method == "HEAD") p.shape = BodyShape::none;
    return result;
}

}  // namespace

Preferences parse_prefer(std::string_view header) {
    return parse_prefer_impl(header);
}

Result<Plan> plan(const Request& request, const SchemaCache& cache) {
    Planner planner(request, cache);
    return planner.run();
}

}  // namespace velmora::rest
