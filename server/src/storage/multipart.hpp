#pragma once
// multipart/form-data as the storage client sends it: a "cacheControl" text part, an
// optional "metadata" JSON part and one file part (empty field name, a filename and
// the Blob's Content-Type).
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace velmora::storage {

struct UploadForm {
    std::string_view file;  // points into the body
    std::string file_content_type;
    std::optional<std::string> cache_control;
    std::optional<std::string> metadata_json;
};

// Boundary from a Content-Type header value; error when it is not multipart/form-data.
Result<std::string> multipart_boundary(std::string_view content_type);

Result<UploadForm> parse_upload_form(std::string_view body, std::string_view boundary);

}  // namespace velmora::storage
