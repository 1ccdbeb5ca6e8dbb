/*
 * Turns the text of query parameters into the trees of the request model. A Cursor walks one
 * parameter's text for select lists, fields and order terms, while split_top_level cuts comma
 * lists at depth zero, outside quotes and parentheses, for in-lists, logic trees, order lists and
 * columns. Select lists and logic trees recurse, and both are capped by kMaxDepth. Every parse
 * failure is a PGRST100 error naming the parameter and its text, with details giving the position
 * or what was expected. The dump functions write the trees back as compact text.
 */
#include "rest/parser.hpp"

#include <algorithm>
#include <array>

#include "common/percent.hpp"

namespace velmora::rest {
namespace {

// The message reads "failed to parse <what> (<input>)"; the details are passed through and the
// hint stays empty.
Error parse_error(std::string_view what, std::string_view input, std::string details) {
    return Error{"PGRST100",
                 "failed to parse " + std::string(what) + " (" + std::string(input) + ")",
                 std::move(details), ""};
}

// Positions are reported one-based, so index 0 is "position 1"; any index at or past the end reads
// as the end of input.
std::string describe_position(std::string_view input, std::size_t pos) {
    if (pos >= input.size()) return "unexpected end of input";
    return "unexpected \"" + std::string(1, input[pos]) + "\" at position " +
           std::to_string(pos + 1);
}

// A cursor over one parameter's text that knows how to report where it stopped.
class Cursor {
  public:
    // Holds views only, so the parameter text must outlive the cursor and every error it builds.
    Cursor(std::string_view what, std::string_view text) : what_(what), text_(text) {}

    bool done() const { return pos_ >= text_.size(); }
    // Returning '\0' at the end lets name loops stop there, since is_name_char rejects '\0'.
    char peek() const { return done() ? '\0' : text_[pos_]; }
    bool starts_with(std::string_view s) const { return text_.substr(pos_).starts_with(s); }
    bool eat(std::string_view s) {
        if (!starts_with(s)) return false;
        pos_ += s.size();
        return true;
    }
    std::size_t pos() const { return pos_; }
    void advance(std::size_t n) { pos_ += n; }
    // Used for backtracking, as when a name turns out not to be an alias.
    void rewind(std::size_t pos) { pos_ = pos; }
    std::string_view text() const { return text_; }

    // Produces details such as: unexpected "(" at position 4, expecting a column name.
    Error fail(std::string_view expecting) const {
        return parse_error(
            what_, text_, describe_position(text_, pos_) + ", expecting " + std::string(expecting));
    }

