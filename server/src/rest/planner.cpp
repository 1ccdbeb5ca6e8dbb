// plan(): from a request to one SQL statement whose single row is
// (body text, rows in this page, total rows or NULL). The request is read first
// (request_reader.*), checked against the schema into a tree of nodes here, and
// written by the SQL writers (sql_writer.*, sql_insert.*, sql_update.*, sql_call.*).
#include <algorithm>
#include <nlohmann/json.hpp>

#include "common/percent.hpp"
#include "rest/overload.hpp"
#include "rest/parser.hpp"
#include "rest/request_model.hpp"
#include "rest/request_reader.hpp"
#include "rest/sql_call.hpp"
#include "rest/sql_insert.hpp"
#include "rest/sql_update.hpp"
#include "rest/sql_writer.hpp"

namespace velmora::rest {
namespace {

// PGRST108 answers a filter, order or limit whose path names something the select list did not
// embed.
Error not_embedded(std::string_view name) {
    return Error{
        "PGRST108", "'" + std::string(name) + "' is not an embedded resource in this request", "",
        "Verify that '" + std::string(name) + "' is included in the 'select' query parameter."};
}

// PGRST204 answers a body or columns key that the table lacks.
Error column_not_in_cache(const Table& table, const std::string& column) {
    return Error{
        "PGRST204",
        "Could not find the '" + column + "' column of '" + table.name + "' in the schema cache",
        "", ""};
}

// One planner serves one request; the request and cache are held by reference and must outlive
// run(). run() fills query_, prefer_ and accept_ before any plan_ method reads them, and every SQL
// parameter is collected into params_ through sql_ and the write builders.
class Planner {
  public:
    // sql_ is built on params_, which is declared before it and so already exists.
    Planner(const Request& request, const SchemaCache& cache)
        : req_(request), cache_(cache), sql_(params_) {}

    Result<Plan> run();

  private:
    Result<std::unique_ptr<Node>> build_node(const Table& table, std::string from,
                                             std::string alias,
                                             const std::vector<SelectItem>& items);
    Result<void> apply_query(Node& root, bool is_rpc_get, const Function* fn);
    std::optional<std::string> count_from(std::string from) const;

    Result<Plan> plan_read(const Table& table);
    Result<Plan> plan_write(const Table& table);
    Result<Plan> plan_rpc(std::string_view name);

    Result<WriteSql> insert_statement(const Table& table, const nlohmann::json& body);
    Result<std::vector<std::string>> insert_columns(const Table& table,
                                                    const nlohmann::json& body) const;
    Result<std::vector<std::string>> conflict_columns(const Table& table) const;
    Result<WriteSql> update_statement(const Table& table, const nlohmann::json& body,
                                      const Node& root);
    Result<WriteSql> delete_statement(const Table& table, const Node& root);

    std::string target(const Table& table) const {
        return qualified_name(cache_.schema, table.name);
    }

    const Request& req_;
    const SchemaCache& cache_;
    Params params_;
    SqlWriter sql_;
    QueryParts query_;
    Preferences prefer_;
    AcceptChoice accept_;
    // Numbers embed aliases across the whole request, so nested embeds never share an alias.
    int alias_counter_ = 0;
    // Owns the tables made for function results, keeping node pointers to them valid while the
    // planner lives.
    std::vector<std::unique_ptr<Table>> synthetic_;
};

// Non-embed items become entries directly; each embed is resolved through the schema cache, given
// a fresh alias such as "_1", filled by a recursive call with its own children, and linked to its
// entry by index into embeds.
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
        // The child is first built empty to fix its from and alias, which the second call below
        // reuses for its children.
        auto child = build_node(*rel->target, target(*rel->target),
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
            // Building again on the child's own from and alias lets its entries refer to it;
            // nested embeds advance the shared counter further.
            auto filled = build_node(*rel->target, c.from, c.alias, item.children);
            if (!filled) return filled.error();
            c.entries = std::move((*filled)->entries);
            c.embeds = std::move((*filled)->embeds);
        }
        // A spread is allowed only over a to-one relationship.
        if (c.spread && !rel->to_one)
            return Error{"PGRST119",
                         "A spread operation on '" + item.relation + "' is not possible",
                         "'" + table.name + "' and '" + item.relation +
                             "' do not form a many-to-one or one-to-one relationship",
                         ""};
        if (c.spread && !c.embeds.empty())
            return Error{"PGRST100", "failed to parse select parameter (" + query_.select + ")",
                         "a spread relation may hold columns only", ""};
        // Names must be unique among siblings: "client(id),client(name)" fails, while
        // "c2:client(name)" alongside "client(id)" passes.
        if (node->child(c.name))
            return Error{"PGRST100", "failed to parse select parameter (" + query_.select + ")",
                         "'" + c.name + "' is embedded twice; give one of them an alias", ""};
        // The entry stores the embed's index so output keeps the order of the select list.
        node->entries.push_back({item, node->embeds.size()});
        node->embeds.push_back(std::move(*child));
    }
    return node;
}

