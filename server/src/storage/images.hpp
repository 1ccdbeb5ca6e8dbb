#pragma once
// Image work for photo buckets, with libvips: reduced renditions for the feed (phones load a
// few hundred pixels, not the 2048-pixel original), and the generated pictures of the demo.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace velmora::storage {

// A rendition as the client library asks for it: a box and how the image fits it.
struct Transform {
    enum class Resize { cover, contain, fill };
    int width = 0;   // 0: follows the height
    int height = 0;  // 0: follows the width
    Resize resize = Resize::cover;
    int quality = 80;

    // "w640-h640-contain-q80": carried inside signed tokens and used in cache file names.
    std::string key() const;
    static Result<Transform> from_key(std::string_view key);
    // From a request's `transform` object; a 400 error names what is wrong.
    static Result<Transform> from_json(const nlohmann::json& j);
};

inline constexpr int kMaxRenditionSide = 2500;

// `jpeg` must have passed the photo checks (a JPEG of bounded size). Never enlarges.
Result<std::string> render_jpeg(std::string_view jpeg, const Transform& t);

// A picture of coloured shapes (no people), the same bytes for the same seed.
Result<std::string> draw_shapes_jpeg(std::string_view seed, int width, int height);

}  // namespace velmora::storage
