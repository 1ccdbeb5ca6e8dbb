#pragma once
// Answers the web view's requests of the application scheme from the embedded table.
#include <functional>
#include <string>
#include <string_view>

#include "lib/asset_table.hpp"
#include "lib/result.hpp"
#include "platform/services.hpp"

namespace velmora::desktop {

// Exact path, then path + ".html", then path + "/index.html", then the start page.
// `on_fallback` hears each fallback step (missing path, what it falls back to).
const Asset* resolve_asset(
    const AssetTable& table, std::string_view request_path,
    const std::function<void(std::string_view missing, std::string_view fallback)>& on_fallback);

std::string_view content_type_for(std::string_view path);

Result<std::string> decompress_asset(const Asset& asset);

bool is_html_path(std::string_view path);

class AssetServer {
  public:
    AssetServer(const AssetTable& table, std::string page_policy)
        : table_(table), page_policy_(std::move(page_policy)) {}

    platform::SchemeResponse serve(std::string_view request_path) const;

  private:
    const AssetTable& table_;
    std::string page_policy_;
};

}  // namespace velmora::desktop
