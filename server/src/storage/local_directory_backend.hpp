#pragma once
// Objects as files under <root>/<bucket>/<name>. Writes go to a temporary file in the
// bucket's directory, are fsynced, then renamed into place without replacing anything.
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

    // The file an object maps to; refuses names that would leave the bucket's directory
    // even if a caller forgot to validate them.
    Result<std::filesystem::path> path_of(std::string_view bucket, std::string_view name) const;

  private:
    std::filesystem::path root_;
};

}  // namespace velmora::storage
