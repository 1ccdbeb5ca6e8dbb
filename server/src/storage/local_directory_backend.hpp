#pragma once
// Objects as files under <root>/<bucket>/<name>. Writes go to a temporary file in the
// bucket's directory, are fsynced, then renamed into place without replacing anything.
// Renditions live beside the buckets, under <root>/.renditions/<bucket>/<name>/<variant>.jpg:
// no bucket id starts with a dot, so no upload can ever land on (or be) a rendition.
#include <filesystem>

#include "storage/file_backend.hpp"

namespace velmora::storage {

class LocalDirectoryBackend final : public FileBackend {
  public:
    explicit LocalDirectoryBackend(std::filesystem::path root);

    Result<std::unique_ptr<PendingWrite>> begin_write(std::string_view bucket,
                                                      std::string_view name) override;
    Result<std::unique_ptr<ObjectReader>> open(std::string_view bucket,
                                               std::string_view name) override;
    Result<void> remove(std::string_view bucket, std::string_view name) override;
    Result<std::unique_ptr<ObjectReader>> open_rendition(std::string_view bucket,
                                                         std::string_view name,
                                                         std::string_view variant) override;
    Result<void> keep_rendition(std::string_view bucket, std::string_view name,
                                std::string_view variant, std::string_view bytes) override;

    // At most this many renditions of one object are kept; more are made but not kept, so
    // that readers asking for ever new sizes cannot fill the disk.
    static constexpr int kMostRenditions = 6;

    // The file an object maps to; refuses names that would leave the bucket's directory
    // even if a caller forgot to validate them.
    Result<std::filesystem::path> path_of(std::string_view bucket, std::string_view name) const;

  private:
    Result<std::filesystem::path> rendition_dir(std::string_view bucket,
                                                std::string_view name) const;
    std::filesystem::path root_;
};

}  // namespace velmora::storage
