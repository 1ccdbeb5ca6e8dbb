// The service's own pages (privacy, terms, contact, …): the operator's file when there is one,
// else a plain page naming the operator, with the operator's words escaped; other paths are
// left to the application.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "web/site_pages.hpp"

namespace fs = std::filesystem;
using velmora::web::default_site_page;
using velmora::web::Operator;
using velmora::web::SitePages;

namespace {

// Each test gets a temporary folder named by process id that holds only privacy.html. This way one
// page has an operator file and the others don't.
class CoreSitePages : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("velmora-legal-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        std::ofstream(dir_ / "privacy.html") << "<html>our district's privacy notice</html>";
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(CoreSitePages, TheOperatorsOwnPageElseAPlainOneElseNothing) {
    // The arguments are the pages folder, the operator's name and contact, and the policy sent
    // with an operator's own file.
    SitePages pages(dir_, {"Maple District", "privacy@maple.k12.us"}, "default-src 'self'");
    auto own = pages.serve("/privacy");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->file, dir_ / "privacy.html");
    ASSERT_NE(own->find_header("Content-Security-Policy"), nullptr);
    EXPECT_EQ(*own->find_header("Content-Security-Policy"), "default-src 'self'");

    // No terms file exists, so a generated page is served instead. The .html suffix is accepted as
    // well as the bare name.
    auto plain = pages.serve("/terms.html");
    ASSERT_TRUE(plain);
    EXPECT_NE(plain->body.find("<h1>Terms of use</h1>"), std::string::npos);
    EXPECT_NE(plain->body.find("run by Maple District"), std::string::npos);

    // Each of these returns nothing and is left to the application: a path that isn't a known
    // page, one that climbs out with "..", one under another folder, and one with no leading
    // slash.
    for (const char* path :
         {"/", "/students", "/privacy/../etc", "/assets/privacy.html", "privacy"})
        EXPECT_FALSE(pages.serve(path)) << path;
}

TEST(CoreSitePage, TheOperatorsWordsAreTextAndTheirContactALink) {
    struct Case {
        Operator op;
        const char* expected;
    };
    // Markup in the name or contact is escaped, and an email contact becomes a mailto link. A URL
    // contact keeps its ampersand escaped inside the href, and an empty contact falls back to a
    // generic phrase.
    for (const auto& c : {
             Case{{"<script>alert(1)</script>", ""}, "&lt;script&gt;alert(1)&lt;/script&gt;"},
             Case{{"Oak School", "help@oak.k12.us"},
                  "<a href=\"mailto:help@oak.k12.us\">help@oak.k12.us</a>"},
             Case{{"Oak School", "https://oak.k12.us/contact?a=1&b=2"},
                  "<a href=\"https://oak.k12.us/contact?a=1&amp;b=2\">"},
             Case{{"Oak School", "\"><img src=x onerror=alert(1)>"}, "&quot;&gt;&lt;img"},
             Case{{"Oak School", ""}, "the school or district that gave you access"},
         }) {
        const std::string html = default_site_page("contact", c.op);
        EXPECT_NE(html.find(c.expected), std::string::npos) << html;
        // This is checked for every case, so no operator text may let a raw script or image tag
        // through.
        EXPECT_EQ(html.find("<script>"), std::string::npos) << html;
        EXPECT_EQ(html.find("<img"), std::string::npos) << html;
    }
}

}  // namespace
