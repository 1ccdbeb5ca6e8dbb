#pragma once
// Object and bucket names as they arrive in URLs. A name that could reach outside its
// bucket's directory (".." or "." segments, encoded dots or slashes, NUL, backslashes,
// absolute paths) is refused rather than repaired.
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace velmora::storage {

// Bucket ids are short lowercase slugs ("post-media").
bool is_valid_bucket_id(std::string_view id);

// Checks an object name that has already been percent-decoded once by the router.
// Returns the name unchanged when it is safe.
Result<std::string> validate_object_name(std::string_view name);

// Same rules for a listing prefix, which may be empty or end in "/".
Result<std::string> validate_prefix(std::string_view prefix);

}  // namespace velmora::storage
