/*
 * Checks JPEG uploads and strips their metadata by walking marker segments without decoding any
 * pixels. walk reads the start marker and then each segment's two-byte big-endian length. It takes
 * the image size from the single frame header it allows, refuses images over limits.max_pixels,
 * and skips over the entropy-coded data after each scan header. Given an output string, it copies
 * the kept segments and drops metadata segments and anything after the end marker. clean_jpeg runs
 * the full walk to build the stored bytes; jpeg_size stops at the first scan.
 */
#include "storage/jpeg.hpp"

#include <optional>

namespace velmora::storage {
namespace {

// Used when the first bytes are wrong; damage found later in the walk gets invalid instead.
Error not_jpeg() {
    return Error{kNotJpeg,
                 "The file's content is not a JPEG photo. Only JPEG photos can be shared in class "
                 "updates."};
}
Error invalid(std::string why) {
    return Error{kInvalidImage, "This photo is damaged or incomplete (" + why + ")."};
}

bool is_sof(unsigned char m) {
    // C4 (DHT), C8 (JPG extension) and CC (DAC) share the range but are not frames.
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}
bool is_rst(unsigned char m) {
    return m >= 0xD0 && m <= 0xD7;
}

bool starts_with(std::string_view payload, std::string_view prefix) {
    return payload.substr(0, prefix.size()) == prefix;
}

// Whether a segment is kept in the stored file.
bool keep_segment(unsigned char marker, std::string_view payload) {
    if (marker == 0xE0) return true;  // JFIF / JFXX header
    if (marker == 0xE2) return starts_with(payload, std::string_view("ICC_PROFILE\0", 12));
    if (marker == 0xEE) return starts_with(payload, "Adobe");
    if (marker >= 0xE1 && marker <= 0xEF) return false;  // EXIF, XMP, IPTC, MPF, maker data
    if (marker == 0xFE) return false;                    // comments
    return true;
}

struct Walk {
    JpegSize size;
    bool removed = false;
};

// Walks the file; with `out`, copies every kept byte there. `stop_at_scan` ends the walk at
// the first scan (enough to know the size).
Result<Walk> walk(std::string_view in, const JpegLimits& limits, std::string* out,
                  bool stop_at_scan) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(in[i]); };
    // Files shorter than 4 bytes, or with the wrong first three bytes, are "not a JPEG" rather
    // than "damaged".
    if (in.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8 || byte(2) != 0xFF) return not_jpeg();
    Walk w;
    if (out) {
        out->reserve(in.size());
        out->append(in.substr(0, 2));
    }
    std::size_t at = 2;
    bool have_frame = false, have_scan = false;
    for (;;) {
        if (at >= in.size()) return invalid("the file ends before the image does");
        if (byte(at) != 0xFF) return invalid("a segment is out of place");
        while (at < in.size() && byte(at) == 0xFF) ++at;  // fill bytes
        if (at >= in.size()) return invalid("the file ends before the image does");
        const unsigned char marker = byte(at++);
        if (marker == 0xD9) {
            // An end marker before any scan means there is no image data.
            if (!have_scan) return invalid("it holds no image data");
            // Whatever follows the image (appended files, second previews) is dropped.
            if (out) out->append("\xFF\xD9", 2);
            // Trailing bytes count as removed content.
            if (at < in.size()) w.removed = true;
            return w;
        }
        if (marker == 0xD8 || marker == 0x00 || is_rst(marker))
            return invalid("a segment is out of place");
        if (marker == 0x01) {  // TEM: no length
            if (out) out->append("\xFF\x01", 2);
            continue;
        }
        if (at + 2 > in.size()) return invalid("the file ends inside a segment");
        // The length counts its own two bytes, so a value below 2 is invalid. Example: length 16
        // gives a 14-byte payload, and whole is 18 bytes including the marker.
        const std::size_t length = (std::size_t{byte(at)} << 8) | byte(at + 1);
        if (length < 2 || at + length > in.size()) return invalid("the file ends inside a segment");
        const std::string_view payload = in.substr(at + 2, length - 2);
        const std::string_view whole = in.substr(at - 2, length + 2);
        at += length;

        if (is_sof(marker)) {
            if (have_frame) return invalid("it holds more than one frame");
            if (payload.size() < 6) return invalid("the frame header is too short");
            const auto p = [&](std::size_t i) { return static_cast<unsigned char>(payload[i]); };
            // Payload byte 0 is skipped; height then width follow, each big-endian.
            const int height = (p(1) << 8) | p(2);
            const int width = (p(3) << 8) | p(4);
            const int components = p(5);
            if (width == 0 || height == 0) return invalid("its size is missing");
            // Each component takes 3 more header bytes, so 3 components need a 15-byte payload.
            if (components == 0 || payload.size() < 6 + 3u * components)
                return invalid("the frame header is too short");
            // Refused here, from the header: a huge image is never decoded.
            if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) >
                limits.max_pixels)
                return Error{kImageTooLarge,
                             "This photo is too large (" + std::to_string(width) + " × " +
                                 std::to_string(height) + " pixels). Photos may have at most " +
                                 std::to_string(limits.max_pixels / 1'000'000) + " megapixels."};
            w.size = {width, height};
            have_frame = true;
        }
        if (marker == 0xDA) {
            if (!have_frame) return invalid("image data comes before the frame header");
            have_scan = true;
            // jpeg_size returns with the size before copying or skipping anything further.
            if (stop_at_scan) return w;
        }

        // Frame headers, tables and scan headers are kept, because keep_segment drops only the
        // application and comment markers it lists.
        if (keep_segment(marker, payload)) {
            if (out) out->append(whole);
        } else {
            w.removed = true;
        }

        if (marker == 0xDA) {
            // Entropy-coded data runs to the next marker other than a stuffed zero or a restart.
            const std::size_t begin = at;
            while (at < in.size()) {
                // A 0xFF as the very last byte is stepped over, so the walk reaches the end and
                // reports truncation.
                if (byte(at) == 0xFF && at + 1 < in.size()) {
                    const unsigned char next = byte(at + 1);
                    if (next == 0x00 || is_rst(next)) {
                        at += 2;
                        continue;
                    }
                    if (next == 0xFF) {  // fill before a marker
                        ++at;
                        continue;
                    }
                    // Any other marker ends the scan data. The outer loop then reads it, which
                    // lets a file have several scans.
                    break;
                }
                ++at;
            }
            // Running out of bytes here means the end marker is missing.
            if (at >= in.size()) return invalid("the file ends inside the image data");
            if (out) out->append(in.substr(begin, at - begin));
        }
    }
}

}  // namespace

// The stored bytes replace the upload; width, height and the removed flag come from the same walk.
Result<JpegImage> clean_jpeg(std::string_view bytes, const JpegLimits& limits) {
    JpegImage image;
    auto w = walk(bytes, limits, &image.bytes, false);
    if (!w) return w.error();
    image.width = w->size.width;
    image.height = w->size.height;
    image.removed_metadata = w->removed;
    return image;
}

// No output string is passed, so nothing is copied, and the walk stops once the size is known.
Result<JpegSize> jpeg_size(std::string_view bytes, const JpegLimits& limits) {
    auto w = walk(bytes, limits, nullptr, true);
    if (!w) return w.error();
    return w->size;
}

}  // namespace velmora::storage
