#pragma once
// Headers for every object the server hands out. Stored files share the page's origin
// (and its session in local storage), so none of them may ever render as a page:
// nosniff, a sandboxing CSP, and "attachment" unless it is an image type that
// browsers only ever display as an image.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::storage {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ServeOptions {
    std::string content_type;     // as stored (sniffed at upload)
    std::string object_name;      // its last segment names the download
    bool force_download = false;  // "?download" on the link
    std::string download_name;    // "?download=<name>"; empty = the object's own name
    std::string cache_control;    // e.g. "max-age=3600"; empty = no-cache
    bool public_bucket = false;
};

bool is_inline_image_type(std::string_view content_type);

HeaderList object_response_headers(const ServeOptions& o);

// A Content-Disposition value that is safe whatever the name holds.
std::string content_disposition(std::string_view kind, std::string_view filename);

}  // namespace velmora::storage
