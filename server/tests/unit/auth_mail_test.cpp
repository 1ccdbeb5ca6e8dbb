// Account e-mails and their delivery.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "auth/crypto.hpp"
#include "auth/emails.hpp"
#include "auth/qr_svg.hpp"
#include "auth/redirect_policy.hpp"
#include "auth/totp.hpp"
#include "common/percent.hpp"
#include "mail/mailer.hpp"

using namespace velmora;

TEST(AuthEmails, LinkLeadsToConfirmPageWithVerifyAddressInNext) {
    const auth::LinkAddresses where{"https://api.velmora.example", "https://app.velmora.example"};
    const std::string verify =
        auth::verify_url(where, "tok/en+1", auth::LinkType::recovery,
                         "https://app.velmora.example/reset-password?a=1&b=2");
    const std::string link = auth::confirm_page_url(where, verify);

    const std::string prefix = "https://app.velmora.example/confirm?next=";
    ASSERT_EQ(link.rfind(prefix, 0), 0u) << link;
    const std::string next = link.substr(prefix.size());
    EXPECT_EQ(next.find_first_of("&?/:="), std::string::npos) << "next must be one encoded value";
    const auto decoded_next = percent::decode(next);
    ASSERT_TRUE(decoded_next);
    const std::string& decoded = *decoded_next;
    EXPECT_EQ(decoded, verify);
    auto parsed = auth::parse_http_url(decoded);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->origin(), "https://api.velmora.example");
    EXPECT_EQ(parsed->path_and_rest.rfind(
                  "/auth/v1/verify?token=tok%2Fen%2B1&type=recovery&redirect_to=", 0),
              0u);
    EXPECT_NE(decoded.find(percent::encode("https://app.velmora.example/reset-password?a=1&b=2")),
              std::string::npos);

    const mail::Message m =
        auth::link_email(auth::LinkType::recovery, "Velmora <no-reply@x.org>", "ann@x.org", link);
    EXPECT_NE(m.text.find(link), std::string::npos);
    EXPECT_NE(m.html.find("confirm?next="), std::string::npos);
    EXPECT_EQ(m.html.find("&type="), std::string::npos) << "ampersands are escaped in HTML";
}

TEST(AuthMail, OutboxWritesCompleteMimeMessages) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("velmora-outbox-" + auth::random_token(6));
    mail::OutboxMailer outbox(dir);
    mail::Message m{"Velmora <no-reply@x.org>", "ann@x.org", "Bienvenue à Velmora", "plain body é",
                    "<p>html</p>"};
    ASSERT_TRUE(outbox.send(m));

    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir)) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].extension(), ".eml");
    EXPECT_EQ(std::filesystem::status(files[0]).permissions() & std::filesystem::perms::others_read,
              std::filesystem::perms::none);
    std::stringstream text;
    text << std::ifstream(files[0]).rdbuf();
    const std::string eml = text.str();
    for (const char* needle :
         {"To: ann@x.org\r\n", "Subject: =?UTF-8?B?", "multipart/alternative",
          "text/plain; charset=utf-8", "text/html; charset=utf-8", "Message-ID: <"})
        EXPECT_NE(eml.find(needle), std::string::npos) << needle;
    std::filesystem::remove_all(dir);
}

TEST(AuthMail, RefusesHeaderInjectionAndReportsUnreachableServer) {
    mail::Message bad{"a@x.org", "ann@x.org\r\nBcc: all@x.org", "s", "t", "h"};
    EXPECT_FALSE(mail::validate(bad));
    bad.to = "ann@x.org";
    bad.subject = "hi\nBcc: all@x.org";
    EXPECT_FALSE(mail::validate(bad));

    // Port 1 on loopback refuses the connection straight away.
    mail::SmtpSettings refused;
    refused.host = "127.0.0.1";
    refused.port = 1;
    mail::SmtpMailer smtp(refused);
    auto sent = smtp.send({"a@x.org", "ann@x.org", "s", "t", "h"});
    ASSERT_FALSE(sent);
    EXPECT_NE(sent.error().message.find("mail server"), std::string::npos) << sent.error().message;
}

TEST(AuthQr, RendersStandaloneSvg) {
    auto svg =
        auth::qr_svg("otpauth://totp/Velmora:ann%40x.org?secret=JBSWY3DPEHPK3PXP&issuer=Velmora");
    ASSERT_TRUE(svg);
    EXPECT_EQ(svg->rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
    EXPECT_EQ(svg->substr(svg->size() - 6), "</svg>");
    EXPECT_NE(svg->find("<path fill=\"#000\" d=\"M4 4h7"), std::string::npos)
        << "the top-left finder pattern starts inside the quiet zone";
    EXPECT_EQ(svg->find_first_of("'\n"), std::string::npos) << "safe to place in a data URL";
}
