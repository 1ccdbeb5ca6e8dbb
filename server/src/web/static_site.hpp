#pragma once
// The web version: the web application's build served at "/". Files are looked up only
// inside the build folder; paths that are not files get the start page (client-side routes).
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/message.hpp"

namespace velmora::web {

// The file under `root` for a decoded URL path, or nothing when the path is not a regular file
// inside `root` (".." segments, symlinks leading out, NUL bytes and backslashes are refused).
std::optional<std::filesystem::path> resolve(const std::filesystem::path& root,
                                             std::string_view url_path);

std::string_view content_type(const std::filesystem::path& file);

// The page's content security policy for a page served from `site_url`.
std::string page_policy(std::string_view site_url);

// Placeholders a build may carry instead of values only the server knows (the publishable
// key): replaced in .js and .html files as they are served.
using Substitutions = std::vector<std::pair<std::string, std::string>>;

class StaticSite {
  public:
    StaticSite(std::filesystem::path root, std::string site_url, Substitutions substitutions = {});
    http::Response serve(const http::Request& request) const;

  private:
    // The file's text with placeholders replaced, or nothing when it has none (sent from disk).
    std::shared_ptr<const std::string> substituted(const std::filesystem::path& file) const;

    struct Cached {
        std::filesystem::file_time_type modified;
        std::shared_ptr<const std::string> text;  // null: no placeholder in the file
    };
    std::filesystem::path root_;
    std::string policy_;
    Substitutions substitutions_;
    mutable std::mutex mutex_;
    mutable std::map<std::filesystem::path, Cached> cache_;
};

}  // namespace velmora::web
