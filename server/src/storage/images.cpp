/*
 * Wraps libvips for two jobs. render_jpeg reduces an uploaded JPEG to a Transform's box and
 * re-encodes it. draw_shapes_jpeg paints a seeded picture of circles and rectangles. A Transform
 * is read from a request's JSON (from_json) or from its own key string (from_key), and both paths
 * end in checked, so the same limits hold however a rendition is named. Each public image function
 * calls start_vips first. vips_failure turns libvips' shared error text into a logged warning and
 * a plain error.
 */
#include "storage/images.hpp"

#include <vips/vips.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <mutex>

namespace velmora::storage {
namespace {

// Image holds one reference to a VipsImage and drops it when it leaves scope, so every early
// return releases the picture.
struct Unref {
    void operator()(VipsImage* image) const { g_object_unref(image); }
};
using Image = std::unique_ptr<VipsImage, Unref>;

// Frees buffers that libvips allocates with glib, such as the one jpegsave returns.
struct GFree {
    void operator()(void* p) const { g_free(p); }
};

Result<void> start_vips() {
    static std::once_flag once;
    // The result is static, so after a failed start every later call gets the error without trying
    // again.
    static bool ok = false;
    std::call_once(once, [] {
        ok = vips_init("velmora-server") == 0;
        if (!ok) return;
        // Only the JPEG loader is ever needed; loaders of exotic formats stay off.
        vips_block_untrusted_set(TRUE);
        // Results are cached on disk by the caller; libvips' own cache would only hold memory.
        vips_cache_set_max(0);
    });
    if (!ok) return Error{"vips", "the image library could not start"};
    return {};
}

// libvips reports errors in a shared buffer: take its text for the log and clear it.
Error vips_failure(std::string_view what) {
    // The text is copied before clearing, since clearing empties the shared buffer.
    std::string detail = vips_error_buffer();
    vips_error_clear();
    spdlog::warn("images: {} failed: {}", what, detail);
    return Error{"vips", std::string(what) + " failed"};
}

Result<std::string> save_jpeg(VipsImage* image, int quality) {
    void* buffer = nullptr;
    std::size_t length = 0;
    if (vips_jpegsave_buffer(image, &buffer, &length, "Q", quality, "strip", TRUE,
                             "optimize_coding", TRUE, nullptr) != 0)
        return vips_failure("encoding a JPEG");
    // Held only so the glib buffer is freed once the return value has copied it.
    std::unique_ptr<void, GFree> owned(buffer);
    return std::string(static_cast<const char*>(buffer), length);
}

Result<int> number_in(std::string_view text) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Partial numbers such as "80x" stop before the end and fail, as does empty text; from_key
    // replaces this error with its own.
    if (ec != std::errc{} || end != text.data() + text.size()) return Error::caller(400, "");
    return value;
}

// cover is the default and falls out of the switch, so every value yields a name.
const char* resize_name(Transform::Resize r) {
    switch (r) {
        case Transform::Resize::contain:
            return "contain";
        case Transform::Resize::fill:
            return "fill";
        case Transform::Resize::cover:
            break;
    }
    return "cover";
}

Result<Transform> checked(Transform t) {
    // 0 means the side follows the other, so one side may be 0 but not both; 0 × 0 and 2600 × 10
    // are both refused.
    const auto bad_side = [](int v) { return v < 0 || v > kMaxRenditionSide; };
    if (bad_side(t.width) || bad_side(t.height) || (t.width == 0 && t.height == 0))
        return Error::caller(400, "transform: width and height must be between 1 and " +
                                      std::to_string(kMaxRenditionSide) +
                                      " pixels, and one of them must be given");
    if (t.quality < 20 || t.quality > 100)
        return Error::caller(400, "transform: quality must be between 20 and 100");
    return t;
}

// Deterministic numbers from a seed (splitmix64 over an FNV-1a hash of it).
class Dice {
  public:
    explicit Dice(std::string_view seed) {
        state_ = 1469598103934665603ull;
        for (unsigned char c : seed) state_ = (state_ ^ c) * 1099511628211ull;
    }
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // n must be positive; every caller passes at least 2.
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }

