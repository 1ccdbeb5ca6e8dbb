#pragma once
// Children's photos are checked and cleaned on the server before they are stored, whatever
// the page did: the bytes must be one well-formed JPEG, its size (read from the frame header,
// never by decoding) must stay within a limit, and every segment that can carry where, when
// or with what a photo was taken (EXIF with its GPS block, XMP, IPTC, comments, maker data,
// embedded previews) is dropped by walking the segments. The pixels are copied untouched.
//
// Kept: APP0 (JFIF), APP2 ICC_PROFILE (colours; names no person or place), APP14 (Adobe:
// decoders need it to read the colour transform), and the tables, frame and scans.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace velmora::storage {

struct JpegLimits {
    std::uint64_t max_pixels = 50'000'000;
};

struct JpegImage {
    std::string bytes;  // the cleaned file
    int width = 0;
    int height = 0;
    bool removed_metadata = false;
};

// Error codes: "NotJpeg" (another kind of file), "InvalidImage" (corrupt or truncated),
// "ImageTooLarge" (over the pixel limit). Messages are for the person who uploaded.
inline constexpr const char* kNotJpeg = "NotJpeg";
inline constexpr const char* kInvalidImage = "InvalidImage";
inline constexpr const char* kImageTooLarge = "ImageTooLarge";

Result<JpegImage> clean_jpeg(std::string_view bytes, const JpegLimits& limits = {});

struct JpegSize {
    int width = 0;
    int height = 0;
};
// The frame size alone, for files already stored: the same checks up to the first scan.
Result<JpegSize> jpeg_size(std::string_view bytes, const JpegLimits& limits = {});

}  // namespace velmora::storage
