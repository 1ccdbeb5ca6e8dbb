// The invitation e-mail: every language has every text with the same placeholders as English,
// and the mail built from a job carries the join link, the code and the right language.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "admin/invite_mail.hpp"

namespace velmora::admin {
namespace {

// Collects the distinct placeholders such as "{inviter}" as a set, so order and repeats do not
// matter: "{a} {a}" and "{a}" compare equal.
std::set<std::string> placeholders(const std::string& text) {
    static const std::regex kPlaceholder(R"(\{[a-z_]+\})");
    std::set<std::string> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kPlaceholder);
         it != std::sregex_iterator(); ++it)
        out.insert(it->str());
    return out;
}

// Field order is fixed, so index i is the same field in every language. A field of InviteTexts
// left out of this list goes unchecked.
std::vector<std::pair<const char*, const std::string*>> fields(const InviteTexts& t) {
    return {{"subject", &t.subject}, {"intro", &t.intro}, {"intro_plain", &t.intro_plain},
            {"action", &t.action},   {"code", &t.code},   {"expiry", &t.expiry},
            {"ignore", &t.ignore}};
}

TEST(InviteMail, EveryLanguageHasEveryTextWithEnglishsPlaceholders) {
    const auto& all = invite_texts();
    // Compared as an exact set, so an extra language fails as much as a missing one.
    const std::set<std::string> languages{"en", "es", "zh", "zh-Hant", "vi", "ar", "tl",
                                          "ko", "ru", "ht", "pt",      "fr", "so", "hmn",
                                          "uk", "ps", "fa", "sw",      "ja", "hi"};
    std::set<std::string> present;
    for (const auto& [language, texts] : all) present.insert(language);
    EXPECT_EQ(present, languages);

    // English is compared with itself too, so for English only the non-empty check has force.
    const auto english = fields(all.at("en"));
    for (const auto& [language, texts] : all) {
        const auto own = fields(texts);
        for (std::size_t i = 0; i < own.size(); ++i) {
            EXPECT_FALSE(own[i].second->empty()) << language << " lacks " << own[i].first;
            EXPECT_EQ(placeholders(*own[i].second), placeholders(*english[i].second))
                << language << "'s " << own[i].first << " has other placeholders than English";
        }
    }
}

TEST(InviteMail, TheMailCarriesTheLinkAndCodeInTheInviteesLanguage) {
    // The organization name carries "<", ">" and "&". The assertions below expect it raw in the
    // subject and escaped in the HTML part.
    InviteMailJob job{"i", "new@maple.k12.us", "ABCD2345", "Maple <District> & Co", "Ada", "fr"};
    auto m = render_invite(job, "https://app.example", "Velmora <no-reply@example>");
    EXPECT_EQ(m.to, "new@maple.k12.us");
    EXPECT_EQ(m.subject, "Rejoignez Maple <District> & Co sur Velmora");
    EXPECT_NE(m.text.find("https://app.example/join?code=ABCD2345"), std::string::npos);
    EXPECT_NE(m.text.find("Ada vous invite"), std::string::npos);
    EXPECT_NE(m.html.find("href=\"https://app.example/join?code=ABCD2345\""), std::string::npos);
    EXPECT_NE(m.html.find("Maple &lt;District&gt; &amp; Co"), std::string::npos)
        << "names are escaped in the HTML part";
    EXPECT_EQ(m.html.find("<District>"), std::string::npos);

    // The same job is reused with a right-to-left language and an empty inviter name.
    job.language = "fa";
    job.inviter = "";
    m = render_invite(job, "https://app.example", "Velmora <no-reply@example>");
    EXPECT_NE(m.html.find("dir=\"rtl\""), std::string::npos) << "right-to-left languages";
    // substr counts bytes, so this Persian prefix may end inside a character; find compares bytes,
    // so it still matches.
    EXPECT_NE(m.text.find(invite_texts().at("fa").intro_plain.substr(0, 10)), std::string::npos)
        << "without an inviter's name the mail does not name one";

    // A language code with no texts falls back to English.
    job.language = "xx";
    m = render_invite(job, "https://app.example", "Velmora <no-reply@example>");
    EXPECT_EQ(m.subject, "Join Maple <District> & Co on Velmora")
        << "an unknown language reads as English";
}

TEST(InviteMail, AJobWithoutItsAddressOrCodeIsRefused) {
    EXPECT_TRUE(parse_invite_job(R"({"invite_id":"i","email":"a@b.org","code":"ABCD2345"})").ok());
    // Covers a non-object, an empty object, a missing code and text that is not JSON.
    for (const char* bad : {"[]", "{}", R"({"invite_id":"i","email":"a@b.org"})", "not json"})
        EXPECT_FALSE(parse_invite_job(bad).ok()) << bad;
}

}  // namespace
}  // namespace velmora::admin