  private:
    std::uint64_t state_;
};

}  // namespace

// Example: width 640, height 0 and the other defaults give "w640-h0-cover-q80", which from_key
// reads back.
std::string Transform::key() const {
    return "w" + std::to_string(width) + "-h" + std::to_string(height) + "-" + resize_name(resize) +
           "-q" + std::to_string(quality);
}

// Accepts exactly four dash-separated fields in key()'s order: a letter-prefixed width, a
// letter-prefixed height, a resize word and a letter-prefixed quality.
Result<Transform> Transform::from_key(std::string_view key) {
    Transform t;
    int part = 0;
    const auto bad = [] { return Error::caller(400, "transform: not a rendition"); };
    while (!key.empty()) {
        const auto dash = key.find('-');
        const std::string_view field = key.substr(0, dash);
        key = dash == std::string_view::npos ? std::string_view{} : key.substr(dash + 1);
        if (field.empty()) return bad();
        const auto value = [&] { return number_in(field.substr(1)); };
        switch (part++) {
            case 0:
            case 1: {
                auto v = value();
                // part has already been incremented, so part 1 means the first field, which must
                // be 'w', and part 2 means the second, which must be 'h'.
                if (!v || field[0] != (part == 1 ? 'w' : 'h')) return bad();
                (part == 1 ? t.width : t.height) = *v;
                break;
            }
            case 2:
                if (field == "contain")
                    t.resize = Resize::contain;
                else if (field == "fill")
                    t.resize = Resize::fill;
                else if (field != "cover")
                    return bad();
                break;
            case 3: {
                auto v = value();
                if (!v || field[0] != 'q') return bad();
                t.quality = *v;
                break;
            }
            default:
                return bad();
        }
    }
    // A key with fewer fields, such as "w640-h640-cover", or an empty key, stops short of four and
    // is refused.
    if (part != 4) return bad();
    return checked(t);
}

Result<Transform> Transform::from_json(const nlohmann::json& j) {
    if (!j.is_object()) return Error::caller(400, "transform must be an object");
    Transform t;
    const auto side = [&](const char* name, int& out) -> Result<void> {
        // A missing or null side stays 0, which means it follows the other side.
        if (!j.contains(name) || j[name].is_null()) return {};
        if (!j[name].is_number_integer())
            return Error::caller(400, std::string("transform: ") + name + " must be a number");
        out = j[name].get<int>();
        // Unlike from_key, an explicit 0 is refused here; leaving the side out is how 0 is asked
        // for.
        if (out <= 0)
            return Error::caller(400, std::string("transform: ") + name + " must be positive");
        return {};
    };
    if (auto ok = side("width", t.width); !ok) return ok.error();
    if (auto ok = side("height", t.height); !ok) return ok.error();
    if (j.contains("resize") && !j["resize"].is_null()) {
        // A non-string resize becomes "" and is refused below.
        const auto r = j["resize"].is_string() ? j["resize"].get<std::string>() : "";
        if (r == "contain")
            t.resize = Resize::contain;
        else if (r == "fill")
            t.resize = Resize::fill;
        else if (r != "cover")
            return Error::caller(400, "transform: resize must be cover, contain or fill");
    }
    if (j.contains("quality") && !j["quality"].is_null()) {
        if (!j["quality"].is_number_integer())
            return Error::caller(400, "transform: quality must be a number");
        // Its range is left to checked.
        t.quality = j["quality"].get<int>();
    }
    // Renditions are JPEG, as the originals are; "origin" is the client's word for that.
    if (j.contains("format") && !j["format"].is_null() && j["format"] != "origin")
        return Error::caller(400, "transform: only the original format is available");
    return checked(t);
}

