#pragma once
// The account e-mails: sign-up confirmation, password recovery, e-mail change and invitation.
// Each carries one link to the web application's /confirm page with this server's verification
// address in `next`; the page asks before following it, so mail scanners cannot use up the link.
#include <optional>
#include <string>
#include <string_view>

#include "mail/message.hpp"

namespace velmora::auth {

enum class LinkType { signup, recovery, email_change, invite, magiclink };

std::string_view link_type_name(LinkType t);
std::optional<LinkType> parse_link_type(std::string_view name);

struct LinkAddresses {
    std::string server_url;  // public origin of this server, no trailing slash
    std::string app_url;     // origin of the web application, no trailing slash
};

// <server>/auth/v1/verify?token=…&type=…&redirect_to=…
std::string verify_url(const LinkAddresses& where, std::string_view token, LinkType type,
                       std::string_view redirect_to);
// <app>/confirm?next=<verify url, percent-encoded>
std::string confirm_page_url(const LinkAddresses& where, std::string_view verify);

mail::Message link_email(LinkType type, const std::string& from, const std::string& to,
                         const std::string& link);

}  // namespace velmora::auth
