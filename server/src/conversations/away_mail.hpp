#pragma once
// The e-mail that tells a family member of a message they have not read, in their language,
// and the signed link that turns these e-mails off without signing in.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "mail/message.hpp"

namespace velmora::conversations {

// The texts of one language, placeholders ({sender}) not yet filled.
struct AwayTexts {
    std::string subject, intro, iep, medical, open, unsubscribe, confirm, confirm_button, done,
        invalid;
};
// Every language's texts, parsed once from the data file compiled into the binary.
const std::map<std::string, AwayTexts, std::less<>>& away_texts();
// The texts of `language`, or English.
const AwayTexts& away_texts_for(std::string_view language);
bool right_to_left(std::string_view language);

struct AwayMail {
    std::string to;
    std::string language;
    std::string sender_name;
    std::string sensitivity;          // normal, iep or medical
    std::optional<std::string> text;  // the message as they read it; never for protected
    std::string conversation_url;     // <app>/conversation/<id>
    std::string unsubscribe_url;      // the signed link
};

// Everything taken from people is escaped in the HTML part: a body with markup shows as text.
// A protected message's text never appears, whatever `text` holds.
mail::Message render_away_mail(const AwayMail& mail, const std::string& from);

// "<user id>.<signature>": HMAC-SHA256 of the user id under the server's unsubscribe secret.
std::string unsubscribe_token(std::string_view user_id, std::string_view secret);
// The user id a token was made for; nullopt for anything not signed with `secret`.
std::optional<std::string> verify_unsubscribe_token(std::string_view token,
                                                    std::string_view secret);

}  // namespace velmora::conversations
