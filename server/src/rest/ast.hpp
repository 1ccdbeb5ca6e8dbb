#pragma once
// The parsed shape of a REST request's query grammar, before it is checked
// against the schema.
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velmora::rest {

// One step of a JSON path: `->key` (json) or `->>key` (text).
struct JsonStep {
    bool as_text = false;
    std::string key;
};

// A column, optionally followed by a JSON path: `data->a->>b`.
struct Field {
    std::string name;
    std::vector<JsonStep> path;
};

struct SelectItem {
    enum class Kind { column, star, embed, count };
    Kind kind = Kind::column;
    std::string alias;  // `alias:` prefix, empty when none
    // column
    Field field;
    std::string cast;  // `::type`
    // embed
    std::string relation;
    std::string hint;  // `!fk_name` or `!column`
    bool inner = false;
    bool left = false;
    bool spread = false;  // `...rel(...)`
    std::vector<SelectItem> children;
};

struct Filter {
    Field field;
    bool negate = false;
    std::string op;  // eq neq gt gte lt lte like ilike match imatch is isdistinct in cs cd ov
                     // sl sr nxl nxr adj fts plfts phfts wfts
    std::string quantifier;  // "any" / "all" for `op(any)` / `op(all)`, else empty
    std::string language;    // fts config: `fts(english)`
    std::string value;       // raw operand (for `in`, the items are in `list`)
    std::vector<std::string> list;
};

struct LogicTree;
using Condition = std::variant<Filter, LogicTree>;

struct LogicTree {
    bool is_or = false;
    bool negate = false;
    std::vector<Condition> children;
};

struct OrderTerm {
    Field field;
    bool descending = false;
    std::optional<bool> nulls_first;
};

}  // namespace velmora::rest
