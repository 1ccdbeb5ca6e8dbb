/*
 * Builds the unread-message e-mail and signs its unsubscribe links. render_away_mail picks one
 * language's texts from a JSON table compiled into the binary and parsed once by away_texts. It
 * then fills {sender} and writes a plain-text part and an HTML part, escaping everything taken
 * from people in the HTML. unsubscribe_token and verify_unsubscribe_token share one HMAC-SHA256
 * signature over a fixed purpose line plus the user id, so a token verifies only under the secret
 * that made it.
 */
#include "conversations/away_mail.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <nlohmann/json.hpp>

#include "common/base64url.hpp"
#include "common/text.hpp"

namespace velmora::conversations {

using text::html_escape;
namespace {

// A JSON object keyed by language code, each value holding the text keys read in away_texts.
constexpr std::string_view kTextsJson =
#include "conversations/away_mail_texts.inc"
    ;

// Separates this use of the secret from any other it might get.
constexpr std::string_view kTokenPurpose = "velmora unsubscribe: message e-mails\n";

// Replaces every "{sender}" with the name, resuming the search just past the inserted name, so a
// name that itself contains "{sender}" is not expanded again. For example, "From {sender}" with
// "Ana" gives "From Ana".
std::string fill_sender(std::string_view text, std::string_view sender) {
    std::string out(text);
    constexpr std::string_view token = "{sender}";
    for (auto at = out.find(token); at != std::string::npos;
         at = out.find(token, at + sender.size()))
        out.replace(at, token.size(), sender);
    return out;
}

// The purpose line comes before the user id in the signed data, so the same secret used elsewhere
// never produces a matching MAC.
std::string signature(std::string_view user_id, std::string_view secret) {
    std::string data(kTokenPurpose);
    data += user_id;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &length);
    return base64url::encode(std::string_view(reinterpret_cast<const char*>(mac), length));
}

// Accepts only the 36-character lowercase form with hyphens at 8, 13, 18 and 23. An uppercase id
// is refused, so tokens must carry ids exactly as produced.
bool is_uuid(std::string_view s) {
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// Line breaks of the message kept in HTML, after escaping.
std::string html_paragraph(std::string_view text) {
    std::string out;
    // Escaping comes first so that the inserted "<br>" stays markup. Dropping '\r' makes a CRLF
    // give one break, not two.
    for (char c : html_escape(text)) {
        if (c == '\n')
            out += "<br>";
        else if (c != '\r')
            out += c;
    }
    return out;
}

}  // namespace

const std::map<std::string, AwayTexts, std::less<>>& away_texts() {
    // The lambda runs once, on first use; later calls return the same parsed map. A key missing
    // for a language becomes an empty string.
    static const auto table = [] {
        std::map<std::string, AwayTexts, std::less<>> out;
        const auto doc = nlohmann::json::parse(kTextsJson);
        for (const auto& [language, t] : doc.items()) {
            const auto get = [&](const char* key) { return t.value(key, std::string()); };
            out[language] =
                AwayTexts{get("subject"), get("intro"),       get("iep"),     get("medical"),
                          get("open"),    get("unsubscribe"), get("confirm"), get("confirm_button"),
                          get("done"),    get("invalid")};
        }
        return out;
    }();
    return table;
}

const AwayTexts& away_texts_for(std::string_view language) {
    const auto& table = away_texts();
    auto it = table.find(language);
    return it != table.end() ? it->second : table.at("en");
}

bool right_to_left(std::string_view language) {
    return language == "ar" || language == "fa" || language == "ps";
}

mail::Message render_away_mail(const AwayMail& m, const std::string& from) {
    const AwayTexts& t = away_texts_for(m.language);
    // Kept in step with away_texts_for, so the lang attribute names the language whose texts were
    // actually used.
    const std::string language = away_texts().contains(m.language) ? m.language : "en";
    // Any value other than "normal" counts as protected, so an unexpected sensitivity hides the
    // text. Only "medical" picks the medical notice; every other protected value gets the IEP one.
    const bool is_protected = m.sensitivity != "normal";
    const std::string notice = m.sensitivity == "medical" ? t.medical : t.iep;

    mail::Message out;
    out.from = from;
    out.to = m.to;
    // A name with a line break must not reach a header; the mail module refuses those.
    std::string sender = m.sender_name;
    for (char& c : sender)
        if (c == '\r' || c == '\n') c = ' ';
    out.subject = fill_sender(t.subject, sender);

    const std::string intro = fill_sender(t.intro, sender);
    out.text = is_protected ? notice + "\n\n" : intro + "\n\n" + m.text.value_or("") + "\n\n";
    // "-- \n" is the usual signature separator, so mail readers can set the unsubscribe line
    // apart.
    out.text += t.open + ": " + m.conversation_url + "\n\n-- \n" + t.unsubscribe + ": " +
                m.unsubscribe_url + "\n";

    const std::string dir = right_to_left(language) ? "rtl" : "ltr";
    std::string html = "<!doctype html><html lang=\"" + html_escape(language) + "\" dir=\"" + dir +
                       "\"><body style=\"font-family:sans-serif;line-height:1.5\">";
    if (is_protected) {
        html += "<p><strong>" + html_escape(notice) + "</strong></p>";
    } else {
        html += "<p>" + html_escape(intro) + "</p>";
        html +=
            "<blockquote style=\"margin:0 0 1em;padding:0.5em 1em;border-inline-start:3px solid "
            "#888\">" +
            html_paragraph(m.text.value_or("")) + "</blockquote>";
    }
    html += "<p><a href=\"" + html_escape(m.conversation_url) + "\">" + html_escape(t.open) +
            "</a></p>";
    html += "<hr><p style=\"font-size:small\"><a href=\"" + html_escape(m.unsubscribe_url) + "\">" +
            html_escape(t.unsubscribe) + "</a></p></body></html>";
    out.html = std::move(html);
    return out;
}

std::string unsubscribe_token(std::string_view user_id, std::string_view secret) {
    return std::string(user_id) + "." + signature(user_id, secret);
}

std::optional<std::string> verify_unsubscribe_token(std::string_view token,
                                                    std::string_view secret) {
    const auto dot = token.find('.');
    // The user id is a UUID and holds no dot, so the first dot splits id from signature. An empty
    // secret is refused outright.
    if (dot == std::string_view::npos || secret.empty()) return std::nullopt;
    const auto user = token.substr(0, dot);
    const auto given = token.substr(dot + 1);
    if (!is_uuid(user)) return std::nullopt;
    const std::string expected = signature(user, secret);
    // The length check comes first because CRYPTO_memcmp compares a fixed count. Its constant-time
    // comparison does not reveal how many leading characters matched.
    if (given.size() != expected.size() ||
        CRYPTO_memcmp(given.data(), expected.data(), expected.size()) != 0)
        return std::nullopt;
    return std::string(user);
}

}  // namespace velmora::conversations