  private:
    std::string_view what_;
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Everything except the grammar's punctuation, space and NUL counts as part of a name, so "text[]"
// reads as one name.
bool is_name_char(char c) {
    switch (c) {
        case ',':
        case '(':
        case ')':
        case '!':
        case ':':
        case '.':
        case '-':
        case '*':
        case '>':
        case '"':
        case ' ':
        case '\0':
            return false;
        default:
            return true;
    }
}

// A plain or double-quoted name; empty result means none was there.
Result<std::string> read_name(Cursor& in) {
    // Quoted names: a doubled quote yields one quote and a backslash makes the next character
    // literal, so "a""b" gives a"b.
    if (in.peek() == '"') {
        in.advance(1);
        std::string out;
        while (true) {
            if (in.done()) return in.fail("a closing double quote");
            if (in.eat("\"\"")) {  // SQL style: "" inside quotes is one "
                out += '"';
                continue;
            }
            if (in.eat("\"")) break;
            // A backslash that is the last character of the text is kept as a backslash.
            if (in.peek() == '\\' && in.pos() + 1 < in.text().size()) in.advance(1);
            out += in.peek();
            in.advance(1);
        }
        // An empty quoted name is an error, unlike an unquoted one, which only means no name was
        // there.
        if (out.empty()) return in.fail("a name");
        return out;
    }
    // An unquoted name runs up to the first non-name character and may be empty; callers decide
    // whether that is allowed.
    std::string out;
    while (!in.done() && is_name_char(in.peek())) {
        out += in.peek();
        in.advance(1);
    }
    return out;
}

Result<std::string> require_name(Cursor& in, std::string_view expecting) {
    auto name = read_name(in);
    if (!name) return name.error();
    if (name->empty()) return in.fail(expecting);
    return name;
}

// JSON path keys may be array indexes, negative ones included.
Result<std::string> read_path_key(Cursor& in) {
    std::string sign;
    // A leading '-' becomes a sign for index keys, so data->-1 gives key "-1", but a '-' that
    // begins another "->" is left for the arrow.
    if (in.peek() == '-' && !in.starts_with("->")) {
        sign = "-";
        in.advance(1);
    }
    auto key = require_name(in, "a JSON key");
    if (!key) return key.error();
    return sign + *key;
}

Result<Field> read_field(Cursor& in) {
    Field field;
    auto name = require_name(in, "a column name");
    if (!name) return name.error();
    field.name = std::move(*name);
    while (in.starts_with("->")) {
        JsonStep step;
        // "->>" is tried first because "->" is its prefix; the flag records the text form of the
        // step.
        step.as_text = in.eat("->>");
        if (!step.as_text) in.eat("->");
        auto key = read_path_key(in);
        if (!key) return key.error();
        step.key = std::move(*key);
        field.path.push_back(std::move(step));
    }
    return field;
}

// Declared ahead because an embed's children are themselves a select list.
Result<std::vector<SelectItem>> read_select_list(Cursor& in, int depth);

// Reads, in order: an optional "..." spread, a star, an optional alias, a field, and then either a
// cast for a column or hints and a parenthesised list for an embed.
Result<SelectItem> read_select_item(Cursor& in, int depth) {
    SelectItem item;
    if (in.eat("...")) item.spread = true;
    if (!item.spread && in.eat("*")) {
        item.kind = SelectItem::Kind::star;
        return item;
    }
    // `alias:` — a single colon; `::` starts a cast.
    {
        // Reads a name ahead: followed by one ':' it is an alias, otherwise the cursor goes back
        // so read_field reads it again; "total:amount::text" gives alias total, field amount, cast
        // text.
        std::size_t save = in.pos();
        auto first = read_name(in);
        if (!first) return first.error();
        if (!first->empty() && in.peek() == ':' && !in.starts_with("::")) {
            in.advance(1);
            item.alias = std::move(*first);
        } else {
            in.rewind(save);
        }
    }
    auto field = read_field(in);
    if (!field) return field.error();

    // Only a path-free field followed by '!' or '(' is an embed; "data->x(" is read as a column
    // and the '(' is left to fail later.
    bool embed_syntax = in.peek() == '!' || in.peek() == '(';
    if (!embed_syntax || !field->path.empty()) {
        // A spread must name a relation, so it needs '!' hints or '(' right after the name.
        if (item.spread) return in.fail("\"(\" after a spread relation");
        if (in.eat("::")) {
            auto type = require_name(in, "a type name");
            if (!type) return type.error();
            item.cast = std::move(*type);
            // array casts: `::text[]` arrives as name chars, nothing more to do.
        }
        item.field = std::move(*field);
        return item;
    }

    item.relation = field->name;
    // Each "!word" sets inner or left, or else becomes the hint; "client!billing!inner(*)" gives
    // hint billing and inner, and a second hint fails.
    while (in.eat("!")) {
        auto word = require_name(in, "a relationship hint or \"inner\"");
        if (!word) return word.error();
        if (*word == "inner") {
            item.inner = true;
        } else if (*word == "left") {
            item.left = true;
        } else if (item.hint.empty()) {
            item.hint = std::move(*word);
        } else {
            return in.fail("only one relationship hint");
        }
    }
    if (!in.eat("(")) return in.fail("\"(\"");
    // Only a bare "count()" with no hint is the count aggregate; "count(id)" or "count!x()" are
    // embeds of a relation named count.
    if (item.relation == "count" && item.hint.empty() && in.peek() == ')') {
        in.advance(1);
        item.kind = SelectItem::Kind::count;
        return item;
    }
    item.kind = SelectItem::Kind::embed;
    // "rel()" gives an embed with no children.
    if (in.peek() != ')') {
        auto children = read_select_list(in, depth + 1);
        if (!children) return children.error();
        item.children = std::move(*children);
    }
    if (!in.eat(")")) return in.fail("\",\" or \")\"");
    return item;
}

// Shared bound for both recursive grammars: nesting depths 0 through 16 are read and 17 fails.
constexpr int kMaxDepth = 16;

Result<std::vector<SelectItem>> read_select_list(Cursor& in, int depth) {
    if (depth > kMaxDepth) return in.fail("fewer nested embeds");
    std::vector<SelectItem> items;
    // A list is one or more items joined by commas; an empty item, such as after a trailing comma,
    // fails in read_field with "a column name".
    while (true) {
        auto item = read_select_item(in, depth);
        if (!item) return item.error();
        items.push_back(std::move(*item));
        if (!in.eat(",")) break;
    }
    return items;
}

// Splits "a,b(c,d),\"e,f\"" at top-level commas, honouring quotes and parentheses.
// `whole` and `offset` place `text` inside the parameter for error messages.
Result<std::vector<std::string_view>> split_top_level(std::string_view what, std::string_view text,
                                                      std::string_view whole = {},
                                                      std::size_t offset = 0) {
    // With no enclosing text given, positions in errors are counted within `text` itself.
    if (whole.empty()) whole = text;
    std::vector<std::string_view> parts;
    int depth = 0;
    bool quoted = false;
    std::size_t start = 0;
    // Inside quotes a backslash skips the next character, and commas and parentheses are literal.
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (c == '"')
            quoted = true;
        else if (c == '(')
            ++depth;
        else if (c == ')') {
            // A ')' with no opener is reported at its place in `whole`, hence offset + i.
            if (--depth < 0)
                return parse_error(what, whole,
                                   describe_position(whole, offset + i) + ", expecting \",\"");
        } else if (c == ',' && depth == 0) {
            // Parts are views into `text`; "a,b(c,d),\"e,f\"" yields a, b(c,d) and "e,f".
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    if (quoted)
        return parse_error(what, whole,
                           "unexpected end of input, expecting a closing double quote");
    if (depth != 0) return parse_error(what, whole, "unexpected end of input, expecting \")\"");
    // The last part is always added, so empty text gives one empty part and a trailing comma gives
    // an empty last part.
    parts.push_back(text.substr(start));
    return parts;
}

// Unquotes a "…" value (backslash escapes), or returns it as is.
std::string unquote(std::string_view v) {
    // Values not wrapped in double quotes come back unchanged, backslashes included, as does a
    // lone quote character.
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::string(v);
    std::string out;
    for (std::size_t i = 1; i + 1 < v.size(); ++i) {
        // A backslash escapes the next character unless that character is the closing quote, so
        // "a\"b" in quotes gives a"b.
        if (v[i] == '\\' && i + 2 < v.size()) ++i;
        out += v[i];
    }
    return out;
}

// The accepted filter operator names; lookups are a linear search.
constexpr std::array kOperators = {"eq",    "neq",   "gt",     "gte",       "lt",  "lte", "like",
                                   "ilike", "match", "imatch", "is",        "in",  "cs",  "cd",
                                   "ov",    "sl",    "sr",     "nxl",       "nxr", "adj", "fts",
                                   "plfts", "phfts", "wfts",   "isdistinct"};

bool known_operator(std::string_view op) {
    return std::find(kOperators.begin(), kOperators.end(), op) != kOperators.end();
}

// Only these operators accept an (any) or (all) modifier.
bool allows_quantifier(std::string_view op) {
    return op == "eq" || op == "neq" || op == "gt" || op == "gte" || op == "lt" || op == "lte" ||
           op == "like" || op == "ilike" || op == "match" || op == "imatch";
}

bool is_fts(std::string_view op) {
    return op == "fts" || op == "plfts" || op == "phfts" || op == "wfts";
}

// The operand must be wrapped in parentheses; "()" gives an empty list, and in.(1,"a,b") gives 1
// and a,b.
Result<std::vector<std::string>> parse_in_list(std::string_view whole, std::string_view operand) {
    if (operand.size() < 2 || operand.front() != '(' || operand.back() != ')')
        return parse_error("filter", whole, "expecting a list in parentheses, e.g. in.(a,b)");
    auto inner = operand.substr(1, operand.size() - 2);
    std::vector<std::string> items;
    if (inner.empty()) return items;
    // Positions in errors from this split are counted within the text inside the parentheses.
    auto parts = split_top_level("filter", inner);
    if (!parts) return parts.error();
    for (auto part : *parts) items.push_back(unquote(part));
    return items;
}

// For "not.like(any).{a*,b*}" this sets negate, op like, quantifier any and value "{a*,b*}".
Result<Filter> parse_filter_impl(Field field, std::string_view value, bool in_logic_tree) {
    Filter filter;
    filter.field = std::move(field);
    std::string_view rest = value;
    if (rest.starts_with("not.")) {
        filter.negate = true;
        rest.remove_prefix(4);
    }
    // The operator ends at the first dot after any "not.", so eq.1.5 gives operator eq and operand
    // "1.5".
    auto dot = rest.find('.');
    if (dot == std::string_view::npos)
        return parse_error("filter", value, "expecting an operator and a value, e.g. eq.1");
    std::string_view op = rest.substr(0, dot);
    std::string_view operand = rest.substr(dot + 1);
    auto paren = op.find('(');
    if (paren != std::string_view::npos) {
        if (op.back() != ')')
            return parse_error("filter", value, "expecting \")\" after the operator modifier");
        // The text between '(' and the closing ')' of the operator.
        std::string_view modifier = op.substr(paren + 1, op.size() - paren - 2);
        op = op.substr(0, paren);
        // Text search operators take a configuration name, as in fts(english).cat; other operators
        // take only any or all.
        if (is_fts(op)) {
            if (modifier.empty())
                return parse_error("filter", value, "expecting a text search configuration");
            filter.language = std::string(modifier);
        } else if ((modifier == "any" || modifier == "all") && allows_quantifier(op)) {
            filter.quantifier = std::string(modifier);
        } else {
            return parse_error("filter", value,
                               "unknown modifier \"" + std::string(modifier) +
                                   "\" for operator \"" + std::string(op) + "\"");
        }
    }
    // Checked after the modifier is stripped, so like(any) is looked up as like.
    if (!known_operator(op))
        return parse_error("filter", value, "unknown operator \"" + std::string(op) + "\"");
    filter.op = std::string(op);
    if (filter.op == "in") {
        auto items = parse_in_list(value, operand);
        if (!items) return items.error();
        filter.list = std::move(*items);
    } else if (filter.op == "is") {
        // The operand is lowercased, so is.NULL is read as null; only five values pass.
        std::string v(operand);
        std::transform(v.begin(), v.end(), v.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (v != "null" && v != "not_null" && v != "true" && v != "false" && v != "unknown")
            return parse_error("filter", value,
                               "expecting null, not_null, true, false or unknown after is.");
        filter.value = std::move(v);
    } else {
        // Inside logic trees quotes protected commas from the split, so they are removed here; a
        // top-level value keeps its quotes as given.
        filter.value = in_logic_tree ? unquote(operand) : std::string(operand);
    }
    return filter;
}

// Declared ahead because conditions contain logic trees and logic trees contain conditions.
Result<Condition> parse_condition(std::string_view whole, std::string_view text, int depth);

Result<LogicTree> parse_logic_body(bool is_or, bool negate, std::string_view whole,
                                   std::string_view value, int depth) {
    // Depth counts nested trees, starting at 0 from parse_logic.
    if (depth > kMaxDepth) return parse_error("logic tree", whole, "too deeply nested");
    if (value.size() < 2 || value.front() != '(' || value.back() != ')')
        return parse_error("logic tree", whole, "expecting a list of conditions in parentheses");
    LogicTree tree;
    tree.is_or = is_or;
    tree.negate = negate;
    // The offset is where the inner text starts within `whole`, taken from the pointers; it holds
    // because every value here is a view into `whole`.
    auto parts = split_top_level("logic tree", value.substr(1, value.size() - 2), whole,
                                 static_cast<std::size_t>(value.data() + 1 - whole.data()));
    if (!parts) return parts.error();
    for (auto part : *parts) {
        // Each nested condition goes one level deeper; "()" yields one empty part, which fails in
        // read_field.
        auto condition = parse_condition(whole, part, depth + 1);
        if (!condition) return condition.error();
        tree.children.push_back(std::move(*condition));
    }
    return tree;
}

Result<Condition> parse_condition(std::string_view whole, std::string_view text, int depth) {
    std::string_view rest = text;
    bool negate = false;
    if (rest.starts_with("not.")) {
        negate = true;
        rest.remove_prefix(4);
    }
    // The prefixes include '(', so "or(" starts a nested tree while a column named or, as in
    // or.eq.1, reads as a filter.
    for (auto [prefix, is_or] : {std::pair{"or(", true}, std::pair{"and(", false}}) {
        std::string_view p(prefix);
        if (rest.starts_with(p)) {
            // The substring keeps the '(' because parse_logic_body expects the parenthesised body.
            auto tree = parse_logic_body(is_or, negate, whole, rest.substr(p.size() - 1), depth);
            if (!tree) return tree.error();
            return Condition(std::move(*tree));
        }
    }
    // field.op.value; the field ends at the first '.' (JSON path keys hold no dots here).
    Cursor in("logic tree", text);
    auto field = read_field(in);
    // Inner errors are rebuilt so the message names the whole logic tree; only their details are
    // kept.
    if (!field) return parse_error("logic tree", whole, field.error().details);
    if (!in.eat("."))
        return parse_error(
            "logic tree", whole,
            "expecting \".\" after \"" + std::string(text.substr(0, in.pos())) + "\"");
    auto filter = parse_filter_impl(std::move(*field), text.substr(in.pos()), true);
    if (!filter) return parse_error("logic tree", whole, filter.error().details);
    return Condition(std::move(*filter));
}

// Writes the name and each path step with its arrow, such as data->>name.
void dump_field(std::string& out, const Field& f) {
    out += f.name;
    for (const auto& s : f.path) out += (s.as_text ? "->>" : "->") + s.key;
}

// Items are joined by spaces: "*", "col(name cast t as a)", "embed(rel hint h inner [children] as
// a)", "spread(…)" for spreads, and "count()" followed by any alias.
void dump_items(std::string& out, const std::vector<SelectItem>& items) {
    bool first = true;
    for (const auto& item : items) {
        if (!first) out += ' ';
        first = false;
        switch (item.kind) {
            case SelectItem::Kind::star:
                out += "*";
                // A star carries no alias and needs no closing parenthesis, so the rest of the
                // loop body is skipped.
                continue;
            case SelectItem::Kind::count:
                out += "count()";
                break;
            case SelectItem::Kind::column:
                out += "col(";
                dump_field(out, item.field);
                if (!item.cast.empty()) out += " cast " + item.cast;
                break;
            case SelectItem::Kind::embed:
                out += std::string(item.spread ? "spread(" : "embed(") + item.relation;
                if (!item.hint.empty()) out += " hint " + item.hint;
                if (item.inner) out += " inner";
                if (item.left) out += " left";
                out += " [";
                dump_items(out, item.children);
                out += "]";
                break;
        }
        if (!item.alias.empty()) out += " as " + item.alias;
        // count() is already closed by its own text.
        if (item.kind != SelectItem::Kind::count) out += ")";
    }
}

// A condition holds either a Filter or a LogicTree.
void dump_condition(std::string& out, const Condition& c) {
    if (const auto* f = std::get_if<Filter>(&c)) {
        out += dump(*f);
    } else {
        out += dump(std::get<LogicTree>(c));
    }
}

}  // namespace

// Shared with callers outside this file for malformed escapes in the path or query string.
Error bad_escape() {
    return Error{"PGRST100", "failed to parse the query string",
                 "a \"%\" must be followed by two hexadecimal digits", ""};
}

// Pieces split at '&' and then at their first '='; a piece without '=' gets an empty value, and
// empty pieces are skipped, so "a=1&&b" gives (a,1) and (b,"").
Result<std::vector<std::pair<std::string, std::string>>> parse_query_string(
    std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t start = 0;
    // The "<=" visits the piece after a trailing '&'; start then moves past the end, which ends
    // the loop.
    while (start <= query.size()) {
        auto end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        auto piece = query.substr(start, end - start);
        if (!piece.empty()) {
            auto eq = piece.find('=');
            // With no '=', substr up to npos takes the whole piece as the key.
            auto key = percent::decode(piece.substr(0, eq), percent::Plus::space);
            if (!key) return bad_escape();
            std::string value;
            if (eq != std::string_view::npos) {
                auto v = percent::decode(piece.substr(eq + 1), percent::Plus::space);
                if (!v) return bad_escape();
                value = std::move(*v);
            }
            pairs.emplace_back(std::move(*key), std::move(value));
        }
        start = end + 1;
    }
    return pairs;
}

Result<std::vector<SelectItem>> parse_select(std::string_view text) {
    Cursor in("select parameter", text);
    // An empty select parameter means every column.
    if (text.empty()) {
        SelectItem star;
        star.kind = SelectItem::Kind::star;
        return std::vector<SelectItem>{star};
    }
    auto items = read_select_list(in, 0);
    if (!items) return items.error();
    // Text left after a complete list, as in "a,b)", is an error here.
    if (!in.done()) return in.fail("\",\" or the end of the select list");
    return items;
}

Result<Field> parse_field(std::string_view text) {
    Cursor in("field", text);
    auto field = read_field(in);
    if (!field) return field.error();
    if (!in.done()) return in.fail("\"->\", \"->>\" or the end of the field");
    return field;
}

Result<Filter> parse_filter(Field field, std::string_view value) {
    return parse_filter_impl(std::move(field), value, false);
}

Result<LogicTree> parse_logic(bool is_or, bool negate, std::string_view value) {
    return parse_logic_body(is_or, negate, value, value, 0);
}

// "name.desc.nullslast,id" gives two terms; modifiers come in any order and a later one overrides
// an earlier one of the same kind.
Result<std::vector<OrderTerm>> parse_order(std::string_view text) {
    std::vector<OrderTerm> terms;
    auto parts = split_top_level("order", text);
    if (!parts) return parts.error();
    for (auto part : *parts) {
        Cursor in("order", part);
        auto field = read_field(in);
        if (!field) return parse_error("order", text, field.error().details);
        OrderTerm term;
        term.field = std::move(*field);
        // eat matches prefixes, so "ascending" consumes "asc" and the leftover "ending" fails the
        // check after the loop.
        while (in.eat(".")) {
            if (in.eat("asc"))
                term.descending = false;
            else if (in.eat("desc"))
                term.descending = true;
            else if (in.eat("nullsfirst"))
                term.nulls_first = true;
            else if (in.eat("nullslast"))
                term.nulls_first = false;
            else
                return parse_error("order", text,
                                   describe_position(part, in.pos()) +
                                       ", expecting asc, desc, nullsfirst or nullslast");
        }
        if (!in.done())
            return parse_error("order", text,
                               describe_position(part, in.pos()) + ", expecting \".\" or \",\"");
        terms.push_back(std::move(term));
    }
    return terms;
}

// "a,\"b c\"" gives a and b c; an empty entry, as in "a,,b", fails.
Result<std::vector<std::string>> parse_columns(std::string_view text) {
    std::vector<std::string> columns;
    auto parts = split_top_level("columns parameter", text);
    if (!parts) return parts.error();
    for (auto part : *parts) {
        auto name = unquote(part);
        if (name.empty()) return parse_error("columns parameter", text, "expecting a column name");
        columns.push_back(std::move(name));
    }
    return columns;
}

std::string dump(const std::vector<SelectItem>& items) {
    std::string out;
    dump_items(out, items);
    return out;
}

std::string dump(const Field& field) {
    std::string out;
    dump_field(out, field);
    return out;
}

// Writes, for example, "not eq(any) data->x '5'", with a text search configuration in brackets and
// in-lists joined by '|'.
std::string dump(const Filter& f) {
    std::string out = f.negate ? "not " : "";
    out += f.op;
    if (!f.quantifier.empty()) out += "(" + f.quantifier + ")";
    if (!f.language.empty()) out += "[" + f.language + "]";
    out += " ";
    dump_field(out, f.field);
    if (f.op == "in") {
        out += " [";
        for (std::size_t i = 0; i < f.list.size(); ++i) out += (i ? "|" : "") + f.list[i];
        out += "]";
    } else {
        out += " '" + f.value + "'";
    }
    return out;
}

// Nested trees print as "or(…, and(…))", with a leading "not " when negated.
std::string dump(const LogicTree& tree) {
    std::string out = tree.negate ? "not " : "";
    out += tree.is_or ? "or(" : "and(";
    for (std::size_t i = 0; i < tree.children.size(); ++i) {
        if (i) out += ", ";
        dump_condition(out, tree.children[i]);
    }
    return out + ")";
}

std::string dump(const std::vector<OrderTerm>& terms) {
    std::string out;
    for (const auto& t : terms) {
        if (!out.empty()) out += ' ';
        dump_field(out, t.field);
        out += t.descending ? " desc" : " asc";
        // Null ordering is printed only when a term set it.
        if (t.nulls_first) out += *t.nulls_first ? " nullsfirst" : " nullslast";
    }
    return out;
}

}  // namespace velmora::rest
