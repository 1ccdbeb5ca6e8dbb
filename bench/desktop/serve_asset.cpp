// Time to serve the largest embedded asset (look-up + Brotli decompression + response)
// against a plain copy of its decompressed bytes. Prints one ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "lib/asset_server.hpp"

using namespace velmora::desktop;

int main() {
    const AssetTable& table = embedded_assets();
    // The table is taken to be non-empty; the loop keeps the first asset with the greatest
    // decompressed size.
    const Asset* largest = &table.assets.front();
    for (const auto& a : table.assets)
        if (a.size > largest->size) largest = &a;
    AssetServer server(table, "default-src 'self'");
    // Decompressed once, outside the timing; the memcpy baseline copies exactly this many bytes.
    const std::string raw = *decompress_asset(*largest);

    constexpr int kRounds = 200;
    // Returns the average microseconds per call over 200 calls of fn.
    auto time = [](auto&& fn) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kRounds; ++i) fn();
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                   .count() /
               kRounds;
    };
    std::size_t sink = 0;
    // Adding body sizes and a copied byte into sink, which is printed as the checksum, keeps the
    // timed work from being optimized away.
    double serve_us = time([&] { sink += server.serve(largest->path).body.size(); });
    std::vector<char> copy(raw.size());
    double copy_us = time([&] {
        std::memcpy(copy.data(), raw.data(), raw.size());
        sink += static_cast<unsigned char>(copy[copy.size() / 2]);
    });
    std::printf("largest asset %.*s: %zu bytes (%zu compressed)\n",
                static_cast<int>(largest->path.size()), largest->path.data(), largest->size,
                largest->compressed_size);
    std::printf("serve %.1f us, memcpy %.1f us, ratio serve/memcpy %.1f (checksum %zu)\n", serve_us,
                copy_us, serve_us / std::max(copy_us, 0.001), sink % 10);
    return 0;
}
