/*
 * Renders a checked request tree as PostgreSQL text, passing each value through the shared Params
 * so the statement holds placeholders, not data. select_list calls column_ref for columns and
 * embed for child nodes. embed renders the child through select_list, where and order_and_paging,
 * so nested resources become correlated subqueries. where caches each node's text because embed
 * and exists can both ask for the same child. outer_select wraps the root rows into one row of
 * body, page count and total.
 */
#include "rest/sql_writer.hpp"

#include <algorithm>

namespace velmora::rest {
namespace {

// Types that LIKE and regex matching can take as they are; filter casts any other column to text
// first.
bool is_text_type(std::string_view type) {
    return type == "text" || type == "character varying" || type == "bpchar" || type == "name" ||
           type == "citext";
}

// A path key of an optional minus and digits, such as 3 or -1, counts as a JSON array index; "-"
// alone or "1a" stays an object key.
bool is_index_key(std::string_view key) {
    if (key.starts_with('-')) key.remove_prefix(1);
    return !key.empty() &&
           std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Casts in select lists (`col::text`) are limited to the common built-in types,
// so that no input text is ever written into the statement as a type name.
bool is_allowed_cast(std::string_view name) {
    // Only one trailing [] is removed, so int[] is allowed but int[][] is checked as int[] and
    // refused.
    if (name.ends_with("[]")) name.remove_suffix(2);
    static constexpr std::string_view kTypes[] = {
        "text",   "varchar",   "char",        "bpchar",   "citext",  "int",     "int2",
        "int4",   "int8",      "integer",     "smallint", "bigint",  "numeric", "decimal",
        "real",   "float4",    "float8",      "bool",     "boolean", "date",    "time",
        "timetz", "timestamp", "timestamptz", "interval", "uuid",    "json",    "jsonb"};
    return std::find(std::begin(kTypes), std::end(kTypes), name) != std::end(kTypes);
}

// Maps a filter operator to its SQL symbol; any operator not listed gives an empty string.
std::string comparison(std::string_view op) {
    if (op == "eq") return "=";
    if (op == "neq") return "<>";
    if (op == "gt") return ">";
    if (op == "gte") return ">=";
    if (op == "lt") return "<";
    if (op == "lte") return "<=";
    if (op == "like") return "LIKE";
    if (op == "ilike") return "ILIKE";
    if (op == "match") return "~";
    if (op == "imatch") return "~*";
    if (op == "cs") return "@>";
    if (op == "cd") return "<@";
    if (op == "ov") return "&&";
    if (op == "sl") return "<<";
    if (op == "sr") return ">>";
    if (op == "nxl") return "&<";
    if (op == "nxr") return "&>";
    if (op == "adj") return "-|-";
    return {};
}

std::string tsquery_function(std::string_view op) {
    if (op == "plfts") return "plainto_tsquery";
    if (op == "phfts") return "phraseto_tsquery";
    if (op == "wfts") return "websearch_to_tsquery";
    return "to_tsquery";
}

std::string and_all(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : " AND ") + p;
    return out;
}

// The JSON key an item appears under: its alias, else the last path key (data->a->>b gives b),
// else the column name.
std::string output_name(const SelectItem& item) {
    if (!item.alias.empty()) return item.alias;
    if (!item.field.path.empty()) return item.field.path.back().key;
    return item.field.name;
}

std::string body_expression(const OuterSelect& outer) {
    std::string agg;
    switch (outer.shape) {
        case BodyShape::array:
            // json_agg over no rows is NULL, so an empty page is coalesced to an empty JSON array.
            agg = "coalesce(json_agg(" + outer.array_item + "), '[]')";
            break;
        case BodyShape::object:
            agg = "(json_agg(_t)->0)";
            break;
        default:
            return "NULL::text";
    }
    if (outer.strip_nulls) agg = "json_strip_nulls(" + agg + ")";
    return agg + "::text";
}

}  // namespace

std::string with_source(std::string_view source, std::string_view rest) {
    return "WITH " + std::string(kSourceName) + " AS (" + std::string(source) + ") " +
           std::string(rest);
}

std::string no_rows_sql(const Table& table, std::string_view target) {
    return "SELECT " + quote_ident(table.name) + ".* FROM " + std::string(target) + " WHERE false";
}

Error unknown_column(const Table& table, std::string_view column) {
    return Error{"42703", "column " + table.name + "." + std::string(column) + " does not exist",
                 "", ""};
}

Result<std::string> SqlWriter::column_ref(const Node& node, const Field& field, std::string* type) {
    const Column* column = node.table->column(field.name);
    if (!column) return unknown_column(*node.table, field.name);
    std::string sql = quote_ident(node.alias) + "." + quote_ident(column->name);
    std::string current = column->type;
    // For a jsonb column data with steps ->a and ->>b, each key is added as a parameter after its
    // arrow, and the reported type stays jsonb until the ->> step makes it text.
    for (const auto& step : field.path) {
        sql += step.as_text ? "->>" : "->";
        // Index keys go as integer parameters so -> picks an array element; other keys stay text
        // and pick an object field.
        sql += is_index_key(step.key) ? params_.add(step.key, "integer") : params_.add(step.key);
        if (step.as_text) current = "text";
    }
    if (type) *type = current;
    return sql;
}

Result<std::string> SqlWriter::filter(const Node& node, const Filter& f) {
    std::string type;
    // type is the left side's type after any path, and it types the value parameters below.
    auto lhs = column_ref(node, f.field, &type);
    if (!lhs) return lhs.error();
    std::string sql;
    const std::string& op = f.op;
    if (op == "is") {
        static const std::map<std::string, std::string, std::less<>> kIs = {
            {"null", "IS NULL"},
            {"not_null", "IS NOT NULL"},
            {"true", "IS TRUE"},
            {"false", "IS FALSE"},
            {"unknown", "IS UNKNOWN"}};
        sql = *lhs + " " + kIs.at(f.value);
    } else if (op == "isdistinct") {
        sql = *lhs + " IS DISTINCT FROM " + params_.add(f.value, type);
    } else if (op == "in") {
        // An empty list matches nothing and becomes the literal false; otherwise the list goes as
        // one array parameter of the left side's type, compared with = ANY.
        sql = f.list.empty()
                  ? "false"
                  : *lhs + " = ANY(" + params_.add(array_literal(f.list), type + "[]") + ")";
    } else if (op == "fts" || op == "plfts" || op == "phfts" || op == "wfts") {
        // The language, when given, is one regconfig parameter whose placeholder is used in both
        // to_tsvector and the query function.
        std::string config = f.language.empty() ? "" : params_.add(f.language, "regconfig") + ", ";
        // A tsvector column is matched as it is; any other column is converted with to_tsvector.
        std::string document = type == "tsvector" ? *lhs : "to_tsvector(" + config + *lhs + ")";
        sql = document + " @@ " + tsquery_function(op) + "(" + config + params_.add(f.value) + ")";
    } else {
        std::string sym = comparison(op);
        bool pattern = op == "like" || op == "ilike" || op == "match" || op == "imatch";
        std::string left = *lhs;
        std::string value_type = type;
        std::string value = f.value;
        if (pattern) {
            // A non-text column is cast to text, and the pattern parameter is always text.
            if (!is_text_type(type)) left += "::text";
            value_type = "text";
            // * stands for the SQL wildcard here, so a*b becomes a%b.
            if (op == "like" || op == "ilike") std::replace(value.begin(), value.end(), '*', '%');
        }
        if (!f.quantifier.empty()) {
            // Any quantifier other than any gives ALL; the value then goes as an array of the
            // value type, so eq with all compares against every element.
            std::string quant = f.quantifier == "any" ? "ANY" : "ALL";
            sql =
                left + " " + sym + " " + quant + "(" + params_.add(value, value_type + "[]") + ")";
        } else {
            sql = left + " " + sym + " " + params_.add(value, value_type);
        }
    }
    return f.negate ? "NOT (" + sql + ")" : sql;
}

Result<std::string> SqlWriter::condition(const Node& node, const Condition& c) {
    // A leaf filter is rendered directly; a logic tree recurses into each child and stops at the
    // first error.
    if (const auto* f = std::get_if<Filter>(&c)) return filter(node, *f);
    const auto& tree = std::get<LogicTree>(c);
    std::string sql;
    for (const auto& child : tree.children) {
        auto part = condition(node, child);
        if (!part) return part.error();
        sql += (sql.empty() ? "" : (tree.is_or ? " OR " : " AND ")) + *part;
    }
    // An empty tree gets the identity of its operator: false for OR, true for AND.
    if (sql.empty()) sql = tree.is_or ? "false" : "true";
    return std::string(tree.negate ? "NOT (" : "(") + sql + ")";
}

// Equality pairs linking an embedded child to its parent, pairing fk columns with ref_columns by
// position; child.rel must be set.
std::vector<std::string> SqlWriter::join_conditions(const Node& parent, const Node& child) const {
    std::vector<std::string> out;
    const Relationship& r = *child.rel;
    const std::string p = quote_ident(parent.alias);
    const std::string c = quote_ident(child.alias);
    switch (r.kind) {
        // many_to_one: the parent holds the key, so the child's referenced column equals the
        // parent's key column.
        case Relationship::Kind::many_to_one:
            for (std::size_t i = 0; i < r.fk->columns.size(); ++i)
                out.push_back(c + "." + quote_ident(r.fk->ref_columns[i]) + " = " + p + "." +
                              quote_ident(r.fk->columns[i]));
            break;
        // one_to_many: the child holds the key and points back at the parent's referenced column.
        case Relationship::Kind::one_to_many:
            for (std::size_t i = 0; i < r.fk->columns.size(); ++i)
                out.push_back(c + "." + quote_ident(r.fk->columns[i]) + " = " + p + "." +
                              quote_ident(r.fk->ref_columns[i]));
            break;
        case Relationship::Kind::many_to_many: {
            // many_to_many: the parent is linked to the junction row, aliased as the child alias
            // plus j, which embed_from joins to the child.
            const std::string j = quote_ident(child.alias + "j");
            for (std::size_t i = 0; i < r.fk->columns.size(); ++i)
                out.push_back(j + "." + quote_ident(r.fk->columns[i]) + " = " + p + "." +
                              quote_ident(r.fk->ref_columns[i]));
            break;
        }
    }
    return out;
}

std::string SqlWriter::embed_from(const Node& node) const {
    std::string sql = node.from + " AS " + quote_ident(node.alias);
    if (node.rel && node.rel->kind == Relationship::Kind::many_to_many) {
        const auto& r = *node.rel;
        const std::string j = quote_ident(node.alias + "j");
        sql += " JOIN " + quote_ident("public") + "." + quote_ident(r.junction->name) + " AS " + j +
               " ON ";
        std::vector<std::string> on;
        for (std::size_t i = 0; i < r.fk_target->columns.size(); ++i)
            on.push_back(j + "." + quote_ident(r.fk_target->columns[i]) + " = " +
                         quote_ident(node.alias) + "." + quote_ident(r.fk_target->ref_columns[i]));
        sql += and_all(on);
    }
    return sql;
}

Result<std::string> SqlWriter::where(const Node& node) {
    if (auto it = where_cache_.find(&node); it != where_cache_.end()) return it->second;
    std::vector<std::string> parts;
    for (const auto& c : node.conditions) {
        auto sql = condition(node, c);
        if (!sql) return sql.error();
        parts.push_back(*sql);
    }
    for (const auto& child : node.embeds) {
        // Only children marked inner or given an explicit must_exist become EXISTS tests here.
        if (!child->inner && !child->must_exist) continue;
        auto sql = exists(node, *child);
        if (!sql) return sql.error();
        // inner without must_exist requires a match; must_exist false turns the test into NOT
        // EXISTS.
        bool wanted = child->must_exist.value_or(true);
        parts.push_back(wanted ? *sql : "NOT " + *sql);
    }
    auto sql = and_all(parts);
    // Keyed by address, so later calls for the same node reuse this text and add no parameters
    // again.
    where_cache_.emplace(&node, sql);
    return sql;
}

Result<std::string> SqlWriter::exists(const Node& parent, const Node& child) {
    auto own = where(child);
    if (!own) return own.error();
    auto conds = join_conditions(parent, child);
    if (!own->empty()) conds.push_back(*own);
    return "EXISTS (SELECT 1 FROM " + embed_from(child) + " WHERE " + and_all(conds) + ")";
}

Result<std::string> SqlWriter::order_and_paging(const Node& node) {
    std::string sql;
    for (const auto& term : node.order) {
        auto ref = column_ref(node, term.field);
        if (!ref) return ref.error();
        sql += (sql.empty() ? " ORDER BY " : ", ") + *ref + (term.descending ? " DESC" : " ASC");
        if (term.nulls_first) sql += *term.nulls_first ? " NULLS FIRST" : " NULLS LAST";
    }
    if (node.limit) sql += " LIMIT " + params_.add(std::to_string(*node.limit), "bigint");
    if (node.offset) sql += " OFFSET " + params_.add(std::to_string(*node.offset), "bigint");
    return sql;
}

Result<std::string> SqlWriter::embed(const Node& parent, const Node& child) {
    auto own = where(child);
    if (!own) return own.error();
    auto conds = join_conditions(parent, child);
    if (!own->empty()) conds.push_back(*own);
    // Shared by every form below: the child's FROM item filtered by its join to the parent and its
    // own conditions.
    const std::string from = " FROM " + embed_from(child) + " WHERE " + and_all(conds);
    const std::string alias = quote_ident(child.alias);

    if (child.count_only) {
        std::string count = "json_build_object('count', count(*))";
        // A to-one embed gives {"count": n}; a to-many embed gives that object inside a
        // one-element array.
        if (!child.rel->to_one) count = "json_build_array(" + count + ")";
        return "(SELECT " + count + from + ") AS " + quote_ident(child.output_name);
    }
    if (child.spread) {
        // Each spread column is its own scalar subquery on the to-one row.
        std::string sql;
        for (const auto& entry : child.entries) {
            std::vector<SelectItem> items;
            // A star in a spread expands to every column of the child's table, each under its own
            // name.
            if (entry.item.kind == SelectItem::Kind::star) {
                for (const auto& col : child.table->columns) {
                    SelectItem it;
                    it.field.name = col.name;
                    items.push_back(std::move(it));
                }
            } else if (entry.item.kind == SelectItem::Kind::column) {
                items.push_back(entry.item);
            } else {
                return Error{"PGRST100", "failed to parse select parameter",
                             "a spread relation may hold columns only", ""};
            }
            for (const auto& item : items) {
                auto ref = column_ref(child, item.field);
                if (!ref) return ref.error();
                std::string expr = *ref;
                if (!item.cast.empty()) {
                    // The cast name goes into the text as written, so it must pass the fixed list
                    // first.
                    if (!is_allowed_cast(item.cast))
                        return Error{"PGRST100", "failed to parse select parameter",
                                     "unexpected type name \"" + item.cast + "\" in a cast", ""};
                    expr += "::" + item.cast;
                }
                sql += (sql.empty() ? "" : ", ") + std::string("(SELECT ") + expr + from + ") AS " +
                       quote_ident(output_name(item));
            }
        }
        return sql;
    }
    auto list = select_list(child);
    if (!list) return list.error();
    auto tail = order_and_paging(child);
    if (!tail) return tail.error();
    std::string inner = "SELECT " + *list + from + *tail;
    // A to-one embed is the child row as a JSON object, NULL when no row matches.
    if (child.rel->to_one)
        return "(SELECT to_json(" + alias + ") FROM (" + inner + ") AS " + alias + ") AS " +
               quote_ident(child.output_name);
    // A to-many embed aggregates the inner select's rows into an array, with [] when none match.
    return "(SELECT coalesce(json_agg(" + alias + "), '[]') FROM (" + inner + ") AS " + alias +
           ") AS " + quote_ident(child.output_name);
}

Result<std::string> SqlWriter::outer_select(const Node& root, const OuterSelect& outer) {
    auto list = select_list(root);
    if (!list) return list.error();
    std::string where;
    // When filtered is false, neither the page nor the total gets a WHERE.
    if (outer.filtered) {
        auto w = this->where(root);
        if (!w) return w.error();
        if (!w->empty()) where = " WHERE " + *w;
    }
    auto tail = order_and_paging(root);
    if (!tail) return tail.error();
    std::string total = "NULL::bigint";
    // The total reruns the same conditions over count_from, ignoring limit and offset; without
    // count_from it is NULL.
    if (outer.count_from) total = "(SELECT count(*) FROM " + *outer.count_from + where + ")";
    if (outer.shape == BodyShape::csv)
        return Error{"PGRST107", "None of these media types are available: text/csv", "", ""};
    // count(*) counts the rows of the page, after limit and offset, next to the body and the total
    // in one row.
    return "SELECT " + body_expression(outer) + ", count(*), " + total + " FROM (SELECT " + *list +
           " FROM " + outer.from + where + *tail + ") AS _t";
}

Result<std::string> SqlWriter::select_list(const Node& node) {
    std::string sql;
    for (const auto& entry : node.entries) {
        std::string part;
        const SelectItem& item = entry.item;
        if (item.kind == SelectItem::Kind::star) {
            part = quote_ident(node.alias) + ".*";
        } else if (item.kind == SelectItem::Kind::column) {
            auto ref = column_ref(node, item.field);
            if (!ref) return ref.error();
            part = *ref;
            if (!item.cast.empty()) {
                if (!is_allowed_cast(item.cast))
                    return Error{"PGRST100", "failed to parse select parameter",
                                 "unexpected type name \"" + item.cast + "\" in a cast", ""};
                part += "::" + item.cast;
            }
            // AS is written for an alias, a path or a cast, giving such items the key output_name
            // chooses.
            if (!item.alias.empty() || !item.field.path.empty() || !item.cast.empty())
                part += " AS " + quote_ident(output_name(item));
        } else {
            const Node& child = *node.embeds[entry.embed_index];
            if (child.entries.empty() && !child.count_only) continue;  // `rel!inner()` filters only
            auto sub = embed(node, child);
            if (!sub) return sub.error();
            part = *sub;
        }
        if (part.empty()) continue;
        sql += (sql.empty() ? "" : ", ") + part;
    }
    return sql;
}

}  // namespace velmora::rest