Result<std::string> render_jpeg(std::string_view jpeg, const Transform& t) {
    if (auto ok = start_vips(); !ok) return ok.error();
    // A missing side is unbounded; VIPS_MAX_COORD keeps the arithmetic inside int.
    const int width = t.width > 0 ? t.width : VIPS_MAX_COORD;
    const int height = t.height > 0 ? t.height : VIPS_MAX_COORD;
    VipsImage* out = nullptr;
    int failed = 0;
    // The loader shrinks while it decodes (a 2048-pixel original is read at 1/2 or 1/4 size).
    // The buffer is only read.
    void* data = const_cast<char*>(jpeg.data());
    switch (t.resize) {
        case Transform::Resize::contain:
            // contain fits the whole image inside the box, and VIPS_SIZE_DOWN only shrinks.
            failed = vips_thumbnail_buffer(data, jpeg.size(), &out, width, "height", height, "size",
                                           VIPS_SIZE_DOWN, nullptr);
            break;
        case Transform::Resize::cover:
            // cover fills the box and crops away the overflow, keeping the centre.
            failed =
                vips_thumbnail_buffer(data, jpeg.size(), &out, width, "height", height, "size",
                                      VIPS_SIZE_DOWN, "crop", VIPS_INTERESTING_CENTRE, nullptr);
            break;
        case Transform::Resize::fill:
            failed = vips_thumbnail_buffer(data, jpeg.size(), &out, width, "height", height, "size",
                                           VIPS_SIZE_FORCE, nullptr);
            break;
    }
    if (failed != 0) return vips_failure("reducing a photo");
    // Image now owns out, so it is released after encoding whether or not encoding succeeds.
    Image image(out);
    return save_jpeg(image.get(), t.quality);
}

Result<std::string> draw_shapes_jpeg(std::string_view seed, int width, int height) {
    if (auto ok = start_vips(); !ok) return ok.error();
    if (width < 16 || height < 16 || width > 4096 || height > 4096)
        return Error{"images", "a demo picture must be between 16 and 4096 pixels a side"};
    VipsImage* black = nullptr;
    if (vips_black(&black, width, height, "bands", 3, nullptr) != 0)
        return vips_failure("making a picture");
    Image blank(black);
    // The draw calls paint in place, which needs the picture in memory; the blank from vips_black
    // is copied there first.
    Image canvas(vips_image_copy_memory(blank.get()));
    if (!canvas) return vips_failure("making a picture");

    // Soft classroom colours; the seed decides which and where.
    static constexpr double kPalette[][3] = {
        {244, 162, 97},  {42, 157, 143},  {233, 196, 106}, {231, 111, 81},
        {38, 70, 83},    {142, 202, 230}, {255, 183, 3},   {129, 178, 154},
        {242, 204, 143}, {61, 64, 91},    {224, 122, 95},  {106, 76, 147},
    };
    constexpr int kColours = sizeof(kPalette) / sizeof(kPalette[0]);
    Dice dice(seed);
    const auto colour = [&] {
        const auto& c = kPalette[dice.below(kColours)];
        return std::array<double, 3>{c[0], c[1], c[2]};
    };
    // Every colour, position and size comes from dice in a fixed order, so changing the order of
    // these calls changes the picture for every seed.
    auto background = colour();
    if (vips_draw_rect(canvas.get(), background.data(), 3, 0, 0, width, height, "fill", TRUE,
                       nullptr) != 0)
        return vips_failure("drawing a picture");
    // 6 to 10 shapes.
    const int shapes = 6 + dice.below(5);
    for (int i = 0; i < shapes; ++i) {
        auto ink = colour();
        // Centres can fall anywhere in the picture, so shapes may run past its edges.
        const int x = dice.below(width), y = dice.below(height);
        // Example: at 1600 × 1200 the size is 120 plus up to 299, and at 64 × 64 it is 6 plus up
        // to 15, raised to at least 8.
        const int size =
            std::max(8, std::min(width, height) / 10 + dice.below(std::min(width, height) / 4));
        int drawn = 0;
        if (dice.below(2) == 0)
            drawn = vips_draw_circle(canvas.get(), ink.data(), 3, x, y, size / 2, "fill", TRUE,
                                     nullptr);
        else
            drawn = vips_draw_rect(canvas.get(), ink.data(), 3, x - size / 2, y - size / 3, size,
                                   size * 2 / 3, "fill", TRUE, nullptr);
        if (drawn != 0) return vips_failure("drawing a picture");
    }
    return save_jpeg(canvas.get(), 82);
}

}  // namespace velmora::storage
