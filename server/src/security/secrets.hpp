#pragma once
// The server's keys: the JWT secret, the publishable key (the page's apikey) and the service
// key (an apikey that acts as service_role), and the key that signs unsubscribe links. Generated
// once with libsodium's CSPRNG and kept in DATA_DIR/secrets.env (mode 0600); settings override
// them. Never log these values.
#include <filesystem>
#include <string>

#include "common/result.hpp"
#include "config/settings.hpp"

namespace velmora::security {

struct Keys {
    std::string jwt_secret;
    std::string publishable_key;  // "sb_publishable_" + base62, 46 characters
    std::string service_key;      // "sb_secret_" + base62, 46 characters
    std::string unsubscribe_secret;
};

std::string random_base62(std::size_t length);

Result<Keys> load_or_create_keys(const config::Settings& settings);

}  // namespace velmora::security
