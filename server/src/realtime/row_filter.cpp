/*
 * Parses a subscription filter written column=op.value into a RowFilter and tests change values
 * against it. parse_row_filter stores the operand strings in values and, at the same index, their
 * numeric readings in numbers. FilterValue::of prepares a change value once, as its JSON, its
 * printed text and, when that text parses, a number. matches compares numerically when both sides
 * are numbers and by text otherwise, while `is` inspects the JSON itself.
 */
#include "realtime/row_filter.hpp"

#include <charconv>
#include <optional>

namespace velmora::realtime {
namespace {

Error bad(std::string why) {
    return Error{"bad_filter", "invalid filter: " + why};
}

// The text form PostgreSQL would print for a JSON scalar.
std::optional<std::string> text_of(const nlohmann::json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    // Numbers print through dump, so 42 gives "42"; null, arrays and objects have no text and
    // yield nullopt.
    if (v.is_number()) return v.dump();
    return std::nullopt;
}

std::optional<double> number_of(std::string_view s) {
    double d = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    // The whole string must be consumed, so "12abc" and "" are not numbers.
    if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
    return d;
}

// <0, 0, >0; numbers compare as numbers, anything else as text.
int compare(const FilterValue& a, const std::string& b, const std::optional<double>& b_number) {
    // When both sides are numeric, "10" sorts above "9", where a text comparison would put it
    // below.
    if (a.number && b_number) return *a.number < *b_number ? -1 : *a.number > *b_number ? 1 : 0;
    return a.text->compare(b);
}

Result<std::vector<std::string>> parse_list(std::string_view v) {
    if (v.size() < 2 || v.front() != '(' || v.back() != ')')
        return bad("in needs a list like in.(a,b)");
    v = v.substr(1, v.size() - 2);
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false, was_quoted = false;
    for (std::size_t i = 0; i < v.size(); ++i) {
        char c = v[i];
        if (quoted) {
            // Inside quotes a backslash takes the next character literally and a comma is data, so
            // ("a,b",c) yields a,b and c.
            if (c == '\\' && i + 1 < v.size())
                cur += v[++i];
            else if (c == '"')
                quoted = false;
            else
                cur += c;
        } else if (c == '"') {
            quoted = was_quoted = true;
        } else if (c == ',') {
            out.push_back(std::move(cur));
            cur.clear();
            was_quoted = false;
        } else {
            cur += c;
        }
    }
    if (quoted) return bad("unterminated quote");
    // A last item is kept when it has text, was quoted or follows a comma: (a,) gives a and an
    // empty string, ("") gives one empty string, and () gives none, which the next check refuses.
    if (!cur.empty() || was_quoted || !out.empty()) out.push_back(std::move(cur));
    if (out.empty()) return bad("empty list");
    if (out.size() > 100) return bad("list longer than 100 values");
    return out;
}

}  // namespace

FilterValue FilterValue::of(const nlohmann::json& value) {
    FilterValue v;
    // Only the address is kept, so the JSON passed in must outlive this FilterValue.
    v.json = &value;
    v.text = text_of(value);
    if (v.text) v.number = number_of(*v.text);
    return v;
}

bool RowFilter::matches(const FilterValue& value) const {
    if (op == Op::is) {
        // parse_row_filter leaves exactly one of null, true or false here; json must be set, as
        // FilterValue::of sets it.
        const std::string& want = values.front();
        const nlohmann::json& j = *value.json;
        if (want == "null") return j.is_null();
        if (want == "true") return j.is_boolean() && j.get<bool>();
        if (want == "false") return j.is_boolean() && !j.get<bool>();
        return false;
    }
    if (!value.text) return false;  // NULL (or a composite) never equals or orders against a value
    auto cmp = [&] { return compare(value, values.front(), numbers.front()); };
    switch (op) {
        case Op::eq:
            return cmp() == 0;
        case Op::neq:
            return cmp() != 0;
        case Op::lt:
            return cmp() < 0;
        case Op::lte:
            return cmp() <= 0;
        case Op::gt:
            return cmp() > 0;
        case Op::gte:
            return cmp() >= 0;
        case Op::in:
            // numbers has one entry per value, at the same index.
            for (std::size_t i = 0; i < values.size(); ++i)
                if (compare(value, values[i], numbers[i]) == 0) return true;
            return false;
        case Op::is:
            break;
    }
    return false;
}

Result<RowFilter> parse_row_filter(std::string_view text) {
    // Only the first '=' and the first '.' after it split the text, so id=eq.4.5 gives column id,
    // operator eq and value 4.5.
    auto eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0) return bad("expected column=operator.value");
    std::string_view column = text.substr(0, eq), rest = text.substr(eq + 1);
    auto dot = rest.find('.');
    if (dot == std::string_view::npos) return bad("expected column=operator.value");
    std::string_view op = rest.substr(0, dot), value = rest.substr(dot + 1);
    RowFilter f;
    f.column = std::string(column);
    static const std::pair<std::string_view, RowFilter::Op> kOps[] = {
        {"eq", RowFilter::Op::eq},   {"neq", RowFilter::Op::neq}, {"lt", RowFilter::Op::lt},
        {"lte", RowFilter::Op::lte}, {"gt", RowFilter::Op::gt},   {"gte", RowFilter::Op::gte},
        {"in", RowFilter::Op::in},   {"is", RowFilter::Op::is}};
    bool known = false;
    for (const auto& [name, o] : kOps)
        if (name == op) f.op = o, known = true;
    if (!known)
        return bad("operator '" + std::string(op) +
                   "' is not supported (eq, neq, lt, lte, gt, gte, in, is)");
    if (f.op == RowFilter::Op::in) {
        auto list = parse_list(value);
        if (!list) return list.error();
        f.values = std::move(*list);
    } else if (f.op == RowFilter::Op::is) {
        if (value != "null" && value != "true" && value != "false")
            return bad("is takes null, true or false");
        f.values = {std::string(value)};
    } else {
        // One pair of surrounding double quotes is stripped, so name=eq."a.b" compares against
        // a.b.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        f.values = {std::string(value)};
    }
    for (const auto& v : f.values) f.numbers.push_back(number_of(v));
    return f;
}

}  // namespace velmora::realtime
