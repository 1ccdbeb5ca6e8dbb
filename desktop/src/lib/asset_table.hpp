#pragma once
// The web application's build output, compiled into the program by the embed-assets build
// step: every file Brotli-compressed, found by exact path in constant time through a
// perfect hash (one 64-bit seed, one displacement pair per bucket, no collisions).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace velmora::desktop {

struct Asset {
    std::string_view path;      // "/index.html", "/assets/index-abc123.js", ...
    const unsigned char* data;  // Brotli stream
    std::size_t compressed_size;
    std::size_t size;  // once decompressed
};

struct Displacement {
    std::uint32_t d0;
    std::uint32_t d1;
};

struct AssetTable {
    std::span<const Asset> assets;
    std::span<const Displacement> buckets;
    std::span<const std::int32_t> slots;  // slot → index into assets, -1 when empty
    std::uint64_t seed = 0;
    // One CSP source expression per script file: 'sha256-<base64>'.
    std::span<const std::string_view> script_hashes;

    const Asset* find(std::string_view path) const;
};

// FNV-1a over the seed's bytes and then the path; shared with the build step.
constexpr std::uint64_t asset_path_hash(std::uint64_t seed, std::string_view path) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (int i = 0; i < 8; ++i) {
        h ^= (seed >> (8 * i)) & 0xFF;
        h *= 0x100000001b3ull;
    }
    for (char c : path) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    return h;
}

// Where a path lands: its bucket picks the displacement pair that places it in a slot.
constexpr std::size_t asset_bucket(std::uint64_t hash, std::size_t bucket_count) {
    return static_cast<std::size_t>(hash % bucket_count);
}
constexpr std::size_t asset_slot(std::uint64_t hash, Displacement d, std::size_t slot_count) {
    std::uint64_t f1 = (hash >> 21) & 0x1FFFFF;
    std::uint64_t f2 = ((hash >> 42) & 0x1FFFFF) | 1;
    return static_cast<std::size_t>((f1 + d.d0 * f2 + d.d1) % slot_count);
}

// The table compiled into this program (generated source).
const AssetTable& embedded_assets();

}  // namespace velmora::desktop
