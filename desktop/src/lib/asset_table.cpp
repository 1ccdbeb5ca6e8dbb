/*
 * Looks up a path by hashing it with the table's seed, then lets its bucket's displacement pair
 * choose one slot, and confirms that the stored path matches exactly.
 */
#include "lib/asset_table.hpp"

namespace velmora::desktop {

const Asset* AssetTable::find(std::string_view path) const {
    if (slots.empty() || buckets.empty()) return nullptr;
    const std::uint64_t hash = asset_path_hash(seed, path);
    const Displacement d = buckets[asset_bucket(hash, buckets.size())];
    std::int32_t index = slots[asset_slot(hash, d, slots.size())];
    if (index < 0) return nullptr;
    const Asset& candidate = assets[static_cast<std::size_t>(index)];
    return candidate.path == path ? &candidate : nullptr;
}

}  // namespace velmora::desktop
