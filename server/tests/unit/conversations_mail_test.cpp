// The e-mail to a family member away from the app: its texts in every language, what it shows
// (never protected text, markup as text), and the signed unsubscribe token.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "conversations/away_mail.hpp"

using namespace velmora;
using conversations::AwayTexts;

namespace {

std::set<std::string> placeholders(const std::string& text) {
    std::set<std::string> out;
    static const std::regex pattern(R"(\{[a-z_]+\})");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
         it != std::sregex_iterator(); ++it)
        out.insert(it->str());
    return out;
}

std::vector<std::pair<const char*, std::string AwayTexts::*>> fields() {
    return {{"subject", &AwayTexts::subject}, {"intro", &AwayTexts::intro},
            {"iep", &AwayTexts::iep},         {"medical", &AwayTexts::medical},
            {"open", &AwayTexts::open},       {"unsubscribe", &AwayTexts::unsubscribe},
            {"confirm", &AwayTexts::confirm}, {"confirm_button", &AwayTexts::confirm_button},
            {"done", &AwayTexts::done},       {"invalid", &AwayTexts::invalid}};
}

conversations::AwayMail sample() {
    conversations::AwayMail m;
    m.to = "pia@home.example";
    m.language = "es";
    m.sender_name = "Cal <Casemanager>";
    m.sensitivity = "normal";
    m.text = "Hola <script>alert(1)</script>\n¿Mañana?";
    m.conversation_url = "https://velmora.example/conversation/abc";
    m.unsubscribe_url = "https://velmora.example/mail/v1/unsubscribe?token=u.s&x=\"1\"";
    return m;
}

}  // namespace

TEST(ConversationsMail, EveryLanguageHasEveryTextWithEnglishPlaceholders) {
    const std::set<std::string> expected = {"en", "es", "zh", "zh-Hant", "vi", "ar", "tl",
                                            "ko", "ru", "ht", "pt",      "fr", "so", "hmn",
                                            "uk", "ps", "fa", "sw",      "ja", "hi"};
    std::set<std::string> have;
    for (const auto& [language, texts] : conversations::away_texts()) have.insert(language);
    EXPECT_EQ(have, expected);
    const AwayTexts& en = conversations::away_texts().at("en");
    for (const auto& [language, texts] : conversations::away_texts())
        for (const auto& [name, field] : fields()) {
            EXPECT_FALSE((texts.*field).empty()) << language << " misses " << name;
            EXPECT_EQ(placeholders(texts.*field), placeholders(en.*field))
                << language << "." << name << ": " << texts.*field;
        }
    EXPECT_EQ(&conversations::away_texts_for("xx"), &en) << "an unknown language reads English";
}

TEST(ConversationsMail, ShowsTheTextTranslatedAndEscapedWithBothLinks) {
    const auto mail =
        conversations::render_away_mail(sample(), "Velmora <no-reply@velmora.example>");
    EXPECT_EQ(mail.subject, "Nuevo mensaje de Cal <Casemanager>");
    EXPECT_NE(mail.text.find("Hola <script>alert(1)</script>\n¿Mañana?"), std::string::npos);
    EXPECT_NE(mail.text.find("https://velmora.example/conversation/abc"), std::string::npos);
    EXPECT_EQ(mail.html.find("<script>"), std::string::npos) << mail.html;
    EXPECT_EQ(mail.html.find("<Casemanager>"), std::string::npos) << mail.html;
    EXPECT_NE(mail.html.find("Hola &lt;script&gt;alert(1)&lt;/script&gt;<br>¿Mañana?"),
              std::string::npos)
        << mail.html;
    EXPECT_NE(mail.html.find("href=\"https://velmora.example/conversation/abc\""),
              std::string::npos);
    EXPECT_NE(mail.html.find("token=u.s&amp;x=&quot;1&quot;"), std::string::npos) << mail.html;
    EXPECT_NE(mail.html.find("lang=\"es\" dir=\"ltr\""), std::string::npos);

    auto arabic = sample();
    arabic.language = "ar";
    EXPECT_NE(conversations::render_away_mail(arabic, "x@y.z").html.find("dir=\"rtl\""),
              std::string::npos);
    auto broken = sample();
    broken.sender_name = "Cal\r\nBcc: someone@evil.example";
    EXPECT_EQ(conversations::render_away_mail(broken, "x@y.z").subject.find_first_of("\r\n"),
              std::string::npos);
}

TEST(ConversationsMail, ProtectedMessagesShowOnlyTheirKind) {
    for (auto [sensitivity, notice] : {std::pair{"iep", "Tiene un nuevo mensaje sobre el IEP."},
                                       std::pair{"medical", "Tiene un nuevo mensaje médico."}}) {
        auto m = sample();
        m.sensitivity = sensitivity;
        m.text = "Diagnosis: secret";  // even if a caller passed one
        const auto mail = conversations::render_away_mail(m, "x@y.z");
        for (const auto* part : {&mail.subject, &mail.text, &mail.html})
            EXPECT_EQ(part->find("secret"), std::string::npos) << *part;
        EXPECT_NE(mail.text.find(notice), std::string::npos) << mail.text;
        EXPECT_NE(mail.html.find(notice), std::string::npos);
    }
}

TEST(ConversationsMail, UnsubscribeTokensAreSignedForOnePerson) {
    const std::string secret = "0123456789abcdef0123456789abcdef-unsubscribe";
    const std::string pia = "cb3ef663-e6ee-3114-bb5d-1961c24e863c";
    const std::string gil = "0e5a3ad1-6c1f-3d5c-9b59-4b1f2b2c7a10";
    const auto token = conversations::unsubscribe_token(pia, secret);
    EXPECT_EQ(conversations::verify_unsubscribe_token(token, secret), pia);

    const auto signature = token.substr(token.find('.'));
    std::string flipped = token;
    flipped.back() = flipped.back() == 'A' ? 'B' : 'A';
    for (const auto& bad : {gil + signature, flipped, token.substr(0, token.size() - 1), pia,
                            pia + ".", std::string(""), std::string("."), "not-a-uuid" + signature})
        EXPECT_FALSE(conversations::verify_unsubscribe_token(bad, secret)) << bad;
    EXPECT_FALSE(conversations::verify_unsubscribe_token(token, secret + "x"));
    EXPECT_FALSE(conversations::verify_unsubscribe_token(token, ""));
}
