#pragma once
// The request after it has been checked against the schema: a tree of nodes
// (the target and its embedded resources) with their filters, order and
// paging. The SQL writers work from this.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rest/ast.hpp"
#include "rest/relationships.hpp"
#include "rest/rest.hpp"
#include "rest/schema_cache.hpp"

namespace velmora::rest {

struct Node {
    const Table* table = nullptr;
    std::string from;   // FROM item without alias: "public"."tags"
    std::string alias;  // SQL alias used for column references
    std::string name;   // how query parameters address it: the alias or relation name
    std::string output_name;
    std::optional<Relationship> rel;  // how it joins its parent; empty at the root
    bool inner = false;
    bool spread = false;
    bool count_only = false;
    std::optional<bool> must_exist;  // `rel=not.is.null` / `rel=is.null`

    // Select entries in order; an entry with kind embed refers to embeds[embed_index].
    struct Entry {
        SelectItem item;
        std::size_t embed_index = 0;
    };
    std::vector<Entry> entries;
    std::vector<std::unique_ptr<Node>> embeds;

    std::vector<Condition> conditions;
    std::vector<OrderTerm> order;
    std::optional<std::int64_t> limit, offset;

    Node* child(std::string_view wanted) const {
        for (const auto& e : embeds)
            if (e->name == wanted) return e.get();
        return nullptr;
    }
};

}  // namespace velmora::rest
