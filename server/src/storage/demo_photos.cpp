/*
 * Creates the demo's missing post-media files. It lists each object row of the post-media bucket
 * with the largest width and height recorded for it in post_media, or 1600 × 1200 when none is
 * recorded. Names the local directory backend can already open are skipped. Each remaining name
 * gets a seeded picture, written through begin_write, append and publish, and then its eTag, size
 * and mimetype are merged into the row's metadata. The first failure ends the run with that error,
 * and files written before it stay.
 */
#include "storage/demo_photos.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "storage/images.hpp"
#include "storage/local_directory_backend.hpp"

namespace velmora::storage {
namespace {

// The ETag is the first 16 bytes of the SHA-256 digest as 32 lowercase hex characters inside
// double quotes.
std::string etag_of(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    static constexpr char k[] = "0123456789abcdef";
    std::string out = "\"";
    for (unsigned i = 0; i < 16; ++i) out += k[digest[i] >> 4], out += k[digest[i] & 0xf];
    return out + "\"";
}

}  // namespace

std::filesystem::path storage_root(const config::Settings& settings) {
    // A non-empty VELMORA_STORAGE_DIR setting wins; otherwise objects live in DATA_DIR/storage.
    if (const auto* d = settings.get("VELMORA_STORAGE_DIR"); d && !d->empty()) return *d;
    return settings.data_dir / "storage";
}

Result<int> fill_demo_photos(db::Connection& admin, const config::Settings& settings) {
    constexpr const char* kBucket = "post-media";
    auto rows = admin.exec(
        "select o.name, coalesce(max(m.width), 1600), coalesce(max(m.height), 1200) "
        "from storage.objects o left join public.post_media m on m.storage_path = o.name "
        "where o.bucket_id = $1 group by o.name order by o.name",
        {kBucket});
    if (!rows) return rows.error();
    LocalDirectoryBackend files(storage_root(settings));
    int drawn = 0;
    for (int r = 0; r < rows->rows(); ++r) {
        const std::string name(rows->get(r, 0));
        // A file that opens is left alone, so a rerun draws only what is missing and returns 0
        // when nothing is.
        if (auto existing = files.open(kBucket, name); existing) continue;
        // The seed's sizes, kept modest so that a first start stays quick.
        const int width = std::clamp(std::stoi(std::string(rows->get(r, 1))), 64, 1600);
        const int height = std::clamp(std::stoi(std::string(rows->get(r, 2))), 64, 1600);
        // The object name is the seed, so the same name always gets the same picture.
        auto jpeg = draw_shapes_jpeg(name, width, height);
        if (!jpeg) return jpeg.error();
        auto pending = files.begin_write(kBucket, name);
        if (!pending) return pending.error();
        if (auto w = (*pending)->append(*jpeg); !w) return w.error();
        if (auto p = (*pending)->publish(); !p) return p.error();
        const nlohmann::json meta = {{"eTag", etag_of(*jpeg)},
                                     {"size", jpeg->size()},
                                     {"contentLength", jpeg->size()},
                                     {"mimetype", "image/jpeg"}};
        // jsonb || replaces these four keys and keeps any other keys already in metadata; coalesce
        // covers a null metadata.
        auto updated = admin.exec(
            "update storage.objects set metadata = coalesce(metadata, '{}') || $3::jsonb "
            "where bucket_id = $1 and name = $2",
            {kBucket, name, meta.dump()});
        if (!updated) return updated.error();
        ++drawn;
    }
    return drawn;
}

}  // namespace velmora::storage
