#pragma once
// Finds the foreign-key path an embedded resource (`rel!hint(...)`) follows.
#include <string>

#include "common/result.hpp"
#include "rest/schema_cache.hpp"

namespace velmora::rest {

struct Relationship {
    enum class Kind { many_to_one, one_to_many, many_to_many };
    Kind kind = Kind::many_to_one;
    const Table* target = nullptr;
    // many_to_one: fk on the source; one_to_many: fk on the target;
    // many_to_many: `fk` goes junction -> source, `fk_target` junction -> target.
    const ForeignKey* fk = nullptr;
    const ForeignKey* fk_target = nullptr;
    const Table* junction = nullptr;
    bool to_one = false;
};

// `source` is the table (or a function's row type) the embed hangs from;
// `relation` is a table name or a foreign-key column of `source`.
Result<Relationship> find_relationship(const SchemaCache& cache, const Table& source,
                                       const std::string& relation, const std::string& hint);

}  // namespace velmora::rest
