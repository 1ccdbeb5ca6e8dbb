/*
 * Assembles the AppConfig the host starts with. It sets the fixed window settings and the start
 * address, takes the icon from the embedded asset table, and records the chosen backend. It also
 * generates a per-process script nonce, builds the page's content security policy, and fills in
 * the updater settings. The config fails as a whole if the backend origins cannot be derived or
 * the nonce cannot be generated.
 */
#include "lib/config.hpp"

#include <sodium.h>

#include <cstdlib>

#include "lib/asset_server.hpp"
#include "lib/page_policy.hpp"

namespace velmora::desktop {
namespace {

// 18 random bytes base64-encode to exactly 24 characters with no padding. The buffer size from
// sodium_base64_ENCODED_LEN also includes the terminating null. sodium_init may be called more
// than once.
Result<std::string> make_nonce() {
    if (sodium_init() < 0) return fail("libsodium failed to initialise");
    unsigned char bytes[18];
    randombytes_buf(bytes, sizeof bytes);
    char b64[sodium_base64_ENCODED_LEN(sizeof bytes, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, bytes, sizeof bytes, sodium_base64_VARIANT_ORIGINAL);
    return std::string(b64);
}

// An unset variable and an empty one both yield the fallback.
std::string env_or(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return (value && *value) ? std::string(value) : fallback;
}

}  // namespace

Result<AppConfig> build_app_config(const BuildSettings& settings, const AssetTable& assets,
                                   const BackendSetting& backend) {
    AppConfig config;
    config.identity.version = settings.version;
    config.window.label = "main";
    config.window.title = "Velmora";
    config.window.width = 1240.0;
    config.window.height = 820.0;
    config.window.min_width = 420;
    config.window.min_height = 600;
    // A development build loads the development server instead of the embedded page.
    config.window.start_url =
        settings.development_build ? settings.development_url : "velmora://localhost/";
    config.assets = &assets;
    // A missing icon, or one that fails to decompress, leaves the window without an icon rather
    // than failing the config.
    if (const Asset* icon = assets.find("/favicon.ico")) {
        auto bytes = decompress_asset(*icon);
        if (bytes) config.window.icon = std::move(*bytes);
    }
    config.development_build = settings.development_build;

    config.backend_url = backend.url;
    config.backend_source = backend.source;
    config.window.backend_url = backend.url;
    // Fails for an address that is neither https nor loopback http, so a policy is never built
    // without backend origins.
    auto origins = backend_origins(backend.url);
    if (!origins) return fail(origins.error());
    auto nonce = make_nonce();
    if (!nonce) return fail(nonce.error());
    config.nonce = *nonce;
    config.page_policy = build_page_policy(*origins, assets.script_hashes, config.nonce);

    config.updater = {settings.update_endpoint, settings.update_public_key, settings.version,
                      settings.update_ca_file};
    // Only test builds let environment variables replace the update endpoint, key and CA file; an
    // empty variable keeps the built value.
    if (settings.test_hooks) {
        config.updater.endpoint = env_or("VELMORA_TEST_UPDATE_ENDPOINT", config.updater.endpoint);
        config.updater.public_key =
            env_or("VELMORA_TEST_UPDATE_PUBLIC_KEY", config.updater.public_key);
        config.updater.ca_file = env_or("VELMORA_TEST_UPDATE_CA_FILE", config.updater.ca_file);
    }
    return config;
}

}  // namespace velmora::desktop
