// Build step: turns the web application's build output into a C++ source file holding the
// asset table (Brotli-compressed files, a perfect-hash index, and the CSP hash of every
// script). Usage: embed_assets <dist folder> <output .cpp>
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "lib/asset_table.hpp"

namespace fs = std::filesystem;
using velmora::desktop::asset_bucket;
using velmora::desktop::asset_path_hash;
using velmora::desktop::asset_slot;
using velmora::desktop::Displacement;

namespace {

struct File {
    std::string path;  // URL path
    std::string raw;
    std::string compressed;
};

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string brotli(const std::string& raw) {
    std::size_t size = BrotliEncoderMaxCompressedSize(raw.size());
    if (size == 0) size = raw.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               raw.size(), reinterpret_cast<const std::uint8_t*>(raw.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        throw std::runtime_error("brotli compression failed");
    }
    out.resize(size);
    return out;
}

std::string csp_hash(const std::string& text) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

bool is_script(const std::string& path) {
    auto ends = [&](const char* ext) {
        std::string e(ext);
        return path.size() >= e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0;
    };
    return ends(".js") || ends(".mjs");
}

// Inline <script> blocks of an HTML file (those without src) need their own hashes to run.
std::vector<std::string> inline_scripts(const std::string& html) {
    std::vector<std::string> found;
    static const std::regex tag(R"(<script\b([^>]*)>([\s\S]*?)</script>)", std::regex::icase);
    for (auto it = std::sregex_iterator(html.begin(), html.end(), tag);
         it != std::sregex_iterator(); ++it) {
        std::string attributes = (*it)[1];
        std::string body = (*it)[2];
        if (std::regex_search(attributes, std::regex(R"(\bsrc\s*=)", std::regex::icase))) continue;
        if (!body.empty()) found.push_back(body);
    }
    return found;
}

struct PerfectHash {
    std::uint64_t seed = 0;
    std::vector<Displacement> buckets;
    std::vector<std::int32_t> slots;
};

PerfectHash build_perfect_hash(const std::vector<File>& files) {
    const std::size_t n = files.size();
    const std::size_t bucket_count = std::max<std::size_t>(1, (n + 4) / 5);
    const std::size_t slot_count = std::max<std::size_t>(1, n + n / 4 + 1);
    for (std::uint64_t seed = 0x5eed;; ++seed) {
        std::vector<std::vector<std::size_t>> members(bucket_count);
        std::vector<std::uint64_t> hashes(n);
        for (std::size_t i = 0; i < n; ++i) {
            hashes[i] = asset_path_hash(seed, files[i].path);
            members[asset_bucket(hashes[i], bucket_count)].push_back(i);
        }
        std::vector<std::size_t> order(bucket_count);
        for (std::size_t b = 0; b < bucket_count; ++b) order[b] = b;
        std::sort(order.begin(), order.end(),
                  [&](auto a, auto b) { return members[a].size() > members[b].size(); });
        PerfectHash ph{seed, std::vector<Displacement>(bucket_count, {0, 0}),
                       std::vector<std::int32_t>(slot_count, -1)};
        bool placed_all = true;
        for (std::size_t b : order) {
            if (members[b].empty()) continue;
            bool placed = false;
            for (std::uint32_t d0 = 0; d0 < 64 && !placed; ++d0) {
                for (std::uint32_t d1 = 0; d1 < slot_count && !placed; ++d1) {
                    std::vector<std::size_t> taken;
                    for (std::size_t i : members[b]) {
                        std::size_t s = asset_slot(hashes[i], {d0, d1}, slot_count);
                        if (ph.slots[s] != -1 ||
                            std::find(taken.begin(), taken.end(), s) != taken.end())
                            break;
                        taken.push_back(s);
                    }
                    if (taken.size() != members[b].size()) continue;
                    for (std::size_t k = 0; k < taken.size(); ++k)
                        ph.slots[taken[k]] = static_cast<std::int32_t>(members[b][k]);
                    ph.buckets[b] = {d0, d1};
                    placed = true;
                }
            }
            if (!placed) {
                placed_all = false;
                break;
            }
        }
        if (placed_all) return ph;
    }
}

void write_bytes(std::ostream& out, const std::string& bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    out << "    \"";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0 && i % 48 == 0) out << "\"\n    \"";
        auto c = static_cast<unsigned char>(bytes[i]);
        out << "\\x" << kHex[c >> 4] << kHex[c & 15];
    }
    out << "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: embed_assets <dist folder> <output .cpp>\n";
        return 2;
    }
    if (sodium_init() < 0) {
        std::cerr << "embed_assets: libsodium failed to initialise\n";
        return 1;
    }
    const fs::path dist = argv[1];
    if (!fs::is_regular_file(dist / "index.html")) {
        std::cerr << "embed_assets: " << dist << " has no index.html\n";
        return 1;
    }
    std::vector<File> files;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        std::string rel = fs::relative(entry.path(), dist).generic_string();
        files.push_back({"/" + rel, read_file(entry.path()), {}});
    }
    std::sort(files.begin(), files.end(), [](auto& a, auto& b) { return a.path < b.path; });

    std::vector<std::string> hashes;
    std::size_t raw_total = 0, compressed_total = 0;
    for (auto& f : files) {
        f.compressed = brotli(f.raw);
        raw_total += f.raw.size();
        compressed_total += f.compressed.size();
        if (is_script(f.path)) hashes.push_back(csp_hash(f.raw));
        if (f.path.size() > 5 && f.path.ends_with(".html"))
            for (const auto& script : inline_scripts(f.raw)) hashes.push_back(csp_hash(script));
    }
    const PerfectHash ph = build_perfect_hash(files);

    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << "// Generated by embed_assets from " << dist.generic_string() << ". Do not edit.\n"
        << "// " << files.size() << " files, " << compressed_total << " bytes compressed, "
        << raw_total << " bytes decompressed.\n"
        << "#include \"lib/asset_table.hpp\"\n\nnamespace velmora::desktop {\nnamespace {\n\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        out << "// " << files[i].path << "\nconst char kData" << i << "[] =\n";
        write_bytes(out, files[i].compressed);
        out << ";\n\n";
    }
    out << "const Asset kAssets[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        out << "    {\"" << files[i].path << "\", reinterpret_cast<const unsigned char*>(kData" << i
            << "), " << files[i].compressed.size() << ", " << files[i].raw.size() << "},\n";
    }
    out << "};\n\nconstexpr Displacement kBuckets[] = {";
    for (auto d : ph.buckets) out << "{" << d.d0 << ", " << d.d1 << "}, ";
    out << "};\n\nconstexpr std::int32_t kSlots[] = {";
    for (auto s : ph.slots) out << s << ", ";
    out << "};\n\nconstexpr std::string_view kScriptHashes[] = {\n";
    for (const auto& h : hashes) out << "    \"" << h << "\",\n";
    if (hashes.empty()) out << "    \"\",\n";
    out << "};\n\n}  // namespace\n\nconst AssetTable& embedded_assets() {\n"
        << "    static const AssetTable table{kAssets, kBuckets, kSlots, " << ph.seed << "ull, "
        << (hashes.empty() ? "{}" : "kScriptHashes") << "};\n    return table;\n}\n\n"
        << "}  // namespace velmora::desktop\n";
    if (!out) {
        std::cerr << "embed_assets: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