// Each query item applies to the node its path names, so an order item with path client orders the
// client embed. On a function GET, top-level items naming an input argument are arguments and are
// skipped.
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
            // Order terms accumulate across repeated order items, while limit and offset keep the
            // last value given.
            node->order.insert(node->order.end(), terms->begin(), terms->end());
        } else if (item.key == "limit") {
            auto v = read_count("limit", item.value);
            if (!v) return v.error();
            node->limit = *v;
        } else if (item.key == "offset") {
            auto v = read_count("offset", item.value);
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

// The total is counted only when the client asked for it.
std::optional<std::string> Planner::count_from(std::string from) const {
    // An empty count preference means no total is computed.
    if (prefer_.count.empty()) return std::nullopt;
    return from;
}

Result<Plan> Planner::plan_read(const Table& table) {
    auto items = parse_select(query_.select);
    if (!items) return items.error();
    // The root reads the schema-qualified table and uses the table's own name as its alias.
    auto root = build_node(table, target(table), table.name, *items);
    if (!root) return root.error();
    if (auto applied = apply_query(**root, false, nullptr); !applied) return applied.error();
    auto range = read_range(req_.range);
    if (!range) return range.error();
    // The Range header applies only when the query set neither offset nor limit.
    if (*range && !(*root)->offset && !(*root)->limit) {
        if ((*range)->first) (*root)->offset = (*range)->first;
        (*root)->limit = (*range)->count;
    }
    if (req_.method == "HEAD") accept_.shape = BodyShape::none;
    // The same from serves as the outer source and as the count source.
    const std::string from = (*root)->from;  // the table's own name is its alias
    auto sql = sql_.outer_select(**root, {.shape = accept_.shape,
                                          .strip_nulls = accept_.strip_nulls,
                                          .from = from,
                                          .filtered = true,
                                          .count_from = count_from(from)});
    if (!sql) return sql.error();
    Plan p;
    p.sql = std::move(*sql);
    p.read_only = true;
    // Offset defaults to 0 while limit stays absent when unset.
    p.offset = (*root)->offset.value_or(0);
    p.limit = (*root)->limit;
    p.shape = accept_.shape;
    return p;
}

// columns= wins; otherwise the keys of every row are merged in first-seen order, so
// [{"a":1},{"b":2,"a":3}] gives a then b. Each name must exist in the table.
Result<std::vector<std::string>> Planner::insert_columns(const Table& table,
                                                         const nlohmann::json& body) const {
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
        if (!table.column(c)) return column_not_in_cache(table, c);
    return columns;
}

// on_conflict=, or the primary key.
Result<std::vector<std::string>> Planner::conflict_columns(const Table& table) const {
    // on_conflict= overrides the primary key; with neither there is nothing to match conflicts on.
    std::vector<std::string> conflict = query_.on_conflict.value_or(table.primary_key);
    if (conflict.empty())
        return Error{
            "PGRST100", "failed to parse on_conflict parameter",
            "'" + table.name + "' has no primary key; name the conflict columns with on_conflict",
            ""};
    for (const auto& c : conflict)
        if (!table.column(c)) return unknown_column(table, c);
    return conflict;
}

// With no columns, a single {} inserts one row of defaults, [] inserts nothing and changes no
// rows, and an array of empty objects is refused.
Result<WriteSql> Planner::insert_statement(const Table& table, const nlohmann::json& body) {
    auto columns = insert_columns(table, body);
    if (!columns) return columns.error();
    if (columns->empty()) {
        if (body.is_object()) return WriteSql{insert_defaults_sql(target(table))};
        if (body.empty()) return WriteSql{no_rows_sql(table, target(table)), false};
        return invalid_body("every row to insert needs at least one column");
    }
    InsertRows rows;
    rows.table = &table;
    rows.target = target(table);
    rows.columns = std::move(*columns);
    // A single object is wrapped so the insert always reads an array, taken from the raw body
    // text.
    rows.rows_json = body.is_object() ? "[" + req_.body + "]" : req_.body;
    rows.missing_default = prefer_.missing_default;
    // Prefer resolution or PUT makes an upsert; the do-nothing flag is set only for
    // ignore-duplicates.
    if (!prefer_.resolution.empty() || req_.method == "PUT") {
        auto conflict = conflict_columns(table);
        if (!conflict) return conflict.error();
        rows.on_conflict =
            InsertRows::OnConflict{std::move(*conflict), prefer_.resolution == "ignore-duplicates"};
    }
    return WriteSql{insert_sql(rows, params_)};
}

Result<WriteSql> Planner::update_statement(const Table& table, const nlohmann::json& body,
                                           const Node& root) {
    // An update takes one object of new values, applied to every row the filters match.
    if (!body.is_object()) return invalid_body("an update takes one JSON object");
    // Rendered before the body is looked at: its parameters come first, even when an empty
    // body then changes nothing.
    auto where = sql_.where(root);
    if (!where) return where.error();
    // An empty object updates nothing and returns a statement that changes no rows.
    if (body.empty()) return WriteSql{no_rows_sql(table, target(table)), false};
    std::vector<std::string> columns;
    // Every key must be a column; columns follow the JSON object's iteration order.
    for (auto it = body.begin(); it != body.end(); ++it) {
        if (!table.column(it.key())) return column_not_in_cache(table, it.key());
        columns.push_back(it.key());
    }
    return WriteSql{update_sql(target(table), columns, req_.body, *where, params_)};
}

Result<WriteSql> Planner::delete_statement(const Table& table, const Node& root) {
    auto where = sql_.where(root);
    if (!where) return where.error();
    return WriteSql{delete_sql(target(table), *where)};
}

// Checks the body's shape, builds the select tree over the written rows, applies filters, then
// wraps the insert, update or delete in a statement whose outer select shapes the returned rows.
Result<Plan> Planner::plan_write(const Table& table) {
    const std::string& method = req_.method;
    nlohmann::json body;
    // A DELETE body is not read.
    if (method != "DELETE") {
        auto parsed = read_body(req_.body);
        if (!parsed) return parsed.error();
        body = std::move(*parsed);
        if (!body.is_object() && !body.is_array())
            return invalid_body("expecting a JSON object or an array of objects");
        if (body.is_array())
            for (const auto& row : body)
                if (!row.is_object()) return invalid_body("expecting an array of JSON objects");
        if (method == "PUT" && !body.is_object()) return invalid_body("PUT takes one JSON object");
    }
    auto items = parse_select(query_.select);
    if (!items) return items.error();
    // The root reads from the written rows under kSourceName, not from the table, so returned rows
    // are the changed ones.
    auto root = build_node(table, std::string(kSourceName), table.name, *items);
    if (!root) return root.error();
    if (auto applied = apply_query(**root, false, nullptr); !applied) return applied.error();
    if ((*root)->limit || (*root)->offset)
        return Error{"PGRST100", "failed to parse limit parameter",
                     "limit and offset apply to reads only", ""};

    // run() admits only six methods and sends GET and HEAD to plan_read, so the last branch here
    // is DELETE.
    auto dml = method == "POST" || method == "PUT" ? insert_statement(table, body)
               : method == "PATCH"                 ? update_statement(table, body, **root)
                                                   : delete_statement(table, **root);
    if (!dml) return dml.error();

    const bool representation = prefer_.return_ == "representation";
    const BodyShape shape = representation ? accept_.shape : BodyShape::none;
    // Rows are read back for a representation, a count or the max-affected check.
    const bool needs_rows =
        representation || !prefer_.count.empty() || prefer_.max_affected.has_value();
    Plan p;
    // This branch is taken only when the statement changes rows; a statement that changes none
    // goes to the outer select without RETURNING.
    if (!needs_rows && dml->changes_rows) {
        // No RETURNING: inserting or changing rows the user may not read back stays allowed.
        p.sql = with_source(dml->sql, kNoBodyRow);
    } else {
        const std::string alias = quote_ident(table.name);
        auto outer =
            sql_.outer_select(**root, {.shape = shape,
                                       .strip_nulls = accept_.strip_nulls,
                                       .from = std::string(kSourceName) + " AS " + alias,
                                       .filtered = false,
                                       .count_from = count_from(std::string(kSourceName))});
        if (!outer) return outer.error();
        // filtered=false because the DML's WHERE already chose the rows that RETURNING feeds to
        // the outer select.
        p.sql = with_source(dml->changes_rows ? dml->sql + " RETURNING " + alias + ".*" : dml->sql,
                            *outer);
    }
    p.is_write = true;
    p.shape = shape;
    // POST answers 201; other writes answer 200 with a representation and 204 without.
    p.success_status = method == "POST" ? 201 : (representation ? 200 : 204);
    return p;
}

// Gathers argument names, picks the overload, builds the call, then either returns one value or
// runs the call as a row source shaped like a read.
Result<Plan> Planner::plan_rpc(std::string_view name) {
    const bool is_get = req_.method == "GET" || req_.method == "HEAD";
    // On GET the body stays an empty object and the arguments come from the query.
    nlohmann::json body = nlohmann::json::object();
    if (!is_get) {
        auto parsed = read_arguments_body(req_.body);
        if (!parsed) return parsed.error();
        body = std::move(*parsed);
    }
    // A POST body that is not an object offers no names, leaving only a whole-body overload to
    // match.
    std::vector<std::string> given;
    if (is_get) {
        for (const auto& [k, v] : query_.rpc_args) given.push_back(k);
    } else if (body.is_object()) {
        for (auto it = body.begin(); it != body.end(); ++it) given.push_back(it.key());
    }

    const Overload chosen = choose_overload(cache_, name, given, is_get);
    // Checked after the choice so that a whole-body overload can take JSON that is not an object,
    // such as an array.
    if (!is_get && !chosen.takes_whole_body && !body.is_object())
        return invalid_body("expecting a JSON object of named arguments");
    if (!chosen.function) return no_matching_function(cache_, name, given);
    const Function& fn = *chosen.function;

    const std::string call =
        chosen.takes_whole_body ? call_with_whole_body(fn, cache_.schema, req_.body, params_)
        : is_get                ? call_with_query_args(fn, cache_.schema, query_.rpc_args, params_)
                 : call_with_body_fields(fn, cache_.schema, req_.body, given, params_);

    Plan p;
    p.read_only = is_get;
    // HEAD or return=minimal suppresses the body.
    const bool head = req_.method == "HEAD" || prefer_.return_ == "minimal";
    // A void function or a single scalar needs no row source; void answers 204 with no body.
    if (fn.returns == Function::Returns::void_ ||
        (!fn.returns_set && fn.returns == Function::Returns::scalar)) {
        const bool is_void = fn.returns == Function::Returns::void_;
        p.sql = single_value_sql(fn, call, !is_void && !head);
        p.shape = is_void || head ? BodyShape::none : BodyShape::scalar;
        p.success_status = is_void ? 204 : 200;
        return p;
    }

    // Rows: the call runs once in a CTE; filters, order and paging apply to its result.
    const Table* table = fn.return_table.empty() ? nullptr : cache_.table(fn.return_table);
    if (!table) {
        auto synthetic = std::make_unique<Table>();
        synthetic->name = fn.name;
        // A scalar result becomes a single column named after the function.
        if (fn.returns == Function::Returns::scalar) {
            Column value;
            value.name = fn.name;
            value.type = fn.return_type;
            synthetic->columns.push_back(std::move(value));
        } else {
            synthetic->columns = fn.return_columns;
        }
        table = synthetic.get();
        synthetic_.push_back(std::move(synthetic));
    }
    const bool scalar_rows = fn.returns == Function::Returns::scalar;
    std::vector<SelectItem> items;
    // A setof scalar ignores the select parameter and selects its single value column.
    if (scalar_rows) {
        SelectItem value;
        value.field.name = fn.name;
        items.push_back(std::move(value));
    } else {
        auto parsed = parse_select(query_.select);
        if (!parsed) return parsed.error();
        items = std::move(*parsed);
    }
    auto root = build_node(*table, std::string(kSourceName), fn.name, items);
    if (!root) return root.error();
    // Passing the function lets apply_query skip query items that are arguments.
    if (auto applied = apply_query(**root, is_get, &fn); !applied) return applied.error();

    if (head)
        accept_.shape = BodyShape::none;
    else if (!fn.returns_set && accept_.shape == BodyShape::array)
        accept_.shape = BodyShape::object;
    const std::string alias = quote_ident(fn.name);
    const std::string source = std::string(kSourceName) + " AS " + alias;
    OuterSelect outer{.shape = accept_.shape,
                      .strip_nulls = accept_.strip_nulls,
                      .from = source,
                      .filtered = true,
                      .count_from = count_from(source)};
    // setof scalar: an array of bare values rather than one-key objects.
    if (scalar_rows) outer.array_item = "_t." + alias;
    auto rows = sql_.outer_select(**root, outer);
    if (!rows) return rows.error();
    p.sql = with_source(call_rows_sql(fn, call), *rows);
    p.offset = (*root)->offset.value_or(0);
    p.limit = (*root)->limit;
    p.shape = accept_.shape;
    // A single composite value is the body as is, without the one-row check.
    if (!fn.returns_set && p.shape == BodyShape::object &&
        req_.accept.find("vnd.pgrst.object") == std::string::npos)
        p.shape = BodyShape::scalar;
    return p;
}

// Order: method, profile, query, preferences and Accept, then the decoded path picks the plan;
// parameters and Preference-Applied entries are attached after planning.
Result<Plan> Planner::run() {
    const std::string& method = req_.method;
    if (method != "GET" && method != "HEAD" && method != "POST" && method != "PATCH" &&
        method != "PUT" && method != "DELETE")
        return Error{"PGRST117", "Unsupported HTTP method: " + method, "", ""};
    // Reads use Accept-Profile and writes use Content-Profile; only the cache's own schema is
    // accepted.
    const std::string& profile =
        (method == "GET" || method == "HEAD") ? req_.accept_profile : req_.content_profile;
    if (!profile.empty() && profile != cache_.schema)
        return Error{"PGRST106", "The schema must be one of the following: " + cache_.schema, "",
                     ""};

    auto query = read_query(req_.query);
    if (!query) return query.error();
    query_ = std::move(*query);
    prefer_ = parse_prefer(req_.prefer);
    auto accept = read_accept(req_.accept);
    if (!accept) return accept.error();
    accept_ = *accept;

    auto path = percent::decode(req_.path);
    if (!path) return bad_escape();
    std::string_view resource = *path;
    while (resource.ends_with('/')) resource.remove_suffix(1);

    Result<Plan> result = Error{};
    if (resource.starts_with("rpc/")) {
        if (method != "GET" && method != "HEAD" && method != "POST")
            return Error{"PGRST101", "Only GET and POST are allowed for functions", "", ""};
        result = plan_rpc(resource.substr(4));
    } else {
        // An empty resource is answered as a missing relation.
        const Table* table = resource.empty() ? nullptr : cache_.table(resource);
        if (!table)
            return Error{
                "42P01",
                "relation \"" + cache_.schema + "." + std::string(resource) + "\" does not exist",
                "", ""};
        result = (method == "GET" || method == "HEAD") ? plan_read(*table) : plan_write(*table);
    }
    if (!result) return result;
    Plan& p = result.value();
    // Moved last so every parameter added while planning is included.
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
    // max-affected is enforced and reported only together with strict handling.
    if (prefer_.strict && prefer_.max_affected) {
        p.max_affected = prefer_.max_affected;
        p.preference_applied.push_back("handling=strict");
        p.preference_applied.push_back("max-affected=" + std::to_string(*prefer_.max_affected));
    }
    if (method == "HEAD") p.shape = BodyShape::none;
    return result;
}

}  // namespace

// A fresh planner per call starts with no parameters and an alias counter at zero.
Result<Plan> plan(const Request& request, const SchemaCache& cache) {
    Planner planner(request, cache);
    return planner.run();
}

}  // namespace velmora::rest
