/*
 * Resolves which foreign-key path an embed follows from `source` to `relation`, returning one
 * Relationship or a PGRST200/PGRST201 error. When `relation` names a table, it collects keys from
 * source to target (many-to-one), keys from target to source (one-to-many, to-one when the
 * target's key columns are unique), and pairs of keys through a third, non-view table
 * (many-to-many). Otherwise `relation` is read as a single-column foreign key of the source. A
 * non-empty hint narrows the candidates. The result points into `cache.foreign_keys` and the
 * cache's tables, so it is valid only while the cache lives.
 */
#include "rest/relationships.hpp"

#include <algorithm>

namespace velmora::rest {
namespace {

bool contains(const std::vector<std::string>& v, const std::string& x) {
    return std::find(v.begin(), v.end(), x) != v.end();
}

// Separates with ", " and adds nothing at the end: {"a","b"} gives "a, b", and an empty vector
// gives "".
std::string join(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) out += (out.empty() ? "" : ", ") + s;
    return out;
}

// Renders one candidate for the PGRST201 details. For one_to_many the key lives on the target, so
// its columns print on the target side and its ref_columns on the source side.
std::string describe(const Relationship& r, const Table& source) {
    switch (r.kind) {
        case Relationship::Kind::many_to_one:
            return "many-to-one via " + r.fk->name + " (" + source.name + "(" +
                   join(r.fk->columns) + ") -> " + r.target->name + "(" + join(r.fk->ref_columns) +
                   "))";
        case Relationship::Kind::one_to_many:
            return (r.to_one ? "one-to-one via " : "one-to-many via ") + r.fk->name + " (" +
                   r.target->name + "(" + join(r.fk->columns) + ") -> " + source.name + "(" +
                   join(r.fk->ref_columns) + "))";
        case Relationship::Kind::many_to_many:
            return "many-to-many via " + r.junction->name + " using " + r.fk->name + " and " +
                   r.fk_target->name;
    }
    // Reached only if `kind` holds a value outside the three enumerators.
    return {};
}

// The spelling that would pick this candidate alone. A many_to_many is named by its junction
// table, and the others by the constraint name. For example, relation "tags" with key
// "tags_owner_fk" gives 'tags!tags_owner_fk'.
std::string hint_for(const Relationship& r, const std::string& relation) {
    const std::string& name =
        r.kind == Relationship::Kind::many_to_many ? r.junction->name : r.fk->name;
    return "'" + relation + "!" + name + "'";
}

}  // namespace

Result<Relationship> find_relationship(const SchemaCache& cache, const Table& source,
                                       const std::string& relation, const std::string& hint) {
    std::vector<Relationship> found;
    if (const Table* target = cache.table(relation)) {
        for (const auto& fk : cache.foreign_keys) {
            // A hint may be the constraint name or any one of the source-side columns. When source
            // and target are the same table, a self-referencing key passes both this test and the
            // next, giving one candidate per direction.
            if (fk.table == source.name && fk.ref_table == target->name &&
                (hint.empty() || hint == fk.name || contains(fk.columns, hint)))
                found.push_back(
                    {Relationship::Kind::many_to_one, target, &fk, nullptr, nullptr, true});
            if (fk.table == target->name && fk.ref_table == source.name &&
                (hint.empty() || hint == fk.name || contains(fk.columns, hint)))
                found.push_back({Relationship::Kind::one_to_many, target, &fk, nullptr, nullptr,
                                 target->is_unique(fk.columns)});
        }
        // Junction tables: one foreign key to each side.
        for (const auto& to_source : cache.foreign_keys) {
            // Keys held by the source or the target are skipped, so the junction is always a
            // distinct third table.
            if (to_source.ref_table != source.name || to_source.table == source.name ||
                to_source.table == target->name)
                continue;
            const Table* junction = cache.table(to_source.table);
            // Views are never used as junctions, and a key whose table is not in the cache is
            // ignored.
            if (!junction || junction->is_view) continue;
            for (const auto& to_target : cache.foreign_keys) {
                // The address check stops one key from serving as both legs.
                if (&to_target == &to_source || to_target.table != junction->name ||
                    to_target.ref_table != target->name)
                    continue;
                // Here a hint may name the junction table or either key, but not a column.
                if (!hint.empty() && hint != junction->name && hint != to_source.name &&
                    hint != to_target.name)
                    continue;
                found.push_back({Relationship::Kind::many_to_many, target, &to_source, &to_target,
                                 junction, false});
            }
        }
    } else {
        // `owner_id(...)`: embed through a foreign-key column of the source.
        for (const auto& fk : cache.foreign_keys) {
            // Only single-column keys can be addressed by column, as in `owner_id(...)`. In this
            // branch the hint must be the constraint name.
            if (fk.table == source.name && fk.columns.size() == 1 && fk.columns[0] == relation &&
                (hint.empty() || hint == fk.name))
                if (const Table* t = cache.table(fk.ref_table))
                    found.push_back(
                        {Relationship::Kind::many_to_one, t, &fk, nullptr, nullptr, true});
        }
    }

    if (found.size() == 1) return found.front();
    if (found.empty()) {
        std::string details = "Searched for a foreign key relationship between '" + source.name +
                              "' and '" + relation + "'";
        if (!hint.empty()) details += " using the hint '" + hint + "'";
        details += " in the schema '" + cache.schema + "', but no matches were found.";
        return Error{"PGRST200",
                     "Could not find a relationship between '" + source.name + "' and '" +
                         relation + "' in the schema cache",
                     details, ""};
    }
    // Candidates are listed in the order found, each with its description and the hint that would
    // select it.
    std::string details, hints;
    for (const auto& r : found) {
        details += (details.empty() ? "" : "; ") + describe(r, source);
        hints += (hints.empty() ? "" : ", ") + hint_for(r, relation);
    }
    return Error{"PGRST201",
                 "Could not embed because more than one relationship was found for '" +
                     source.name + "' and '" + relation + "'",
                 details,
                 "Try changing '" + relation + "' to one of the following: " + hints +
                     ". Find the desired relationship in the 'details' key."};
}

}  // namespace velmora::rest
