#pragma once
// The service's own pages that the application links to: privacy, terms, contact (and the
// district terms and the download page). An operator puts their own pages in a folder
// (VELMORA_LEGAL_DIR: privacy.html, terms.html, …); a page they did not provide is a plain
// one saying who runs this server and how to reach them, never the application's
// not-found screen.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace velmora::web {

struct Operator {
    std::string name;     // who runs this server, as people should read it
    std::string contact;  // an e-mail address or web address; may be empty
};

class SitePages {
  public:
    SitePages(std::filesystem::path dir, Operator op, std::string policy);

    // The page for `path`, or nothing when `path` is not one of the service's pages.
    std::optional<http::Response> serve(std::string_view path) const;

  private:
    std::filesystem::path dir_;
    Operator operator_;
    std::string policy_;
};

// The plain page shown when the operator provided none (HTML, the operator's words escaped).
std::string default_site_page(std::string_view name, const Operator& op);

}  // namespace velmora::web
