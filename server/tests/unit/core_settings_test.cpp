/*
 * Checks how config::load assembles settings from built-in defaults, a config file's text, the
 * environment and command-line overrides, and how parse_command_line turns arguments into those
 * overrides. Each test builds a config::Layers, mostly through load_env, and then inspects the
 * resulting Settings or the error message. Failures are expected to name the offending setting,
 * and for the file layer also the file name and line. Settings also feed auth::load_auth_config,
 * so several tests check that auth values follow from the loaded settings, including after
 * use_bound_port rewrites the port.
 */
#include <gtest/gtest.h>

#include "app/cli.hpp"
#include "auth/auth_config.hpp"
#include "config/settings.hpp"

using namespace velmora;

namespace {

Result<config::Settings> load_env(config::Pairs env,
                                  std::optional<std::string> file = std::nullopt) {
    config::Layers layers;
    layers.environment = std::move(env);
    layers.config_text = std::move(file);
    layers.config_name = "velmora.conf";
    return config::load(layers);
}

}  // namespace

// An empty environment must still load. The expected site_url is derived from the default listen
// host and port, and the database URL stays empty.
TEST(CoreSettings, DefaultsNeedNoEnvironment) {
    auto s = load_env({});
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->listen_host, "127.0.0.1");
    EXPECT_EQ(s->listen_port, 54321);
    EXPECT_EQ(s->site_url, "http://127.0.0.1:54321");
    EXPECT_TRUE(s->database_url.empty());
    EXPECT_TRUE(s->data_dir.is_absolute());
    EXPECT_GT(s->db_pool_size, 0);
    // VELMORA_SOURCE_DIR comes from the build, so the default web folder is the built app under
    // the source tree.
    EXPECT_EQ(s->web_dir, std::filesystem::path(VELMORA_SOURCE_DIR) / "app/dist");
}

// Port 0 is bound before the site URL is used: a URL made from the listen address names the
// bound port (IPv6 hosts bracketed), while an explicit one, and what reads it by name, stays.
TEST(CoreSettings, SiteUrlFollowsTheBoundPortUnlessSet) {
    struct Case {
        config::Pairs env;
        std::string site_url;
    };
    const Case cases[] = {
        {{{"VELMORA_LISTEN", "127.0.0.1:0"}}, "http://127.0.0.1:43210"},
        {{{"VELMORA_LISTEN", "[::1]:0"}}, "http://[::1]:43210"},
        {{{"VELMORA_LISTEN", "127.0.0.1:0"}, {"VELMORA_SITE_URL", "https://team.example.org/"}},
         "https://team.example.org"},
    };
    for (const auto& c : cases) {
        auto s = load_env(c.env);
        ASSERT_TRUE(s) << s.error().message;
        s->use_bound_port(43210);
        EXPECT_EQ(s->listen_port, 43210);
        EXPECT_EQ(s->site_url, c.site_url);
        // get() reads the setting by name, so the derived URL must also be stored under
        // VELMORA_SITE_URL. The auth config's server_url must pick up that same value.
        EXPECT_EQ(*s->get("VELMORA_SITE_URL"), c.site_url);
        auto auth = auth::load_auth_config(*s);
        ASSERT_TRUE(auth) << auth.error().message;
        EXPECT_EQ(auth->server_url, c.site_url);
    }
}

TEST(CoreSettings, BadSettingsStopWithTheirName) {
    struct Case {
        config::Pairs env;
        std::string named;  // must appear in the message
    };
    // The first case is a misspelled name, so its message must call it unknown. The others are
    // known names with values that fail their own checks, such as a listen address with no host,
    // port 99999, a zero pool size, or a site URL without a scheme.
    const Case cases[] = {
        {{{"VELMORA_LISTN", "127.0.0.1:1"}}, "unknown setting VELMORA_LISTN"},
        {{{"VELMORA_LISTEN", "54321"}}, "VELMORA_LISTEN"},
        {{{"VELMORA_LISTEN", "host:99999"}}, "VELMORA_LISTEN"},
        {{{"VELMORA_DB_POOL_SIZE", "many"}}, "VELMORA_DB_POOL_SIZE"},
        {{{"VELMORA_DB_POOL_SIZE", "0"}}, "VELMORA_DB_POOL_SIZE"},
        {{{"VELMORA_JWT_SECRET", "short"}}, "VELMORA_JWT_SECRET"},
        {{{"VELMORA_DATABASE_URL", "mysql://x"}}, "VELMORA_DATABASE_URL"},
        {{{"VELMORA_SITE_URL", "example.org"}}, "VELMORA_SITE_URL"},
        {{{"VELMORA_LOG_LEVEL", "loud"}}, "VELMORA_LOG_LEVEL"},
        {{{"VELMORA_DISABLE_SIGNUP", "maybe"}}, "VELMORA_DISABLE_SIGNUP"},
        {{{"VELMORA_PUBLISHABLE_KEY", "abc"}}, "VELMORA_PUBLISHABLE_KEY"},
    };
    for (const auto& c : cases) {
        auto s = load_env(c.env);
        // Only a substring is required, so the surrounding wording may change. The expected name
        // is printed if loading unexpectedly succeeds.
        ASSERT_FALSE(s) << c.named;
        EXPECT_NE(s.error().message.find(c.named), std::string::npos) << s.error().message;
    }
}

