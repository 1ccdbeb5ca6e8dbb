/*
 * Builds the verification and confirmation-page addresses and the text and HTML bodies of the
 * account e-mails. link_type_name and parse_link_type map LinkType to and from the name carried in
 * the verify address's type parameter. verify_url gives the server address that confirm_page_url
 * wraps, percent-encoded, into the web application's /confirm link. link_email takes subject, lead
 * and button text from wording() and shares the page prefix, small-print style and code block with
 * the reauthentication and changed-address mails. Each value placed in HTML goes through
 * html_escape; the text part uses values as given.
 */
#include "auth/emails.hpp"

#include <optional>

#include "common/percent.hpp"
#include "common/text.hpp"

namespace velmora::auth {

using text::html_escape;

// The return after the switch is reached only for a value outside the five enumerators, which
// falls back to "signup".
std::string_view link_type_name(LinkType t) {
    switch (t) {
        case LinkType::signup:
            return "signup";
        case LinkType::recovery:
            return "recovery";
        case LinkType::email_change:
            return "email_change";
        case LinkType::invite:
            return "invite";
        case LinkType::magiclink:
            return "magiclink";
    }
    return "signup";
}

// Matching goes through link_type_name, so the two functions stay inverse. "invite" gives
// LinkType::invite; any other text, including "Invite", gives nullopt.
std::optional<LinkType> parse_link_type(std::string_view name) {
    for (LinkType t : {LinkType::signup, LinkType::recovery, LinkType::email_change,
                       LinkType::invite, LinkType::magiclink})
        if (link_type_name(t) == name) return t;
    return std::nullopt;
}

// Token and redirect_to are percent-encoded, while the type name goes in as is, since every name
// is lowercase letters and underscores. For example, token abc, type invite and redirect x give
// <server_url>/auth/v1/verify?token=abc&type=invite&redirect_to=x.
std::string verify_url(const LinkAddresses& where, std::string_view token, LinkType type,
                       std::string_view redirect_to) {
    return where.server_url + "/auth/v1/verify?token=" + percent::encode(token) +
           "&type=" + std::string(link_type_name(type)) +
           "&redirect_to=" + percent::encode(redirect_to);
}

// The whole verify address is encoded once more as next. Its own & and = separators then stay
// inside the one next parameter instead of splitting the confirm page's query.
std::string confirm_page_url(const LinkAddresses& where, std::string_view verify) {
    return where.app_url + "/confirm?next=" + percent::encode(verify);
}

namespace {

// Holds three pointers to string literals chosen per link type; nothing is owned or freed.
struct Wording {
    const char* subject;
    const char* lead;
    const char* button;
};

// signup breaks out of the switch to share the final return. That return is also the result for
// any value outside the enumerators.
Wording wording(LinkType type) {
    switch (type) {
        case LinkType::recovery:
            return {"Reset your Velmora password",
                    "Someone asked to reset the password of your Velmora account. If it was you, "
                    "continue to choose a new password. If not, you can ignore this e-mail.",
                    "Reset my password"};
        case LinkType::email_change:
            return {"Confirm your new e-mail address for Velmora",
                    "Confirm that this address should be used for your Velmora account.",
                    "Confirm the change"};
        case LinkType::invite:
            return {"You're invited to Velmora",
                    "You have been invited to Velmora. Continue to set up your account.",
                    "Accept invitation"};
        case LinkType::magiclink:
            return {"Your Velmora sign-in link", "Continue to sign in to Velmora.", "Sign in"};
        case LinkType::signup:
            break;
    }
    return {"Confirm your e-mail for Velmora",
            "Welcome to Velmora. Confirm your e-mail address to finish setting up your account.",
            "Confirm my email"};
}

}  // namespace

namespace {

// kPage opens html and body, and every mail closes both with "</body></html>". kSmall opens a
// paragraph that the caller closes with "</p>".
constexpr const char* kPage =
    "<!doctype html><html><body style=\"font-family:sans-serif;color:#1b1f1e\">";
constexpr const char* kSmall = "<p style=\"color:#5b6664;font-size:13px\">";

std::string code_html(const std::string& code) {
    return "<p style=\"font-size:24px;letter-spacing:4px;font-weight:bold\">" + html_escape(code) +
           "</p>";
}

}  // namespace

mail::Message link_email(LinkType type, const std::string& from, const std::string& to,
                         const std::string& link, const std::string& code) {
    const Wording w = wording(type);
    // An empty code selects the link-only expiry line and leaves out the "Or enter this code"
    // paragraph in both parts. The one-hour wording is fixed text, not read from any setting.
    const std::string expiry = code.empty()
                                   ? "The link works once and expires after an hour."
                                   : "The link and the code work once and expire after an hour.";
    mail::Message m;
    m.from = from;
    m.to = to;
    m.subject = w.subject;
    // For example, a magiclink mail with link L and no code has the text "Continue to sign in to
    // Velmora.\n\nSign in: L\n\nThe link works once and expires after an hour.\n".
    m.text = std::string(w.lead) + "\n\n" + w.button + ": " + link + "\n\n";
    if (!code.empty()) m.text += "Or enter this code: " + code + "\n\n";
    m.text += expiry + "\n";
    m.html = std::string(kPage) + "<p>" + html_escape(w.lead) +
             "</p>"
             "<p><a href=\"" +
             html_escape(link) +
             "\" style=\"display:inline-block;padding:10px 18px;"
             "background:#0B4A45;color:#fff;border-radius:8px;text-decoration:none\">" +
             html_escape(w.button) + "</a></p>";
    if (!code.empty()) m.html += "<p>Or enter this code:</p>" + code_html(code);
    m.html += kSmall + html_escape(expiry) + "</p></body></html>";
    return m;
}

mail::Message reauthentication_email(const std::string& from, const std::string& to,
                                     const std::string& code) {
    const std::string lead =
        "Enter this code in Velmora to confirm the change to your account. If you did not ask "
        "for it, change your password: someone may be using your account.";
    // The 15-minute figure is fixed text. It does not follow reauth_nonce_seconds, which sets the
    // stored expiry in reauthenticate.
    const std::string expiry = "The code works once and expires after 15 minutes.";
    mail::Message m;
    m.from = from;
    m.to = to;
    m.subject = "Your Velmora confirmation code";
    m.text = lead + "\n\nCode: " + code + "\n\n" + expiry + "\n";
    m.html = std::string(kPage) + "<p>" + html_escape(lead) + "</p>" + code_html(code) + kSmall +
             html_escape(expiry) + "</p></body></html>";
    return m;
}

// Goes to old_address only. Both addresses appear unescaped in the text part and escaped in the
// HTML part.
mail::Message email_changed_notice(const std::string& from, const std::string& old_address,
                                   const std::string& new_address) {
    const std::string lead = "The e-mail address of your Velmora account was changed from " +
                             old_address + " to " + new_address +
                             ". From now on, sign in and receive messages with the new address.";
    const std::string warning =
        "If you did not make this change, contact your school's Velmora administrator at once.";
    mail::Message m;
    m.from = from;
    m.to = old_address;
    m.subject = "Your Velmora e-mail address was changed";
    m.text = lead + "\n\n" + warning + "\n";
    m.html = std::string(kPage) + "<p>" + html_escape(lead) + "</p><p>" + html_escape(warning) +
             "</p></body></html>";
    return m;
}

}  // namespace velmora::auth
