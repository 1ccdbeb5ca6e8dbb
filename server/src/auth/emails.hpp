#pragma once
// The account e-mails: sign-up confirmation, password recovery, e-mail change, invitation,
// sign-in link, reauthentication code and the notice of a changed address.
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

// With `code`, the mail also offers a six-digit code to type instead of following the link.
mail::Message link_email(LinkType type, const std::string& from, const std::string& to,
                         const std::string& link, const std::string& code = {});

// The nonce a signed-in user types to confirm a sensitive change.
mail::Message reauthentication_email(const std::string& from, const std::string& to,
                                     const std::string& code);

// Sent to the old address once a change of address is confirmed from the new one, so that an
// owner who did not ask for it learns of it while they can still act.
mail::Message email_changed_notice(const std::string& from, const std::string& old_address,
                                   const std::string& new_address);

}  // namespace velmora::auth
