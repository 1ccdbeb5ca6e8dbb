#pragma once
// Where object bytes live. The local directory is the default; an S3-compatible
// store implements the same interface (multipart upload for PendingWrite, a
// conditional PUT with If-None-Match: * for publish).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/byte_source.hpp"
#include "common/result.hpp"

namespace velmora::storage {

// Error codes the backends use.
inline constexpr const char* kNotFound = "NoSuchKey";
inline constexpr const char* kDuplicate = "Duplicate";

// Bytes being written; invisible to readers until publish(). Dropping it unpublished
// discards the bytes.
class PendingWrite {
  public:
    virtual ~PendingWrite() = default;
    virtual Result<void> append(std::string_view bytes) = 0;
    // Makes the object visible under its name. Refuses (code "Duplicate") when an object
    // of that name exists: an upload never overwrites.
    virtual Result<void> publish() = 0;
    virtual std::uint64_t size() const = 0;
};

// An object's bytes, read in pieces (the network layer sends them as they come).
using ObjectReader = ByteSource;

class FileBackend {
  public:
    virtual ~FileBackend() = default;
    // Names passed here have been checked by validate_object_name / is_valid_bucket_id.
    virtual Result<std::unique_ptr<PendingWrite>> begin_write(std::string_view bucket,
                                                              std::string_view name) = 0;
    virtual Result<std::unique_ptr<ObjectReader>> open(std::string_view bucket,
                                                       std::string_view name) = 0;
    // Removing a missing object is not an error. Its cached renditions go with it.
    virtual Result<void> remove(std::string_view bucket, std::string_view name) = 0;

    // Reduced copies of an object, kept by a variant name ([a-z0-9-]+). A backend that keeps
    // none answers kNotFound and ignores what it is given.
    virtual Result<std::unique_ptr<ObjectReader>> open_rendition(std::string_view bucket,
                                                                 std::string_view name,
                                                                 std::string_view variant) {
        (void)bucket, (void)name, (void)variant;
        return Error{kNotFound, "no rendition"};
    }
    virtual Result<void> keep_rendition(std::string_view bucket, std::string_view name,
                                        std::string_view variant, std::string_view bytes) {
        (void)bucket, (void)name, (void)variant, (void)bytes;
        return {};
    }
};

}  // namespace velmora::storage