// Every setting a module reads must be declared, or setting it stops start-up as unknown.
TEST(CoreSettings, ModuleSettingsCanBeSet) {
    // config::load accepts these module-read settings, but it does not parse all of them. The rate
    // limits are parsed later by load_auth_config.
    auto s = load_env({{"VELMORA_AUTOCONFIRM", "true"},
                       {"VELMORA_APP_URL", "https://app.example.org/"},
                       {"VELMORA_MAIL_OUTBOX", "/tmp/velmora-outbox"},
                       {"VELMORA_RATE_LIMIT_SIGNIN_PER_IP", "5/1"},
                       {"VELMORA_RATE_LIMIT_MFA_PER_ACCOUNT", "3/10"},
                       {"VELMORA_IO_THREADS", "3"}});
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->io_threads, 3);
    auto auth = auth::load_auth_config(*s);
    ASSERT_TRUE(auth) << auth.error().message;
    EXPECT_TRUE(auth->autoconfirm);
    // As with the site URL, a trailing slash on the app URL is dropped.
    EXPECT_EQ(auth->app_url, "https://app.example.org");
    EXPECT_EQ(auth->mail.outbox_dir, std::filesystem::path("/tmp/velmora-outbox"));
    // A rate of "5/1" yields a burst of 5, the number before the slash; "3/10" likewise gives 3.
    EXPECT_EQ(auth->signin.per_ip.burst, 5);
    EXPECT_EQ(auth->mfa_verify.per_account.burst, 3);

    // The bad rate value still lets the settings load. The error comes only from load_auth_config,
    // and it names the setting.
    auto bad = auth::load_auth_config(*load_env({{"VELMORA_RATE_LIMIT_SIGNUP_PER_IP", "lots"}}));
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message.find("VELMORA_RATE_LIMIT_SIGNUP_PER_IP"), std::string::npos);
}

TEST(CoreSettings, LayersOverrideInOrder) {
    config::Layers layers;
    // The file layer accepts comment lines, spaces around '=' and double-quoted values.
    layers.config_text = "# comment\nVELMORA_LISTEN = \"0.0.0.0:8000\"\nVELMORA_LOG_LEVEL=debug\n";
    layers.config_name = "velmora.conf";
    // PATH and VELMORA_URL sit in the environment alongside the real setting, yet loading still
    // succeeds.
    layers.environment = {
        {"VELMORA_LISTEN", "127.0.0.1:9000"}, {"PATH", "/bin"}, {"VELMORA_URL", "x"}};
    layers.overrides = {{"VELMORA_LISTEN", "127.0.0.1:9100"}};
    auto s = config::load(layers);
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->listen_port, 9100);   // flag beats environment beats file
    EXPECT_EQ(s->log_level, "debug");  // file beats default
    // The site URL is derived after the layers merge, so it carries the winning port 9100.
    EXPECT_EQ(s->site_url, "http://127.0.0.1:9100");
}

TEST(CoreSettings, ConfigFileErrorsNameFileAndLine) {
    auto unknown = load_env({}, "VELMORA_LISTEN=127.0.0.1:1\nVELMORA_NOPE=1\n");
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.error().message.find("velmora.conf line 2"), std::string::npos);
    EXPECT_NE(unknown.error().message.find("VELMORA_NOPE"), std::string::npos);
    // A line with no '=' is malformed and is reported by its line number.
    auto malformed = load_env({}, "just words\n");
    ASSERT_FALSE(malformed);
    EXPECT_NE(malformed.error().message.find("line 1"), std::string::npos);
}

TEST(CoreCommandLine, ParsesCommandsAndFlags) {
    // Both "--flag value" and "--flag=value" become overrides keyed by setting name, in argument
    // order. --demo is a plain switch rather than an override, so only two overrides result.
    auto cl = app::parse_command_line(
        {"serve", "--demo", "--data-dir", "/tmp/x", "--listen=127.0.0.1:1"});
    ASSERT_TRUE(cl) << cl.error().message;
    EXPECT_EQ(cl->command, app::Command::serve);
    EXPECT_TRUE(cl->demo);
    ASSERT_EQ(cl->overrides.size(), 2u);
    EXPECT_EQ(cl->overrides[0],
              (std::pair<std::string, std::string>{"VELMORA_DATA_DIR", "/tmp/x"}));

    auto keys = app::parse_command_line({"keys", "--secrets"});
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->command, app::Command::keys);
    EXPECT_TRUE(keys->secrets);

    // These are refused: an unknown command or flag, a valued flag with no value, a switch given
    // to a command it doesn't belong to, and a value attached to a plain switch.
    for (auto bad : std::vector<std::vector<std::string>>{{"launch"},
                                                          {"--bogus"},
                                                          {"--listen"},
                                                          {"keys", "--demo"},
                                                          {"serve", "--secrets"},
                                                          {"--demo=1"}}) {
        EXPECT_FALSE(app::parse_command_line(bad)) << bad[0];
    }
}
