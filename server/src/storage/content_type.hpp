#pragma once
// Decides the type an uploaded object is stored and served with, from its first bytes.
// The uploader's declared type is only a hint: it must itself be acceptable, but the
// stored type always comes from the content.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace velmora::storage {

// Enough leading bytes for every signature below.
inline constexpr std::size_t kSniffBytes = 64;

// "image/jpeg", "application/pdf", ... or nullopt when the content is not recognised.
std::optional<std::string> sniff_content_type(std::string_view head);

// "Image/PNG; charset=x" -> "image/png".
std::string normalize_mime(std::string_view declared);

// `allowed` null = the bucket accepts any type. Returns the type to store.
Result<std::string> decide_content_type(std::string_view declared, std::string_view head,
                                        const std::optional<std::vector<std::string>>& allowed);

}  // namespace velmora::storage
